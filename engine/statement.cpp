// The statement evaluator. A statement is walked once, left to right: words
// and bracket groups become operands, operator tokens mark the operand
// before them, and keywords end clauses and steer the condition flag.
// Operands are evaluated when their clause ends.
#include "engine/statement.h"

#include <cstring>

#include "engine/markup.h"
#include "engine/operands.h"
#include "runtime/context.h"
#include "runtime/output.h"
#include "runtime/scanner.h"
#include "runtime/writer.h"

namespace {

InterpState& Interp() { return g_ctx->interp; }

bool BlankOrEnd(const char* p, const char* end) { return p >= end || IsBlank(*p); }

bool TokenIs(const char* s, size_t n, const char* word) {
  return std::strlen(word) == n && std::memcmp(s, word, n) == 0;
}

// Takes the print mark from the statement's last operand.
void Silence(int base) {
  InterpState& in = Interp();
  if (in.operand_top > base) in.operands[in.operand_top].state &= static_cast<uint8_t>(~kOpPrint);
}

// Records an operator on the statement's last operand (the left operand).
void MarkOperator(int base, char code, bool arithmetic) {
  // An operator with nothing on its left is ignored. operand_top is the index of the last operand
  // itself, so the statement's own operands are base + 1 to operand_top.
  InterpState& in = Interp();
  if (in.operand_top <= base) return;
  Operand& l = in.operands[in.operand_top];
  l.op = code;
  if (!arithmetic) l.state |= kOpDeferred;
  l.state &= static_cast<uint8_t>(~kOpPrint);
}

// The last operand when it does not wait for a deferred operator, or null.
Operand* PlainLast(int base) {
  // A null result sends "ok", "fail", "not" and "reic" to the condition flag instead of to an
  // operand's marks.
  InterpState& in = Interp();
  if (in.operand_top <= base) return nullptr;
  Operand& l = in.operands[in.operand_top];
  return (l.state & kOpDeferred) ? nullptr : &l;
}

bool StartsWithWord(const char* p, const char* t, const char* word, size_t n) {
  return static_cast<size_t>(t - p) > n && std::memcmp(p, word, n) == 0 && (p[n] == '!' || p[n] == ':');
}

}  // namespace

// The marks that end a word decide how much it takes. After ':' or '!' it runs to the end of the
// statement, or of the whole text when the mark is doubled or the word is define or classify.
// Trailing dots take one argument each, so "set.. a b" makes two ArgumentEnd steps. Dots alone
// take nothing.
const char* TokenEnd(const char* p, const char* end) {
  const char* r = SkipToken(p, end);
  const char* k = r;
  size_t dots = 0;
  while (k > p && k[-1] == '.') {
    --k;
    ++dots;
  }
  if (k == p) return r;  // only dots
  char c = k[-1];
  if (c == ':' || c == '!') {
    if (k - 1 > p && (k[-2] == ':' || k[-2] == '!')) return end;
    if (StartsWithWord(p, r, "define", 6) || StartsWithWord(p, r, "classify", 8)) return end;
    return StatementEnd(p, end);
  }
  for (size_t i = 0; i < dots && r < end; ++i) r = ArgumentEnd(r, end);
  return r;
}

const char* StatementEnd(const char* p, const char* end) {
  while (p < end) {
    char c = *p;
    // A ';' counts only before a blank or the end, so "a;b" is not split. Bracket groups and
    // quoted text are jumped over, which keeps a ';' or '}' inside them from ending the statement.
    if (c == ';' && BlankOrEnd(p + 1, end)) return p;
    if (c == '}') return p;
    if (CharClass(c) & kClsNestingOpener) {
      p = MatchBracket(p, end);
    } else if (c == '"') {
      p += WordLength(p, end);
    } else {
      ++p;
    }
  }
  return end;
}

const char* StatementEndTrimmed(const char* p, const char* end) {
  uint8_t tolerant = g_ctx->tolerant_scan;
  // The flag belongs to the request, so it is raised for this one scan and then put back.
  g_ctx->tolerant_scan = 1;
  const char* r = StatementEnd(p, end);
  g_ctx->tolerant_scan = tolerant;
  while (r > p && IsBlank(r[-1])) --r;
  return r;
}

// Finds where to resume when a branch is not taken: on the "then" or "else" itself, so that
// RunStatement still handles the keyword, or just past the ending ';'. The words count only where
// an argument starts.
const char* SkipToThenElse(const char* p, const char* end) {
  for (;;) {
    p = SkipBlanksOrEnd(p, end);
    if (p >= end) return end;
    if (*p == ';' && BlankOrEnd(p + 1, end)) return p + 1;
    if (end - p >= 4 && (std::memcmp(p, "then", 4) == 0 || std::memcmp(p, "else", 4) == 0) &&
        BlankOrEnd(p + 4, end))
      return p;
    const char* q = ArgumentEnd(p, end);
    p = q > p ? q : p + 1;
  }
}

// Evaluates the operands above operand_base in two parts: the plain ones, then the chain that
// starts at the first deferred operator. For "a b = c" with base 0, b carries the '=', so
// first_deferred is 2 and plain_last is 1: a is flushed, and b and c are left to ReduceOperators.
// With `keep`, the last plain value and the chain's result are put back as literal operands.
void EndClause(bool keep, uint8_t echo) {
  RequestContext& c = *g_ctx;
  InterpState& in = Interp();
  const int base = in.operand_base;
  int first_deferred = 0;
  for (int i = base + 1; i <= in.operand_top; ++i) {
    if (in.operands[i].state & kOpDeferred) {
      first_deferred = i;
      break;
    }
  }
  const int plain_last = first_deferred ? first_deferred - 1 : in.operand_top;
  uint8_t saved_echo = c.echo_mode;
  c.echo_mode = echo;
  // The flag is noted after each evaluation and written back last, so dropping or pushing operands
  // cannot change the clause's outcome.
  uint8_t noted = c.condition;
  bool have_capture = false;
  std::string captured;
  if (plain_last > base) {
    if (!keep) {
      FlushOperands(base + 1, plain_last);
    } else {
      FlushOperands(base + 1, plain_last - 1);
      captured = OperandsToString(plain_last, plain_last);
      have_capture = true;
    }
    noted = c.condition;
  }
  std::optional<std::string> chain;
  if (c.return_count == 0 && first_deferred) {
    chain = ReduceOperators();
    noted = c.condition;
  }
  DropOperandsAbove(base);
  if (keep) {
    if (have_capture) PushOwnedOperand(std::move(captured), 0, kOpPrint | kOpLiteral);
    if (chain) PushOwnedOperand(std::move(*chain), 0, kOpLiteral);
  }
  c.echo_mode = saved_echo;
  c.condition = noted;
}

const char* RunStatement(Span text) {
  RequestContext& c = *g_ctx;
  InterpState& in = Interp();
  if (IsNone(text)) return nullptr;
  const char* end = SpanEnd(text);
  if (c.out.literal_depth > 0) {
    EmitSpan(text);
    return end;
  }
  const char* p = SkipBlanks(text.data(), end);
  if (!p) return nullptr;
  if (*p == ';') return end;
  if (*p == ':' && p + 1 < end && (IsBlank(p[1]) || p[1] == ':')) {
    // The literal-brace form: '{: text}' writes the braces around the markup.
    EmitChar('{');
    const char* q = p + 1;
    while (q < end && IsBlank(*q)) ++q;
    RunMarkup(Span(q, static_cast<size_t>(end - q)));
    EmitChar('}');
    return end;
  }

  const uint8_t entry_condition = c.condition;
  const uint8_t entry_echo = c.echo_mode;
  const int entry_base = in.operand_base;
  const char* scan_start = in.scan_start;
  const char* scan_end = in.scan_end;
  // The outermost statement sets the scan range. A nested one moves scan_pos only when its text
  // lies inside that range.
  if (!in.scan_start) {
    in.scan_start = text.data();
    in.scan_end = end;
  }
  if (p >= in.scan_start && p < in.scan_end) in.scan_pos = p;
  // The caller's operands stay at or below base, out of reach of this statement; EndClause learns
  // the same limit from operand_base.
  const int base = in.operand_top;
  in.operand_base = base;
  c.echo_mode = 0;

  bool then_pending = false;
  uint8_t then_value = 1;
  // A jump sets this to 2 and the loop lowers it before looking at a token. The keyword landed on
  // therefore sees 1 and does not end the clause a second time; the token after it sees 0.
  int skip = 0;
  while (p < end && c.return_count == 0 && c.break_count == 0) {
    p = SkipBlanksOrEnd(p, end);
    if (p >= end) break;
    if (skip > 0) --skip;
    const char* t = TokenEnd(p, end);
    if (t <= p) t = p + 1;
    const size_t n = static_cast<size_t>(t - p);
    const char* next = t;
    char c0 = *p;

    // Keywords and operators are at most four bytes long.
    if (c0 == '[' || n > 4) {
      PushWord(p, t, 0, 0);
    } else if (n == 1 && c0 == ';' && BlankOrEnd(t, end)) {
      EndClause(false, entry_echo);
      // The branch's own outcome gives way to the test that chose it. In "a then b ; else c" with
      // a true, the flag is 1 again after b, so "else" skips c even when b failed.
      if (then_pending && c.return_count == 0) {
        c.condition = then_value;
        then_pending = false;
      }
    } else if (n == 1 && c0 == '=') {
      MarkOperator(base, '=', false);
    } else if (n == 1 && (c0 == '+' || c0 == '-' || c0 == '*' || c0 == '/')) {
      MarkOperator(base, c0, true);
    } else if (n == 1 && (c0 == '>' || c0 == '<')) {
      MarkOperator(base, c0, false);
    } else if (TokenIs(p, n, "==")) {
      MarkOperator(base, '?', false);
    } else if (TokenIs(p, n, "!=")) {
      MarkOperator(base, 'n', false);
    } else if (TokenIs(p, n, "~=")) {
      // In document mode "~=" gets the same code as "&=", otherwise the same as "!=".
      MarkOperator(base, c.document_mode ? 'c' : 'n', false);
    } else if (TokenIs(p, n, "&=")) {
      MarkOperator(base, 'c', false);
    } else if (TokenIs(p, n, "or") || TokenIs(p, n, "and")) {
      bool is_and = n == 3;
      if (skip == 0) EndClause(true, entry_echo);
      // "or" skips its right side when the flag is true, "and" when it is false.
      if ((c.condition != 0) != is_and) {
        next = SkipToThenElse(t, end);
        skip = 2;
      }
      Silence(base);
    } else if (TokenIs(p, n, "ok") || TokenIs(p, n, "fail")) {
      bool ok = n == 2;
      if (Operand* l = PlainLast(base)) {
        // The opposite mark is cleared because both marks together are what "reic" sets.
        l->marks |= ok ? kMarkTrue : kMarkFalse;
        l->marks &= static_cast<uint8_t>(~(ok ? kMarkFalse : kMarkTrue));
      } else {
        c.condition = ok;
      }
    } else if (TokenIs(p, n, ">=")) {
      MarkOperator(base, 'g', false);
    } else if (TokenIs(p, n, "<=")) {
      MarkOperator(base, 'l', false);
    } else if (TokenIs(p, n, "ic")) {
      if (in.operand_top > base) {
        Operand& l = in.operands[in.operand_top];
        l.marks &= static_cast<uint8_t>(~(kMarkTrue | kMarkFalse));
        l.marks |= entry_condition ? kMarkTrue : kMarkFalse;
        c.condition = entry_condition;
      }
    } else if (TokenIs(p, n, "p=")) {
      MarkOperator(base, 'm', false);
    } else if (TokenIs(p, n, "not")) {
      if (Operand* l = PlainLast(base))
        l->marks ^= kMarkNegate;
      else
        c.condition = !c.condition;
    } else if (TokenIs(p, n, "brk")) {
      break;
    } else if (TokenIs(p, n, "then") || TokenIs(p, n, "else")) {
      bool is_then = c0 == 't';
      if (skip == 0) EndClause(true, entry_echo);
      if ((c.condition != 0) == is_then) {
        then_pending = true;
        then_value = is_then ? 1 : 0;
      } else {
        next = SkipToThenElse(t, end);
        skip = 2;
      }
      Silence(base);
    } else if (TokenIs(p, n, "reic")) {
      if (Operand* l = PlainLast(base))
        l->marks |= kMarkTrue | kMarkFalse;
      else
        c.condition = c.saved_condition;
    } else if (TokenIs(p, n, "pat=")) {
      MarkOperator(base, 'p', false);
    } else if (TokenIs(p, n, "hide")) {
      Silence(base);
    } else {
      PushWord(p, t, 0, 0);
    }
    p = next;
  }

  if (c.return_count == 0) {
    // After "brk" or a pending break the clause gathered so far is still evaluated; a pending
    // return drops it.
    EndClause(false, entry_echo);
    if (then_pending && c.return_count == 0) c.condition = then_value;
  }
  // A statement that stops with a return pending leaves nothing behind.
  DropOperandsAbove(base);
  // The condition flag is not put back with the rest: it carries the statement's outcome to the
  // caller.
  c.echo_mode = entry_echo;
  in.operand_base = entry_base;
  in.scan_start = scan_start;
  in.scan_end = scan_end;
  return end;
}

bool RunStatementText(Span text) {
  RunStatement(text);
  return g_ctx->statement_result != 0;
}
