// Interpreter state owned by the request: the call-frame, rule-object and
// operand stacks and the positions of the markup and statement being run.
// Plain data only, so that the request context can hold it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TagState;
struct DefinitionIndex;

// Bits of CallFrame::flags.
inline constexpr uint8_t kFrameLoop = 0x01;
inline constexpr uint8_t kFrameDefinition = 0x02;

// One call of a user-defined tag (or a loop frame of the positional verbs).
struct CallFrame {
  const char* start = nullptr;      // start of the calling operand
  const char* cur = nullptr;        // argument last taken by the positional verbs
  const char* mark = nullptr;       // furthest argument used
  const char* end = nullptr;        // end of the calling operand
  const char* verb_end = nullptr;   // end of the call word
  const char* markup_pos = nullptr; // markup_resume at push time
  const char* markup_end = nullptr; // markup_end at push time
  uint8_t flags = 0;                // kFrameLoop, kFrameDefinition
  char suffix = 0;                  // last byte of the call word before its dots
  uint8_t dots = 0;                 // trailing dots of the call word
  uint8_t args_taken = 0;
  CallFrame* link = nullptr;        // itself for a call frame; the caller frame for a loop frame
};

// Bits of RuleObjectEntry::flags.
inline constexpr uint8_t kRuleParentMarker = 0x01;

struct RuleObjectEntry {
  TagState* tag = nullptr;
  uint8_t flags = 0;
  RuleObjectEntry* parent = nullptr;  // itself, or for a marker the entry it stands for
  const char* saved_rule_body = nullptr;
};

// Bits of Operand::state.
inline constexpr uint8_t kOpLiteral = 0x01;   // the text is final
inline constexpr uint8_t kOpDeferred = 0x02;  // op waits for the clause end
inline constexpr uint8_t kOpOwned = 0x04;     // the text lives in `owned`
inline constexpr uint8_t kOpPrint = 0x08;     // the output is written when flushed
// Bits of Operand::marks.
inline constexpr uint8_t kMarkTrue = 0x20;
inline constexpr uint8_t kMarkFalse = 0x40;
inline constexpr uint8_t kMarkNegate = 0x80;

// One entry of the operand stack. An owned text lives in `owned` and
// start/end point into it; entries sit in a fixed array and never move, so
// those pointers stay valid until the entry is cleared.
struct Operand {
  const char* start = nullptr;  // null marks an empty entry
  const char* end = nullptr;
  char op = 0;                  // operator written after this operand
  uint8_t marks = 0;
  uint8_t state = 0;
  std::string owned;
};

// Sees the forms of one markup run one by one: called before and after each
// statement and "<vell" tag that the run hands to the evaluator (plain text
// between them is not a form). The command verbs use it to keep the output
// of a form that read outside input out of the shell text.
struct MarkupFormWatch {
  virtual void BeforeForm() = 0;
  virtual void AfterForm() = 0;

 protected:
  ~MarkupFormWatch() = default;
};

inline constexpr int kFrameCount = 80;
inline constexpr int kRuleObjectCount = 120;
inline constexpr int kMaxRuleRunDepth = 250;  // nested runs that EnterRuleRun allows
inline constexpr int kOperandCount = 221;
inline constexpr int kOperandLimit = 200;          // live operands: entries 1..199
inline constexpr int kOperandLimitInError = 220;   // while an error is handled

struct InterpState {
  // Frame 0 is the base frame: no text, counts 0, linked to itself.
  InterpState() { frames[0].link = &frames[0]; }
  InterpState(const InterpState&) = delete;
  InterpState& operator=(const InterpState&) = delete;

  std::array<CallFrame, kFrameCount> frames;
  int frame_top = 0;
  std::array<RuleObjectEntry, kRuleObjectCount> rule_objects;
  int rule_object_top = 0;
  std::array<Operand, kOperandCount> operands;
  int operand_base = 0;
  int operand_top = 0;
  int operand_limit = kOperandLimit;
  int rule_run_depth = 0;  // nested runs of rule markup and of the markup verbs

  // Markup being run and the position after the statement or tag running.
  const char* markup_resume = nullptr;
  const char* markup_end = nullptr;
  const char* area_claimed = nullptr;
  const char* area_resume = nullptr;
  DefinitionIndex* definition_target = nullptr;
  // Taken (and cleared) by the next markup run that starts: that run's own
  // forms are watched, not those of the runs nested in them.
  MarkupFormWatch* form_watch = nullptr;

  // Spans read by the error exit and the error log.
  const char* verb_start = nullptr;
  const char* verb_end = nullptr;
  const char* scan_start = nullptr;
  const char* scan_end = nullptr;
  const char* scan_pos = nullptr;
  const char* clause_start = nullptr;
  const char* clause_end = nullptr;
  const char* define_start = nullptr;
  const char* library_init_start = nullptr;
  const char* library_init_end = nullptr;
  const char* library_init_mode = nullptr;
};
