// Interpreter state owned by the request: the call-frame, rule-object and
// operand stacks and the positions of the markup and statement being run.
// Plain data only, so that the request context can hold it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TagState;
struct DefinitionIndex;

struct CallFrame {
  const char* start = nullptr;      // start of the calling operand
  const char* cur = nullptr;        // argument last taken by the positional verbs
  const char* mark = nullptr;       // furthest argument used
  const char* end = nullptr;        // end of the calling operand
  const char* verb_end = nullptr;   // end of the call word
  const char* markup_pos = nullptr; // markup_resume at push time
  const char* markup_end = nullptr; // markup_end at push time
  uint8_t flags = 0;                // 0x01 loop frame, 0x02 definition call
  char suffix = 0;
  uint8_t dots = 0;
  uint8_t args_taken = 0;
  CallFrame* link = nullptr;
};

struct RuleObjectEntry {
  TagState* tag = nullptr;
  uint8_t flags = 0;  // 0x01 parent marker
  RuleObjectEntry* parent = nullptr;
  const char* saved_rule_body = nullptr;
};

struct Operand {
  const char* start = nullptr;  // null marks an empty entry
  const char* end = nullptr;
  char op = 0;
  uint8_t marks = 0;
  uint8_t state = 0;            // 0x01 literal, 0x02 deferred, 0x04 owned, 0x08 print
  std::string owned;            // the text when the entry owns it
};

inline constexpr int kFrameCount = 80;
inline constexpr int kRuleObjectCount = 120;
inline constexpr int kOperandCount = 221;

struct InterpState {
  std::array<CallFrame, kFrameCount> frames;
  int frame_top = 0;
  std::array<RuleObjectEntry, kRuleObjectCount> rule_objects;
  int rule_object_top = 0;
  std::array<Operand, kOperandCount> operands;
  int operand_base = 0;
  int operand_top = 0;
  int operand_limit = 200;

  // Markup being run and the position after the statement or tag running.
  const char* markup_resume = nullptr;
  const char* markup_end = nullptr;
  const char* area_claimed = nullptr;
  const char* area_resume = nullptr;
  DefinitionIndex* definition_target = nullptr;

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

// Allocates the operand stack of the request: base and top at entry 0, the
// limit at entry 200.
void InitOperandStack();
