// The pattern matchers. Both are single left-to-right walks without
// backtracking: the first alternative of a group that matches wins, and
// '*X' consumes the subject up to and including the first X. Alternatives
// are tried in a loop, and the one question that could make a walk
// re-read its pattern ("is the rest of the alternative a number?") is
// answered from one pass over the alternative, so the cost stays the
// pattern length plus the subject length per alternative tried, also for
// hostile patterns.
#include "engine/patterns.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"

namespace {

bool SameFolded(char a, char b) { return AsciiUpper(a) == AsciiUpper(b); }

bool IsNumberByte(char c) {
  return IsAsciiDigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

// atof of a span: its leading number, 0 when there is none.
double LeadingDouble(Span t) {
  if (t.empty()) return 0;
  std::string copy(t);
  return std::strtod(copy.c_str(), nullptr);
}

// End of the number run that begins the subject at s, or null when the run
// holds no digit ('-', 'e' or '.' alone are no number).
const char* SubjectNumberEnd(const char* s, const char* se) {
  const char* e = NumberEnd(s, se);
  for (const char* p = s; p < e; ++p)
    if (IsAsciiDigit(*p)) return e;
  return nullptr;
}

// A bare number in a group compares only while "x-pat-40" is set by the
// site (a value from form input does not count; an empty value does).
bool PatternNumbersOn() {
  Variable* r = FindVar("x-pat-40");
  return r && !r->placeholder && !(r->input_flags & kFromInput);
}

// For every position i of an alternative: is the rest from i a number, as
// IsNumber reads it? IsNumber accepts leading and trailing blanks around one
// run of number bytes, so only the positions from the blanks before the
// alternative's last run of number bytes can answer yes; there the answer
// follows IsNumber's steps with the ends of digit runs looked up, not
// re-scanned.
class NumericRest {
 public:
  explicit NumericRest(Span alt) : a_(alt.data()), n_(alt.size()) {
    size_t e = n_;
    while (e > 0 && IsBlank(a_[e - 1])) --e;
    if (e == 0) return;  // all blanks: never a number
    end_ = e;
    size_t b = e;  // start of the last non-blank run
    while (b > 0 && !IsBlank(a_[b - 1])) --b;
    size_t t = e;  // start of the number bytes that end that run
    while (t > b && IsNumberByte(a_[t - 1])) --t;
    run_start_ = b;
    digits_from_ = t;
    if (t == b) {
      size_t lead = b;
      while (lead > 0 && IsBlank(a_[lead - 1])) --lead;
      first_ = lead;
    } else {
      first_ = t;
    }
    possible_ = t < e;
  }

  bool At(size_t i) {
    if (!possible_ || i < first_ || i >= end_) return false;
    return From(i < run_start_ ? run_start_ : i);
  }

 private:
  // End of the digit run at k (k within [digits_from_, end_]).
  size_t DigitsEnd(size_t k) {
    if (k >= end_) return k;
    if (digit_ends_.empty()) {
      size_t count = end_ - digits_from_;
      digit_ends_.resize(count);
      uint32_t next = static_cast<uint32_t>(count);
      for (size_t k2 = count; k2-- > 0;) {
        if (!IsAsciiDigit(a_[digits_from_ + k2])) next = static_cast<uint32_t>(k2);
        digit_ends_[k2] = next;
      }
    }
    return digits_from_ + digit_ends_[k - digits_from_];
  }

  // IsNumber of the rest from j, a position of the last non-blank run that
  // holds only number bytes up to end_; after end_ come only blanks.
  bool From(size_t j) {
    const size_t n = n_;
    if (n - j == 1) return IsAsciiDigit(a_[j]);
    size_t p = j;
    if (a_[p] == '.' || a_[p] == '-') ++p;
    p = DigitsEnd(p);
    if (p == n) return true;
    if (p < end_ && a_[p] == '.') {
      if (++p == n) return true;
      p = DigitsEnd(p);
      if (p == n) return true;
    }
    if (p < end_) {
      if (a_[p] != 'e' && a_[p] != 'E') return false;
      ++p;
      if (p < end_ && (a_[p] == '-' || a_[p] == '+')) ++p;
      if (p == n) return false;
      p = DigitsEnd(p);
      if (p == n) return true;
    }
    return p >= end_;
  }

  const char* a_;
  size_t n_;
  size_t end_ = 0;        // after the last non-blank byte
  size_t run_start_ = 0;  // start of the last non-blank run
  size_t digits_from_ = 0;
  size_t first_ = 0;      // first position whose rest can be a number
  bool possible_ = false;
  std::vector<uint32_t> digit_ends_;  // built when first needed
};

// One alternative at subject position s (no ',' in it): the subject
// position after its match, or null.
const char* MatchAlternative(const char* s, const char* se, Span alt, const char* next) {
  const char* const a0 = alt.data();
  const char* a = a0;
  const char* const ae = a0 + alt.size();
  if (s == se)
    while (a < ae && *a == '*') ++a;
  if (a < ae && (*a == '>' || *a == '<')) {
    Span limit = SpanOf(a + 1, ae);
    if (!IsNumber(limit)) return nullptr;
    const char* number_end = SubjectNumberEnd(s, se);
    if (!number_end) return nullptr;
    double x = LeadingDouble(SpanOf(s, number_end));
    double n = LeadingDouble(limit);
    return (*a == '>' ? x > n : x < n) ? number_end : nullptr;
  }
  NumericRest numeric(alt);
  while (a < ae && s < se) {
    if (*a == '\\' && a + 1 < ae) {
      if (!SameFolded(*s, a[1])) return nullptr;
      ++s;
      a += 2;
    } else if (numeric.At(static_cast<size_t>(a - a0))) {
      if (!PatternNumbersOn()) return nullptr;
      const char* number_end = SubjectNumberEnd(s, se);
      if (!number_end) return nullptr;
      if (LeadingDouble(SpanOf(s, number_end)) > LeadingDouble(SpanOf(a, ae))) return nullptr;
      return number_end;
    } else if (*a == '*' && a + 1 < ae) {
      const char x = a[1];
      while (s < se && !SameFolded(*s, x)) ++s;
      if (s == se) return nullptr;
      ++s;
      a += 2;
    } else if (*a == '*') {
      if (next)
        while (s < se && !SameFolded(*s, *next)) ++s;
      else
        s = se;
      return s;
    } else {
      if (!SameFolded(*s, *a)) return nullptr;
      ++s;
      ++a;
    }
  }
  return a == ae ? s : nullptr;
}

// The alternatives of a group, split at every ',' (escaped or not), each
// tried from s; the first that matches gives the result. An alternative
// that begins with '{' is pattern text of the page or library and runs as
// markup, its output then giving alternatives of their own; output of a
// run is data (`run_braces` false) and is never run again.
const char* MatchAlternatives(const char* s, const char* se, Span group, const char* next,
                              bool run_braces) {
  const char* g = group.data();
  const char* const ge = g + group.size();
  for (;;) {
    const char* comma = FindChar(g, ge, ',');
    Span alt = SpanOf(g, comma ? comma : ge);
    const char* r;
    if (run_braces && !alt.empty() && alt[0] == '{') {
      std::string computed = MarkupToString(alt);
      r = MatchAlternatives(s, se, computed, next, false);
    } else {
      r = MatchAlternative(s, se, alt, next);
    }
    if (r) return r;
    if (!comma) return nullptr;
    g = comma + 1;
  }
}

}  // namespace

const char* MatchPatternGroup(const char* s, const char* se, Span group, const char* next) {
  if (!group.empty() && group[0] == '{') {
    std::string computed = MarkupToString(group);
    return MatchAlternatives(s, se, computed, next, false);
  }
  return MatchAlternatives(s, se, group, next, true);
}

bool MatchPattern(Span subject, Span pattern) {
  const char* s = subject.data() ? subject.data() : "";
  const char* const se = s + subject.size();
  const char* p = pattern.data();
  const char* const pe = p + pattern.size();
  while (p < pe) {
    if (*p == '[') {
      const char* close = FindCharUnescaped(p + 1, pe, ']');
      const char* group_end = close ? close : pe;
      const char* after = close ? close + 1 : pe;
      s = MatchPatternGroup(s, se, SpanOf(p + 1, group_end), after < pe ? after : nullptr);
      if (!s) return false;
      p = after;
    } else {
      if (s == se || !SameFolded(*s, *p)) return false;
      ++s;
      ++p;
    }
  }
  return s == se;
}

bool MatchWildcard(Span subject, Span pattern) {
  const bool fold = g_ctx->ignore_case != 0;
  auto same = [fold](char a, char b) { return fold ? SameFolded(a, b) : a == b; };
  size_t s = 0, p = 0;
  const size_t se = subject.size(), pe = pattern.size();
  while (s < se && p < pe) {
    char c = pattern[p];
    if (c == '\\' && p + 1 < pe) {
      if (!same(subject[s], pattern[p + 1])) return false;
      ++s;
      p += 2;
    } else if (c == '*') {
      if (p + 1 == pe) return true;
      char x = pattern[p + 1];
      while (s < se && !same(subject[s], x)) ++s;
      if (s == se) return false;
      ++s;
      p += 2;
    } else if (c == '?') {
      ++s;
      ++p;
    } else {
      if (!same(subject[s], c)) return false;
      ++s;
      ++p;
    }
  }
  return s == se && p == pe;
}
