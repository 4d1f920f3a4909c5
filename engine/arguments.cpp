// Verb arguments: the fetchers that take a verb's arguments by its suffix
// ('.' the next argument only, ':' the rest as markup, '!' the rest as a
// statement), the integer fetchers, and the existence test.
#include <climits>
#include <cstdlib>

#include "engine/dispatch.h"
#include "engine/evaluate.h"
#include "engine/frames.h"
#include "engine/objects.h"
#include "engine/user_tags.h"
#include "engine/verb.h"
#include "runtime/cells.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"

namespace {

// A null suffix reads as '\0', which is neither '.' nor ':', so it takes the same branch as any
// other suffix byte.
char SuffixByte(const char* suffix) { return suffix ? *suffix : '\0'; }

// The first argument after the verb word at pos, or null.
const char* FirstArgument(const char* pos, const char* end) { return pos ? NextToken(pos, end) : nullptr; }

// Gives the fetchers one form for a missing argument: no value and a null position. FirstArgument
// passes a null position through, so a chained fetch after a missing one is missing too.
const char* Missing(std::optional<std::string>* value) {
  *value = std::nullopt;
  return nullptr;
}

// Turns an argument that evaluated to empty text into a missing one, position included. The
// evaluation has already run by then, with whatever effects it had.
const char* TakeNonEmpty(const char* r, std::optional<std::string>* value) {
  if (value->has_value() && (*value)->empty()) return Missing(value);
  return r;
}

bool StartsWithSigil(Span t) { return !t.empty() && (CharClass(t[0]) & kClsSigil); }

}  // namespace

const char* NextArgScript(const char* pos, const char* end, std::optional<std::string>* value) {
  const char* a = FirstArgument(pos, end);
  if (!a) return Missing(value);
  const char* e = ArgumentEnd(a, end);
  *value = ScriptToString(SpanOf(a, e));
  return e;
}

const char* RestArgScript(const char* pos, const char* end, std::optional<std::string>* value) {
  const char* a = FirstArgument(pos, end);
  if (!a) return Missing(value);
  *value = ScriptToString(SpanOf(a, end));
  return end;
}

// The suffix makes two separate choices: '.' limits the extent to one argument, and ':' changes
// how the text is evaluated. Any other byte, or none, takes the rest as script.
const char* ArgBySuffix(const char* pos, const char* end, const char* suffix, std::optional<std::string>* value) {
  const char* a = FirstArgument(pos, end);
  if (!a) return Missing(value);
  const char s = SuffixByte(suffix);
  const char* e = s == '.' ? ArgumentEnd(a, end) : end;
  *value = s == ':' ? MarkupToString(SpanOf(a, e)) : ScriptToString(SpanOf(a, e));
  return e;
}

const char* ArgBySuffixNonEmpty(const char* pos, const char* end, const char* suffix,
                                std::optional<std::string>* value) {
  return TakeNonEmpty(ArgBySuffix(pos, end, suffix, value), value);
}

// Unlike ArgBySuffix, the suffix never widens the extent here: one argument is taken, and ':' only
// selects BracketedToString.
const char* NextArgBracketed(const char* pos, const char* end, const char* suffix,
                             std::optional<std::string>* value) {
  const char* a = FirstArgument(pos, end);
  if (!a) return Missing(value);
  const char* e = ArgumentEnd(a, end);
  *value = SuffixByte(suffix) == ':' ? BracketedToString(SpanOf(a, e)) : ScriptToString(SpanOf(a, e));
  return e;
}

const char* NextArgBracketedNonEmpty(const char* pos, const char* end, const char* suffix,
                                     std::optional<std::string>* value) {
  return TakeNonEmpty(NextArgBracketed(pos, end, suffix, value), value);
}

namespace {

// The predicate sees the raw argument before evaluation and wins over the suffix, so with
// NextArgAmpMarkup an argument written "&x" is markup even under ':'.
const char* NextArgMarkupIf(const char* pos, const char* end, const char* suffix, std::optional<std::string>* value,
                            bool (*markup)(Span)) {
  const char* a = FirstArgument(pos, end);
  if (!a) return Missing(value);
  const char* e = ArgumentEnd(a, end);
  Span arg = SpanOf(a, e);
  if (markup(arg))
    *value = MarkupToString(arg);
  else if (SuffixByte(suffix) == ':')
    *value = BracketedToString(arg);
  else
    *value = ScriptToString(arg);
  return e;
}

}  // namespace

const char* NextArgSigilMarkup(const char* pos, const char* end, const char* suffix,
                               std::optional<std::string>* value) {
  return NextArgMarkupIf(pos, end, suffix, value, StartsWithSigil);
}

const char* NextArgAmpMarkup(const char* pos, const char* end, const char* suffix,
                             std::optional<std::string>* value) {
  return NextArgMarkupIf(pos, end, suffix, value, [](Span t) { return !t.empty() && t[0] == '&'; });
}

// Here p is where the rest itself begins, so no word is skipped, and the text is returned
// unevaluated.
Span RestFrom(const char* p, const char* end) {
  const char* s = p ? SkipBlanks(p, end) : nullptr;
  return s ? SpanOf(s, end) : kNone;
}

// A null pos falls back to the verb word, so the first argument is fetched. The end position is
// dropped because nothing is read after it.
std::optional<std::string> LastNonEmpty(const VerbCall& call, const char* pos) {
  std::optional<std::string> v;
  ArgBySuffixNonEmpty(pos ? pos : call.start, call.end, call.suffix, &v);
  return v;
}

// Skips name_length bytes without comparing them: "foo bar" with 3 evaluates "bar". When nothing
// follows the name, *raw is left unwritten.
std::optional<std::string> RestAfterName(const VerbCall& call, size_t name_length, Span* raw) {
  const char* p = call.start + name_length;
  if (p >= call.end) return std::nullopt;
  p = SkipBlanks(p, call.end);
  if (!p) return std::nullopt;
  Span rest = SpanOf(p, call.end);
  if (raw) *raw = rest;
  return ScriptToString(rest);
}

bool IsSuffixOnlyWord(const char* pos, const char* end) {
  const char* q = pos;
  while (q < end && (CharClass(*q) & kClsVerbSuffix)) ++q;
  return q > pos && (q >= end || IsBlank(*q));
}

// Needs no terminator, unlike atoi. It skips white space, takes one optional sign and stops at the
// first non-digit: " -12ab" gives -12, and text without digits gives 0.
int AtoiSpan(Span t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  long long n = 0;
  while (i < t.size() && IsAsciiDigit(t[i])) {
    // Past the limit, digits are consumed but no longer added, so n cannot overflow long long. The
    // + 1 matters for "-21474836470": 2147483647 still takes the last 0, and the clamp then gives
    // INT_MIN.
    if (n < static_cast<long long>(INT_MAX) + 1) n = n * 10 + (t[i] - '0');
    ++i;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  return static_cast<int>(n);
}

// A plain number is converted without running anything; other text is evaluated first, and the
// number leading its result counts.
int EvalToInt(Span text) {
  if (IsNone(text)) return 0;
  if (IsNumber(text)) return AtoiSpan(text);
  return AtoiSpan(ScriptToString(text));
}

// Reads the word at pos itself. A null or used-up position gives 0 and null, so chained calls keep
// yielding 0.
const char* NextWordInt(const char* pos, const char* end, int* n) {
  const char* p = pos ? SkipBlanks(pos, end) : nullptr;
  if (!p) {
    *n = 0;
    return nullptr;
  }
  const char* t = SkipToken(p, end);
  *n = EvalToInt(SpanOf(p, t));
  return t;
}

namespace {

// Reads the cell for the existence test (which sets `found`). The items of
// a reference the page wrote are evaluated; a computed reference is data.
void TestCell(Span ref, bool computed) {
  RequestContext& c = *g_ctx;
  uint8_t echo = c.echo_mode, lookup = c.lookup_only;
  // The cell is parsed and read with both modes off, whatever the caller had set; `kind` is
  // ignored because the answer is in `found`.
  c.echo_mode = c.lookup_only = 0;
  CellParts parts;
  ParseCellParts(ref, &parts, !computed);
  int kind = 0;
  ReadCellParts(parts, &kind);
  c.echo_mode = echo;
  c.lookup_only = lookup;
}

// The existence test of a reference that is neither '&' nor '\'' led.
// Nothing computed is run: a cell form reads the cell, an environment word
// tests the environment, a positional word only probes its argument, a bare
// word is looked up among the user definitions.
void TestOtherReference(Span r, bool computed) {
  RequestContext& c = *g_ctx;
  // Cleared first, so the branches that test nothing ('?', '~' and a computed '@@') end as not
  // defined.
  c.found = 0;
  switch (r[0]) {
    case '@':
      // '@@X' names the cell that the markup X writes; computed text is not run.
      if (r.size() >= 2 && r[1] == '@') {
        if (computed) break;
        uint8_t echo = c.echo_mode;
        c.echo_mode = 0;
        std::string ref = MarkupToString(r.substr(2));
        c.echo_mode = echo;
        // The text came from markup the page wrote, so it is not treated as computed, and its
        // items are evaluated.
        TestCell(ref, false);
      } else {
        TestCell(r.substr(1), computed);
      }
      break;
    case '%':
      // '%%TEXT' writes '%TEXT': the cell is TEXT.
      TestCell(r.substr(r.size() >= 2 && r[1] == '%' ? 2 : 1), computed);
      break;
    case '$': {
      std::string name(r.substr(1));
      c.found = !name.empty() && std::getenv(name.c_str()) != nullptr;
      break;
    }
    case '.': {
      const char* start = r.data();
      Span word = SpanOf(start, SkipToken(start, SpanEnd(r)));
      uint8_t echo = c.echo_mode, lookup = c.lookup_only, test = c.test_only;
      c.echo_mode = c.lookup_only = c.test_only = 1;
      RunVerb(word);
      c.echo_mode = echo;
      c.lookup_only = lookup;
      c.test_only = test;
      break;
    }
    case '?':
    case '~':
      break;
    default: {
      // A user definition is only looked up (an empty body counts too).
      uint8_t lookup = c.lookup_only;
      // CallTag's return value is not used; the answer is what it leaves in `found`.
      c.lookup_only = 1;
      CallTag(r);
      c.lookup_only = lookup;
      break;
    }
  }
  c.condition = c.found;
}

}  // namespace

// The result is both returned and left in c.condition. A leading '{' is evaluated first, and the
// text it yields is then classified by its own first byte, with `computed` restricting what may
// still run.
bool TestDefined(Span reference) {
  RequestContext& c = *g_ctx;
  if (IsNone(reference) || reference.empty()) {
    c.condition = 0;
    return false;
  }
  const uint8_t end_tag = c.end_tag;
  // With end_tag set, CommonTail returns before the document hooks, the auxiliary libraries and
  // error 702, so probing an unknown '.' word ends quietly.
  c.end_tag = 1;
  // Declared at function scope because r points into it until the test ends.
  std::string computed_text;
  Span r = reference;
  const bool computed = r[0] == '{';
  if (computed) {
    uint8_t echo = c.echo_mode, lookup = c.lookup_only;
    c.echo_mode = c.lookup_only = 0;
    computed_text = ScriptToString(r);
    c.echo_mode = echo;
    c.lookup_only = lookup;
    r = computed_text;
  }
  if (r.empty()) {
    c.condition = 0;
  } else if (r[0] == '&' || r[0] == '\'') {
    // Variable and member references are tested under the caller's own end_tag, as evaluating a
    // name may run page text.
    c.end_tag = end_tag;
    char second = r.size() >= 2 ? r[1] : '\0';
    if (second == '{' || second == '[') {
      // The name is computed by running the text; computed text never runs.
      if (computed) {
        c.condition = 0;
      } else {
        std::string name = ScriptToString(r.substr(1));
        c.condition = IsVarSet(name);
      }
    } else if (second == '.') {
      // The push must be matched by PopRuleObject once the attribute has been looked up.
      TagState* tag = PushParentObject();
      Span value;
      c.condition = FrameAttribute(tag, r.substr(2), &value);
      PopRuleObject();
    } else if (second == '<' || second == '\'') {
      // '&<member>' and '&\'a.b\'': only probed; too short a form is not one.
      if (r.size() < 3) {
        c.condition = 0;
      } else {
        // Drops two leading bytes and the closing one: "&<ab>" has size 5 and gives "ab". Under 3
        // bytes the unsigned length would wrap, hence the check above.
        Span inner = r.substr(2, r.size() - 3);
        uint8_t test = c.test_only;
        c.test_only = 1;
        if (second == '<')
          ObjectMember(inner, true, !computed);
        else
          ReferenceValue(inner, !computed);
        c.test_only = test;
      }
    } else {
      c.condition = IsVarSet(r.substr(1));
    }
  } else {
    TestOtherReference(r, computed);
  }
  c.end_tag = end_tag;
  return c.condition != 0;
}

// True when evaluation left the argument unchanged, apart from outer blanks and one enclosing
// pair: "[a]" matches the value "a", but "[[a]]" matches only "[a]" or itself.
bool SameAsWritten(Span raw, const std::optional<std::string>& value) {
  if (!value) return false;
  raw = TrimSpan(raw);
  if (raw == Span(*value)) return true;
  // A lone '"' would be its own opening and closing mark, and the length below would wrap.
  if (raw.size() < 2) return false;
  char open = raw.front(), close = raw.back();
  bool pair = (open == '[' && close == ']') || (open == '"' && close == '"') || (open == '(' && close == ')');
  return pair && raw.substr(1, raw.size() - 2) == Span(*value);
}

// Takes the pos given to a fetcher and the end it returned, and finds the same argument start
// again; a null end means nothing was taken.
bool AsWritten(const char* pos, const char* taken_end, const std::optional<std::string>& value) {
  if (!value || !pos || !taken_end) return false;
  const char* start = NextToken(pos, taken_end);
  if (!start) return false;
  return SameAsWritten(Span(start, static_cast<size_t>(taken_end - start)), value);
}

// Peels blanks and brackets layer by layer: "{[&name]}" becomes "[&name]", then "&name", and the
// flag of "name" is tested.
bool ArgumentReadsInputVar(Span arg) {
  if (IsNone(arg)) return false;
  const char* s = arg.data();
  const char* e = SpanEnd(arg);
  for (;;) {
    while (s < e && IsBlank(*s)) ++s;
    while (e > s && IsBlank(e[-1])) --e;
    const bool pair = e - s >= 2 && ((*s == '{' && e[-1] == '}') || (*s == '[' && e[-1] == ']'));
    // The outer bytes must belong to one token: in "{a} {b}" the first brace closes early, so
    // peeling stops.
    if (!pair || SkipToken(s, e) != e) break;
    ++s;
    --e;
  }
  if (e - s < 2 || (*s != '&' && *s != '\'')) return false;
  return TestVarFlags(SpanOf(s + 1, e), kFromInput) == 1;
}
