// The operand stack and the operators. Entry 0 is never filled; a statement
// owns the entries above the base it set. Arithmetic goes strictly left to
// right; comparisons and assignments are reduced right to left at the end of
// their clause, and their result texts are never written.
#include "engine/operands.h"

#include <cstdlib>
#include <cstring>

#include "engine/evaluate.h"
#include "engine/objects.h"
#include "engine/patterns.h"
#include "runtime/cells.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

InterpState& Interp() { return g_ctx->interp; }

constexpr size_t kCaptureStart = 120;

// The length test keeps a lone quote character from counting as both the opening and the closing
// quote.
bool IsQuotedPair(Span t) { return t.size() >= 2 && t.front() == '"' && t.back() == '"'; }

// atof of a span (a leading number, else 0).
double SpanToDouble(Span t) {
  if (IsNone(t) || t.empty()) return 0;
  // strtod needs a terminating NUL, which a span does not promise, so the text is copied first.
  std::string copy(t);
  return std::strtod(copy.c_str(), nullptr);
}

// The bytes of a span up to its first NUL, as a C string comparison would see them.
Span UpToNul(Span t) {
  size_t n = t.find('\0');
  return n == Span::npos ? t : t.substr(0, n);
}

// Bytes compare as unsigned, so values above 0x7F sort after ASCII. When one text is a prefix of
// the other, the shorter sorts first: "ab" against "abc" gives -1.
int CompareBytes(Span a, Span b, bool fold) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Byte(fold ? AsciiLower(a[i]) : a[i]);
    unsigned char y = Byte(fold ? AsciiLower(b[i]) : b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

void InitOperandStack() {
  InterpState& in = Interp();
  for (Operand& e : in.operands) ClearOperand(e);
  in.operand_base = in.operand_top = 0;
  in.operand_limit = kOperandLimit;
}

Operand& OperandAt(int index) { return Interp().operands[index]; }

Span OperandText(const Operand& e) { return SpanOf(e.start, e.end); }

namespace {

Operand& NewOperandOnTop() {
  InterpState& in = Interp();
  // The highest index that can be filled is operand_limit - 1; the push after that ends with error
  // 62.
  if (in.operand_top + 1 >= in.operand_limit) ErrorExit(62);
  Operand& e = in.operands[++in.operand_top];
  ClearOperand(e);
  return e;
}

}  // namespace

// The entry only points at the text, so the caller must keep those bytes alive until the entry is
// cleared. A number is marked literal at once and is never run as script.
void PushOperand(const char* start, const char* end, char op, uint8_t state) {
  Operand& e = NewOperandOnTop();
  e.start = start;
  e.end = end;
  e.op = op;
  e.state = state;
  if (IsNumber(SpanOf(start, end))) e.state |= kOpLiteral;
}

void PushOwnedOperand(std::string text, char op, uint8_t state) {
  Operand& e = NewOperandOnTop();
  e.owned = std::move(text);
  // The pointers are taken after the move, because a short string keeps its bytes inside the
  // string object and its address changes with it.
  e.start = e.owned.data();
  e.end = e.start + e.owned.size();
  e.op = op;
  e.state = state | kOpOwned;
  if (IsNumber(e.owned)) e.state |= kOpLiteral;
}

// Applies the operator waiting on the left neighbour as soon as its right side arrives, which
// gives the left-to-right order: with 2 '+' below, pushing 3 leaves 5, and if that 5 then gets
// '*', pushing 4 gives 20, not 14. Deferred operators wait for ReduceOperators.
void PushWord(const char* start, const char* end, char op, uint8_t state) {
  PushOperand(start, end, op, state | kOpPrint);
  InterpState& in = Interp();
  int below = in.operand_top - 1;
  if (below > in.operand_base) {
    const Operand& l = in.operands[below];
    if (l.op && !(l.state & kOpDeferred)) ApplyOperator(0);
  }
}

void ClearOperand(Operand& e) {
  // Swapping frees a large buffer, while clear() keeps a small one for the next operand in this
  // slot.
  if (e.owned.capacity() > 4096)
    std::string().swap(e.owned);
  else
    e.owned.clear();
  e.start = e.end = nullptr;
  e.op = 0;
  e.marks = 0;
  e.state = 0;
}

void DropOperandsAbove(int base) {
  InterpState& in = Interp();
  for (int i = in.operand_top; i > base; --i) ClearOperand(in.operands[i]);
  if (in.operand_top > base) in.operand_top = base;
}

void EvaluateOperand(Operand& e) {
  if (e.state & kOpLiteral) return;
  Span t = OperandText(e);
  // The result goes into a local first, since t may point into e.owned. Marking it literal
  // afterwards makes a second call return without running the text again.
  std::string value =
      (!t.empty() && t.front() == '[') ? MarkupToString(InnerOfPair(t, ']')) : ScriptToString(t);
  e.owned = std::move(value);
  e.start = e.owned.data();
  e.end = e.start + e.owned.size();
  e.state |= kOpOwned | kOpLiteral;
}

// Exactly one of the two force marks sets the condition, both together restore saved_condition,
// and neither leaves it alone. Negation comes last, so false plus negate ends as 1.
void ApplyForceFlags(uint8_t m) {
  RequestContext& c = *g_ctx;
  uint8_t force = m & (kMarkTrue | kMarkFalse);
  if (force == kMarkTrue)
    c.condition = 1;
  else if (force == kMarkFalse)
    c.condition = 0;
  else if (force)
    c.condition = c.saved_condition;
  if (m & kMarkNegate) c.condition = !c.condition;
}

void FlushOperand(Operand& e) {
  Span t = OperandText(e);
  if (e.state & kOpPrint) {
    if (e.state & kOpLiteral)
      EmitSpan(t);
    else
      EvalOperand(t);
  } else if (!(e.state & kOpLiteral) && !IsQuotedPair(t)) {
    if (!t.empty() && t.front() == '[') {
      Span inner = InnerOfPair(t, ']');
      if (g_ctx->document_mode)
        RuleMarkupToString(inner);
      else
        MarkupToString(inner);
    } else {
      ScriptToString(t);
    }
  }
  ApplyForceFlags(e.marks);
}

// Once return_count is nonzero the remaining operands are cleared without being run. operand_top
// is not lowered here; the caller has to reset it.
void FlushOperands(int first, int last) {
  InterpState& in = Interp();
  for (int i = first; i <= last; ++i) {
    Operand& e = in.operands[i];
    if (e.start && g_ctx->return_count == 0) FlushOperand(e);
    ClearOperand(e);
  }
}

std::string OperandsToString(int first, int last) {
  OutputSink* sink = PushSink(kCaptureStart);
  FlushOperands(first, last);
  return PopSink(sink);
}

// Replaces the top two entries by one result. The operator sits on the left entry, and f adds
// state bits to comparison results: PushWord passes 0, ReduceOperators passes kOpPrint.
void ApplyOperator(uint8_t f) {
  RequestContext& c = *g_ctx;
  InterpState& in = Interp();
  const int li = in.operand_top - 1;
  Operand& r = in.operands[in.operand_top];
  Operand& l = in.operands[li];
  // This must come before the spans are taken, because evaluation replaces the operand's text
  // pointers.
  if (!(r.state & kOpLiteral)) EvaluateOperand(r);
  Span lt = OperandText(l), rt = OperandText(r);
  const bool l_is_value = (l.state & kOpLiteral) != 0;
  std::string result;
  uint8_t state = 0;
  switch (l.op) {
    case '+':
    case '-':
    case '*':
    case '/': {
      double x = 0, y = 0;
      EvalTwoNumbers(lt, l_is_value, rt, true, &x, &y);
      double z = l.op == '+' ? x + y : l.op == '-' ? x - y : l.op == '*' ? x * y : x / y;
      result = FormatNumber(z);
      state = f | kOpPrint | kOpLiteral;
      break;
    }
    case '=':
    case 'm': {
      // The result is the target's text, not marked literal, so a chain works: in &a = &b = 5 the
      // first round stores 5 in &b, and the next evaluates "&b" to get the value for &a.
      result.assign(lt.data(), lt.size());
      bool set = Assign(lt, rt);
      if (l.op == '=') c.condition = set;
      break;
    }
    case '?':
    case 'n':
    case 'c':
    case '>':
    case '<':
    case 'g':
    case 'l': {
      result.assign(lt.data(), lt.size());
      // 2 and -2 mean "at least" and "at most"; 0 means equal, which 'n' negates below. As a
      // comparison with a none side is false, 'n' turns it true.
      int relation = l.op == '>' ? 1 : l.op == '<' ? -1 : l.op == 'g' ? 2 : l.op == 'l' ? -2 : 0;
      if (l.op == 'c' || c.nocase) c.ignore_case = 1;
      // A left operand that is already a value is compared as it is.
      c.condition = CompareValues(lt, rt, relation, !l_is_value);
      c.nocase = 0;
      if (l.op == 'n') c.condition = !c.condition;
      state = f | kOpLiteral;
      break;
    }
    case 'p': {
      result.assign(lt.data(), lt.size());
      std::string subject = l_is_value ? std::string(lt) : ScriptToString(lt);
      // Set only after the left side has been evaluated, since a comparison run there would clear
      // the flag.
      c.ignore_case = c.nocase;
      c.condition = MatchWildcard(subject, OperandText(r));
      c.nocase = 0;
      c.ignore_case = 0;
      state = f | kOpLiteral;
      break;
    }
    default:
      result.assign(lt.data(), lt.size());
      state = f | (l.state & (kOpLiteral | kOpPrint));
      break;
  }
  // lt and rt may point into these two entries, so result had to be a copy before they are
  // cleared. The push then lands in the left entry's slot.
  ClearOperand(in.operands[in.operand_top]);
  ClearOperand(in.operands[li]);
  in.operand_top = li - 1;
  PushOwnedOperand(std::move(result), 0, state);
}

// Each round finds the deferred operator nearest the top, joins everything above it into one
// right-hand text and applies it. Without such an operator the entries stay in place and nothing
// is returned; otherwise the final result is popped and returned.
std::optional<std::string> ReduceOperators() {
  InterpState& in = Interp();
  bool applied = false;
  for (;;) {
    int top = in.operand_top;
    if (top <= in.operand_base) break;
    // Marks are gathered before flushing, which clears the entries, and are applied again after
    // the operator has set the condition.
    uint8_t marks = in.operands[top].marks;
    int j = top - 1;
    while (j > in.operand_base && !(in.operands[j].state & kOpDeferred)) {
      marks |= in.operands[j].marks;
      --j;
    }
    if (j <= in.operand_base) break;
    marks |= in.operands[j].marks;
    std::string right = OperandsToString(j + 1, top);
    in.operand_top = j;
    PushOwnedOperand(std::move(right), 0, kOpPrint | kOpLiteral);
    ApplyOperator(kOpPrint);
    in.operands[in.operand_top].state |= kOpPrint;
    ApplyForceFlags(marks);
    applied = true;
  }
  if (!applied || in.operand_top <= in.operand_base) return std::nullopt;
  Operand& last = in.operands[in.operand_top];
  std::string text(OperandText(last));
  ClearOperand(last);
  --in.operand_top;
  return text;
}

bool CompareValues(Span a, Span b, int relation, bool evaluate_left) {
  RequestContext& c = *g_ctx;
  if (IsNone(a) || IsNone(b)) {
    c.ignore_case = 0;
    return false;
  }
  std::string left = evaluate_left ? ScriptToString(a) : std::string(a);
  Span right = b;
  int cmp;
  // Numeric order applies only if both sides are numbers: "10" is above "9", but below "9a", where
  // bytes decide.
  if (IsNumber(left) && IsNumber(right)) {
    double x = SpanToDouble(left), y = SpanToDouble(right);
    cmp = x > y ? 1 : x < y ? -1 : 0;
  } else {
    std::string decoded;
    if (right.size() > 4 && right.substr(0, 3) == "EE-") {
      decoded = DecodeMarkedValue(right);
      right = decoded;
    }
    cmp = CompareBytes(UpToNul(left), UpToNul(right), c.ignore_case != 0);
  }
  c.ignore_case = 0;
  switch (relation) {
    case -1: return cmp < 0;
    case 1: return cmp > 0;
    case -2: return cmp <= 0;
    case 2: return cmp >= 0;
    default: return cmp == 0;
  }
}

// A side that is not yet a value is run as script, x before y. Text without a leading number
// counts as 0.
void EvalTwoNumbers(Span a, bool a_is_value, Span b, bool b_is_value, double* x, double* y) {
  *x = a_is_value ? SpanToDouble(a) : SpanToDouble(ScriptToString(a));
  *y = b_is_value ? SpanToDouble(b) : SpanToDouble(ScriptToString(b));
}

bool Assign(Span target, Span value) {
  RequestContext& c = *g_ctx;
  std::string computed;
  Span t = target;
  // A target such as &total is used as it stands. One without a leading sigil, or with '{' or '['
  // after it, is first run as script to produce the real target.
  const bool as_written = !(t.empty() || !(CharClass(t[0]) & kClsSigil) || (t.size() >= 2 && (t[1] == '{' || t[1] == '[')));
  if (!as_written) {
    uint8_t echo = c.echo_mode;
    c.echo_mode = 1;
    computed = ScriptToString(t);
    c.echo_mode = echo;
    t = computed;
  }
  AssignTo(t, value, as_written, true);
  // Tells whether the value had text, not whether the store worked; '=' uses it as the condition.
  return !IsNone(value) && !value.empty();
}

void AssignTo(Span t, Span value, bool reference_as_written, bool cell_as_written) {
  switch (t.empty() ? '\0' : t[0]) {
    case '&':
      // For &'shop.x' the nine characters are cut to the six of shop.x. Without the closing quote
      // the text is taken as a plain variable name.
      if (t.size() >= 3 && t[1] == '\'' && t.back() == '\'')
        AssignReference(t.substr(2, t.size() - 3), value, reference_as_written);
      else
        SetVarResetModes(t.substr(1), value);
      break;
    case '@':
      WriteCell(t.substr(1), value, cell_as_written);
      break;
    case '$':
      SetEnvVar(t.substr(1), value);
      break;
    case '\'':
      SetVarResetModes(t.substr(1), value);
      break;
    default:
      // An empty target also ends here; the text is recorded before the exit because nothing after
      // ErrorExit would do it.
      AppendVar("err_extra", t, "\r\n");
      ErrorExit(58);
  }
}
