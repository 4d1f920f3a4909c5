// Number and flag verbs: the flag words of the request ("setgf.", "ifgf" on
// the request flags; "setlm.", "iflm." on the link-mode word of "url").
// Bits are numbered from 1: N names the bit of value 1 shifted left by N-1.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/scanner.h"
#include "runtime/writer.h"

namespace {

// The bit that N names, with shifts outside 0..31 taken modulo 32.
uint32_t FlagBit(int n) { return uint32_t{1} << (static_cast<uint32_t>(n - 1) & 31u); }

// The evaluated rest of a prefix verb's operand, after its name.
std::optional<std::string> RestAfterName(const VerbCall& call, size_t name_length) {
  const char* p = SkipBlanks(call.start + name_length, call.end);
  if (!p) return std::nullopt;
  return ScriptToString(SpanOf(p, call.end));
}

void SetFlag(uint32_t& word, const std::optional<std::string>& arg, bool plus_mask) {
  if (!arg) return;
  int n = AtoiSpan(*arg);
  if (n == 0) {
    word = 0;
  } else if (n > 0) {
    size_t i = 0;
    while (i < arg->size() && IsBlank((*arg)[i])) ++i;
    if (plus_mask && i < arg->size() && (*arg)[i] == '+')
      word |= static_cast<uint32_t>(n);
    else
      word |= FlagBit(n);
  } else {
    word &= ~FlagBit(-n);
  }
}

// Writes the word (and sets the condition) when N is the "whole word" value,
// else tests bit N.
void TestFlag(uint32_t word, int n, int whole_word_n) {
  if (n == whole_word_n) {
    EmitInt(static_cast<int32_t>(word));
    g_ctx->condition = 1;
  } else {
    g_ctx->condition = (word & FlagBit(n)) != 0;
  }
}

}  // namespace

void VerbSetgf(const VerbCall& call) { SetFlag(g_ctx->request_flags, RestAfterName(call, 6), false); }

void VerbSetlm(const VerbCall& call) { SetFlag(g_ctx->link_flags, RestAfterName(call, 6), true); }

void VerbIfgf(const VerbCall& call) {
  std::optional<std::string> arg;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &arg);
  if (arg) TestFlag(g_ctx->request_flags, AtoiSpan(*arg), 0);
}

void VerbIflm(const VerbCall& call) {
  std::optional<std::string> arg = RestAfterName(call, 5);
  if (arg && !arg->empty()) TestFlag(g_ctx->link_flags, AtoiSpan(*arg), 1);
}
