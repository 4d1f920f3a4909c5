// Output sinks and marks: captures, growth, and marks that follow the page.
#include <gtest/gtest.h>

#include "runtime/output.h"
#include "test_support.h"

TEST(OutputSinks, CaptureReturnsItsTextAndRestoresThePage) {
  TestRequest req;
  EmitRaw("page ");
  // The small size forces the sink to grow while 31 characters are captured, and the page text
  // must come through that unharmed.
  OutputSink* s = PushSink(8);
  EmitRaw("captured text longer than eight");
  EXPECT_EQ(PopSink(s), "captured text longer than eight");
  EmitRaw("again");
  EXPECT_EQ(req.Page(), "page again");
}

TEST(OutputSinks, GrowthDoublesSmallBuffersAndAddsToLargeOnes) {
  TestRequest req;
  OutputSink* s = PushSink(100);
  std::string a(100, 'a');
  EmitRaw(a);
  EXPECT_EQ(req.ctx->out.sink_limit - req.ctx->out.sink_start, 100);
  EmitChar('b');  // asks for 10: the 100-byte buffer doubles (limit = block + size - 1)
  EXPECT_EQ(req.ctx->out.sink_limit - req.ctx->out.sink_start, 199);
  PopSink(s);
  OutputSink* big = PushSink(150000);
  std::string b(150000, 'b');
  EmitRaw(b);
  EmitChar('c');
  // A large buffer grows by the 10 bytes asked for plus 1000, so the limit lies at 151009.
  // Doubling would have put it at 299999.
  EXPECT_EQ(req.ctx->out.sink_limit - req.ctx->out.sink_start, 150000 + 1010 - 1);
  PopSink(big);
}

TEST(OutputMarks, VariableMarkTakesTheTextAfterIt) {
  TestRequest req;
  EmitRaw("before ");
  PushOutputMark(nullptr, "captured");
  EmitRaw("inside");
  PopOutputMark('c');
  EXPECT_EQ(req.Page(), "before ");
  EXPECT_EQ(std::string(GetVar("captured")), "inside");
}

TEST(OutputMarks, MarkWithNothingAfterItLeavesTheVariable) {
  TestRequest req;
  SetVar("v", "old");
  PushOutputMark(nullptr, "v");
  PopOutputMark('c');
  EXPECT_EQ(std::string(GetVar("v")), "old");
}

TEST(OutputMarks, MarksSurvivePageGrowth) {
  TestRequest req;
  EmitRaw("a");
  PushOutputMark(nullptr, "one");
  EmitRaw("b");
  PushOutputMark(nullptr, "two");
  // Large enough to make the page buffer grow while two marks are open; both must still point at
  // the same text afterwards.
  std::string big(200000, 'x');
  EmitRaw(big);
  // Marks close innermost first. "two" takes the long text off the page, which leaves just "b"
  // after the outer mark for "one".
  PopOutputMark('c');
  PopOutputMark('c');
  EXPECT_EQ(std::string(GetVar("two")), big);
  EXPECT_EQ(std::string(GetVar("one")), "b");
  EXPECT_EQ(req.Page(), "a");
}

TEST(OutputMarks, TwentyFirstMarkIsError46) {
  TestRequest req;
  // Twenty open marks are accepted; the next push ends the request with error 46.
  for (int i = 0; i < 20; ++i) PushOutputMark(nullptr, "m");
  int status = -1;
  std::string page = CaptureStdout([&] { status = EndsRequest([] { PushOutputMark(nullptr, "m"); }); });
  EXPECT_EQ(status, 0);
  EXPECT_NE(page.find("Exit: 46"), std::string::npos);
}

TEST(OutputMarks, PageTextSoFarOfAnEmptyPageIsNone) {
  TestRequest req;
  EXPECT_TRUE(IsNone(PageTextSoFar()));
  EmitRaw("x");
  EXPECT_EQ(PageTextSoFar(), "x");
}

TEST(OutputMarks, MarksBeyondACutAreClampedToIt) {
  TestRequest req;
  EmitRaw("abc");
  PushOutputMark(nullptr, "v");
  EmitRaw("def");
  // The mark sat at offset 3 of a page that is now empty. It is pulled back to the start, so the
  // later "xyz" lies wholly after it and goes to the variable.
  std::string sent = CaptureStdout([] { FlushToMark('w'); });  // no stream mark: the whole page goes
  EXPECT_EQ(sent, "abcdef");
  EmitRaw("xyz");
  PopOutputMark('c');
  EXPECT_EQ(std::string(GetVar("v")), "xyz");
  EXPECT_EQ(req.Page(), "");
}

TEST(OutputMarks, FlushUnderACaptureDoesNotBringTheTextBack) {
  TestRequest req;
  EmitRaw("page");
  OutputSink* s = PushSink(100);
  EmitRaw("cap");
  // The flush sends the page text beneath the capture and leaves the captured text alone. Popping
  // the sink must then restore an empty page, not the "page" already sent.
  EXPECT_EQ(CaptureStdout([] { FlushToMark('w'); }), "page");
  EXPECT_EQ(PopSink(s), "cap");
  EXPECT_EQ(req.Page(), "");
}

TEST(OutputMarks, AStreamClosedByAFlushIsNotUsedAgain) {
  TestRequest req;
  FILE* f = std::tmpfile();
  PushOutputMark(f, kNone);
  EmitRaw("to file");
  // This closes the temporary file, so the test does not close it itself. The mark stays open but
  // loses its stream, which keeps the later pop from writing to a closed file.
  FlushToMark('c');
  EXPECT_EQ(req.ctx->out.marks[0].stream, nullptr);
  EmitRaw("more");
  PopOutputMark('c');  // the mark has no stream any more: the text stays on the page
  EXPECT_EQ(req.Page(), "more");
}
