// Call frames and rule objects: pushes and pops within their fixed blocks,
// and the links that let a positional verb reach its caller's arguments.
#include "engine/frames.h"

#include <string>

#include "engine/tag_state.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/scanner.h"

namespace {

InterpState& Interp() { return g_ctx->interp; }

// Valid only for pointers into the fixed block, which is what the links hold.
int FrameIndex(const CallFrame* f) { return static_cast<int>(f - Interp().frames.data()); }
int EntryIndex(const RuleObjectEntry* e) { return static_cast<int>(e - Interp().rule_objects.data()); }

}  // namespace

void InitCallFrames() {
  InterpState& in = Interp();
  for (CallFrame& f : in.frames) f = CallFrame{};
  // Clearing left the link null; the base frame must link to itself because loop frames end their
  // search here.
  in.frames[0].link = &in.frames[0];
  in.frame_top = 0;
}

void InitRuleObjects() {
  InterpState& in = Interp();
  for (RuleObjectEntry& e : in.rule_objects) e = RuleObjectEntry{};
  in.rule_object_top = 0;
}

CallFrame* CurrentFrame() { return &Interp().frames[Interp().frame_top]; }

namespace {

// The test comes before the increment: the last push that fits moves the top from 78 to 79. The
// entry is cleared so nothing from an earlier call at this depth shows through.
CallFrame& NewFrameOnTop() {
  InterpState& in = Interp();
  if (in.frame_top + 1 >= kFrameCount) ErrorExit(41);
  ++in.frame_top;
  CallFrame& f = in.frames[in.frame_top];
  f = CallFrame{};
  return f;
}

}  // namespace

void PushFrame(const char* s, const char* e) {
  InterpState& in = Interp();
  CallFrame& f = NewFrameOnTop();
  f.start = f.cur = f.mark = s;
  f.end = e;
  f.link = &f;
  f.markup_pos = in.markup_resume;
  f.markup_end = in.markup_end;
  // A null start gives a null verb end, and then both the dot count and the suffix stay 0.
  f.verb_end = s ? SkipToken(s, e) : s;
  const char* q = f.verb_end;
  while (q > s && q[-1] == '.') {
    --q;
    ++f.dots;
  }
  // Read after the dots are stripped: the call word `ab:..` gives two dots and suffix ':', while
  // plain `ab` gives 'b'.
  f.suffix = q > s ? q[-1] : 0;
}

void PopFrame() {
  InterpState& in = Interp();
  if (in.frame_top <= 0) {
    in.frame_top = 0;
    ErrorExit(42);
  }
  --in.frame_top;
}

// Only a positive return count is raised; 0 and the -1 of a break pass through unchanged.
void PopFrameReturn() {
  if (g_ctx->return_count > 0) ++g_ctx->return_count;
  PopFrame();
}

// The new frame takes over the text and markup positions, but its argument positions restart at
// the beginning and its suffix, dots and taken count at 0.
CallFrame* PushLoopFrame(CallFrame** link_out) {
  InterpState& in = Interp();
  CallFrame* k = &in.frames[in.frame_top];
  CallFrame copy = *k;
  CallFrame& f = NewFrameOnTop();
  f.start = f.cur = f.mark = copy.start;
  f.end = copy.end;
  f.verb_end = copy.verb_end;
  f.markup_pos = copy.markup_pos;
  f.markup_end = copy.markup_end;
  f.flags = kFrameLoop;
  if (!(copy.flags & kFrameLoop)) {
    f.link = copy.link ? copy.link : &in.frames[0];
  } else {
    // Walk below the links past loop frames; never below frame 0.
    int i = (copy.link ? FrameIndex(copy.link) : 0) - 1;
    while (i > 0 && (in.frames[i].flags & kFrameLoop)) i = FrameIndex(in.frames[i].link) - 1;
    // A loop inside a loop reaches one caller further out. With calls in frames 1 and 2 and a loop
    // in 3 linked to 2, the next loop starts at index 1 and links to frame 1.
    f.link = i <= 0 ? &in.frames[0] : in.frames[i].link;
  }
  if (link_out) *link_out = f.link;
  return &f;
}

void PushRuleObject(TagState* t) {
  InterpState& in = Interp();
  if (in.rule_object_top + 1 >= kRuleObjectCount) ErrorExit(41);
  RuleObjectEntry& e = in.rule_objects[++in.rule_object_top];
  e.tag = t;
  e.flags = 0;
  e.parent = &e;
  e.saved_rule_body = t ? t->rule_body : nullptr;
}

// An empty stack is ignored here, while PopFrame raises an error. Entries must come off in reverse
// order, since each puts back the rule body it saved.
void PopRuleObject() {
  InterpState& in = Interp();
  if (in.rule_object_top <= 0) return;
  RuleObjectEntry& e = in.rule_objects[in.rule_object_top];
  if (e.tag) e.tag->rule_body = e.saved_rule_body;
  --in.rule_object_top;
}

TagState* PushParentObject() {
  InterpState& in = Interp();
  if (in.rule_object_top <= 0) return nullptr;
  RuleObjectEntry o = in.rule_objects[in.rule_object_top];
  if (in.rule_object_top + 1 >= kRuleObjectCount) ErrorExit(41);
  RuleObjectEntry& e = in.rule_objects[++in.rule_object_top];
  e.tag = o.tag;
  e.flags = kRuleParentMarker;
  if (!(o.flags & kRuleParentMarker)) {
    e.parent = o.parent;
  } else {
    // Each further marker moves one element outward. With plain entries 1 and 2, the first marker
    // stands for 2 and the second for 1; a third finds nothing lower and stays at 1.
    int i = EntryIndex(o.parent) - 1;
    while (i > 0 && (in.rule_objects[i].flags & kRuleParentMarker)) i = EntryIndex(in.rule_objects[i].parent) - 1;
    if (i > 0 && EntryIndex(in.rule_objects[i].parent) > 0)
      e.parent = in.rule_objects[i].parent;
    else
      e.parent = o.parent;
  }
  e.saved_rule_body = e.tag ? e.tag->rule_body : nullptr;
  // The rule body is hidden while the marker is on the stack; PopRuleObject restores it from the
  // value saved just before.
  if (e.tag) e.tag->rule_body = nullptr;
  return e.parent ? e.parent->tag : nullptr;
}

void EnterRuleRun() {
  InterpState& in = Interp();
  if (in.rule_run_depth >= kMaxRuleRunDepth) {
    // The text names the refused depth: with 250 runs active it reads "rule depth 251".
    std::string extra = "rule depth " + std::to_string(in.rule_run_depth + 1);
    ErrorExit(41, extra);
  }
  ++in.rule_run_depth;
}

void LeaveRuleRun() {
  InterpState& in = Interp();
  if (in.rule_run_depth > 0) --in.rule_run_depth;
}
