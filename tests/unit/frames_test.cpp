// Call frames and rule objects: limits, the frame of a call word, the links
// of loop frames and parent markers.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/frames.h"
#include "engine/tag_state.h"
#include "tests/unit/engine_test_support.h"

namespace {

InterpState& Interp() { return g_ctx->interp; }

TEST(Frames, BaseFrameHasNoTextAndLinksToItself) {
  TestRequest req;
  InitCallFrames();
  const CallFrame& f = Interp().frames[0];
  EXPECT_EQ(f.start, nullptr);
  EXPECT_EQ(f.end, nullptr);
  EXPECT_EQ(f.dots, 0);
  EXPECT_EQ(f.args_taken, 0);
  EXPECT_EQ(f.link, &f);
  EXPECT_EQ(CurrentFrame(), &f);
}

TEST(Frames, CallWordSuffixAndDots) {
  TestRequest req;
  struct Case {
    const char* operand;
    char suffix;
    int dots;
    const char* word;
  };
  const Case cases[] = {
      {"mytag.. a b", 'g', 2, "mytag.."},
      {"mytag: a b", ':', 0, "mytag:"},
      {"mytag! a", '!', 0, "mytag!"},
      {"mytag", 'g', 0, "mytag"},
  };
  for (const Case& c : cases) {
    Span op = KeepText(c.operand);
    PushFrame(op.data(), SpanEnd(op));
    const CallFrame* f = CurrentFrame();
    EXPECT_EQ(f->suffix, c.suffix) << c.operand;
    EXPECT_EQ(f->dots, c.dots) << c.operand;
    EXPECT_EQ(std::string(f->start, f->verb_end), c.word) << c.operand;
    EXPECT_EQ(f->cur, f->start);
    EXPECT_EQ(f->link, f);
    PopFrame();
  }
}

TEST(Frames, SeventyNineFramesFitTheEightiethIsError41) {
  TestRequest req;
  Span op = KeepText("t");
  for (int i = 0; i < 79; ++i) PushFrame(op.data(), SpanEnd(op));
  EXPECT_EQ(Interp().frame_top, 79);
  // (The error page then shows and pops the open frames, so the top is not
  // read afterwards.)
  EXPECT_EQ(CatchError([&] { PushFrame(op.data(), SpanEnd(op)); }).code, 41);
}

TEST(Frames, PoppingBelowTheBaseIsError42) {
  TestRequest req;
  EXPECT_EQ(CatchError([] { PopFrame(); }).code, 42);
  EXPECT_EQ(Interp().frame_top, 0);
}

TEST(Frames, PopFrameReturnRaisesOnlyAPositiveCount) {
  struct Case {
    int before, after;
  };
  const Case cases[] = {{2, 3}, {0, 0}, {-1, -1}};
  for (const Case& c : cases) {
    TestRequest req;
    Span op = KeepText("t");
    PushFrame(op.data(), SpanEnd(op));
    req.ctx->return_count = c.before;
    PopFrameReturn();
    EXPECT_EQ(req.ctx->return_count, c.after) << c.before;
  }
}

TEST(Frames, LoopFramesLinkToTheCallersFrame) {
  TestRequest req;
  Span op = KeepText("outer a b");
  PushFrame(op.data(), SpanEnd(op));  // frame 1
  PushFrame(op.data(), SpanEnd(op));  // frame 2
  CallFrame* link = nullptr;
  CallFrame* first = PushLoopFrame(&link);  // frame 3
  EXPECT_EQ(link, &Interp().frames[2]);
  EXPECT_EQ(first->flags, kFrameLoop);
  EXPECT_EQ(first->start, op.data());
  PushLoopFrame(&link);  // frame 4, pushed while the loop frame is on top
  EXPECT_EQ(link, &Interp().frames[1]);
}

// A loop frame whose chain reaches the base frame links to it and never
// reads below the block.
TEST(Frames, LoopFramesNeverWalkBelowTheBase) {
  TestRequest req;
  InitCallFrames();
  CallFrame* link = nullptr;
  PushLoopFrame(&link);
  EXPECT_EQ(link, &Interp().frames[0]);
  PushLoopFrame(&link);
  EXPECT_EQ(link, &Interp().frames[0]);
  EXPECT_EQ(CurrentFrame()->start, nullptr);
}

TEST(RuleObjects, EmptyStackGivesNoParent) {
  TestRequest req;
  InitRuleObjects();
  EXPECT_EQ(PushParentObject(), nullptr);
  EXPECT_EQ(Interp().rule_object_top, 0);
  PopRuleObject();
  EXPECT_EQ(Interp().rule_object_top, 0);
}

TEST(RuleObjects, ParentMarkersReachTheEnclosingElements) {
  TestRequest req;
  TagState outer, inner;
  const char* body = "rule body";
  outer.rule_body = body;
  inner.rule_body = body + 1;
  PushRuleObject(&outer);
  PushRuleObject(&inner);
  EXPECT_EQ(PushParentObject(), &inner);  // the element whose rule runs
  EXPECT_EQ(inner.rule_body, nullptr);     // cleared while the marker stands
  EXPECT_EQ(PushParentObject(), &outer);  // then the enclosing one
  PopRuleObject();
  PopRuleObject();
  EXPECT_EQ(inner.rule_body, body + 1);
  PopRuleObject();
  PopRuleObject();
  EXPECT_EQ(Interp().rule_object_top, 0);
  EXPECT_EQ(outer.rule_body, body);
}

TEST(RuleObjects, OneHundredNineteenEntriesFit) {
  TestRequest req;
  TagState t;
  for (int i = 0; i < 119; ++i) PushRuleObject(&t);
  EXPECT_EQ(CatchError([&] { PushRuleObject(&t); }).code, 41);
}

}  // namespace

TEST(Frames, TheTwoHundredFiftyFirstNestedRuleRunIsError41) {
  TestRequest req;
  for (int i = 0; i < kMaxRuleRunDepth; ++i) EnterRuleRun();
  LeaveRuleRun();
  EnterRuleRun();  // a level given back can be taken again
  EXPECT_EQ(Interp().rule_run_depth, kMaxRuleRunDepth);
  ErrorRun run = CatchError([] { EnterRuleRun(); });
  EXPECT_EQ(run.code, 41);
  EXPECT_NE(run.output.find("rule depth 251"), std::string::npos);
}
