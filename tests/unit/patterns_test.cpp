// The two pattern matchers: groups, alternatives, wildcards and numeric
// ranges of MatchPattern; the plain wildcards of MatchWildcard.
#include "engine/patterns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "runtime/scanner.h"
#include "tests/unit/engine_test_support.h"

namespace {

enum class Pat40 { kUnset, kSet, kSetEmpty, kFromInput };

void SetPat40(Pat40 state) {
  switch (state) {
    case Pat40::kUnset: break;
    case Pat40::kSet: SetVar("x-pat-40", "1"); break;
    case Pat40::kSetEmpty: SetVar("x-pat-40", ""); break;
    case Pat40::kFromInput: FormValue("x-pat-40", "1"); break;
  }
}

struct PatternCase {
  const char* subject;
  const char* pattern;
  Pat40 pat40;
  bool match;
};

TEST(MatchPattern, Table) {
  const Pat40 U = Pat40::kUnset, S = Pat40::kSet;
  const PatternCase cases[] = {
      // Literals fold case; the whole subject and pattern must be used.
      {"Table", "table", U, true},
      {"tablex", "table", U, false},
      {"tab", "table", U, false},
      {"", "", U, true},
      {"a", "", U, false},
      // The first matching alternative wins; no backtracking into the next.
      {"Table", "tab[le,les]", U, true},
      {"tables", "tab[le,les]", U, false},
      {"tables", "tab[les,le]", U, true},
      {"td", "[td,th]", U, true},
      {"TH", "[td,th]", U, true},
      {"tr", "[td,th]", U, false},
      {"ab", "a[]b", U, true},
      {"a", "a[x,]", U, true},
      // Strict numeric comparisons; the subject's number is consumed.
      {"h3", "h[<4]", U, true},
      {"h5", "h[<4]", U, false},
      {"h4", "h[<4]", U, false},
      {"h5", "h[>4]", U, true},
      {"h4", "h[>4]", U, false},
      {"h-2", "h[<4]", U, true},
      {"h2.5x", "h[>2.4]x", U, true},
      {"h12", "h[>4]", U, true},
      {"h5", "h[>4x]", U, false},   // the rest after '>' must be a number
      {"h5", "h[>]", U, false},
      // A number run without a digit is no number.
      {"h-", "h[<4]", U, false},
      {"he", "h[<4]", U, false},
      {"h.", "h[>-1]", U, false},
      {"h", "h[<4]", U, false},
      {"h-", "h[3]", S, false},
      // A bare number needs "x-pat-40", then means "not greater than".
      {"h3", "h[3]", U, false},
      {"h3", "h[3]", S, true},
      {"h2", "h[3]", S, true},
      {"h4", "h[3]", S, false},
      {"h3", "h[3]", Pat40::kSetEmpty, true},
      {"h3", "h[3]", Pat40::kFromInput, false},
      {"h3", "[h3]", S, true},
      {"h3", "[h3]", U, false},
      {"h2x", "h[3]x", S, true},
      // Wildcards in a group.
      {"image", "im[*e]", U, true},
      {"imagex", "im[*e]x", U, true},
      {"imag", "im[*e]", U, false},
      {"abc", "[*]", U, true},
      {"", "[*]", U, true},
      {"", "[**]", U, true},
      {"", "[*x]", U, false},
      {"abcxd", "[a*]xd", U, true},
      {"abxcx", "[a*]x", U, false},  // the trailing '*' stops before the first 'x'
      {"ab", "[a*]", U, true},
      // Backslashes: a quoted byte in a group; a last one is a literal.
      {"a]", "a[\\]]", U, true},
      {"a,", "a[\\,]", U, false},  // alternatives split at every ','
      {"a\\", "[a\\,b]", U, true},
      {"b", "[a\\,b]", U, true},
      {"a\\", "a[\\", U, true},
      {"x\\", "x\\", U, true},
      // An unclosed group runs to the pattern's end and uses it up.
      {"ab", "a[b", U, true},
      {"abc", "a[b", U, false},
  };
  for (const PatternCase& c : cases) {
    TestRequest req;
    SetPat40(c.pat40);
    EXPECT_EQ(MatchPattern(c.subject, c.pattern), c.match)
        << "'" << c.subject << "' against '" << c.pattern << "' (x-pat-40 " << int(c.pat40) << ")";
  }
}

TEST(MatchPattern, ComputedGroupOutputIsData) {
  TestRequest req;
  SetVar("names", "td,{setgf. 5}x,th");
  // The group runs as markup; its output gives the alternatives.
  EXPECT_TRUE(MatchPattern("th", "[{&names}]"));
  EXPECT_TRUE(MatchPattern("TD", "[{&names}]"));
  // An alternative of the output that begins with '{' is compared, not run.
  EXPECT_TRUE(MatchPattern("{SETGF. 5}X", "[{&names}]"));
  EXPECT_FALSE(MatchPattern("tr", "[{&names}]"));
  EXPECT_EQ(req.ctx->request_flags, 0u);
  // An alternative of the pattern itself that begins with '{' runs too.
  EXPECT_TRUE(MatchPattern("th", "[x,{&names}]"));
  EXPECT_TRUE(MatchPattern("x", "[x,{&names}]"));
}

TEST(MatchPattern, ComputedGroupRunsOnEveryAttempt) {
  TestRequest req;
  SetVar("n", "0");
  EXPECT_FALSE(MatchPattern("a", "[{&n = &n + 1}b]"));
  EXPECT_FALSE(MatchPattern("a", "[{&n = &n + 1}b]"));
  EXPECT_EQ(std::string(GetVar("n")), "2");
}

struct WildcardCase {
  const char* subject;
  const char* pattern;
  bool ignore_case;
  bool match;
};

TEST(MatchWildcard, Table) {
  const WildcardCase cases[] = {
      {"report.txt", "*.txt", false, true},
      {"a.b.txt", "*.txt", false, false},  // '*' stops at the first '.'
      {"abc", "a?c", false, true},
      {"ac", "a?c", false, false},
      {"abc", "abc*", false, false},  // a final '*' needs a subject byte left
      {"abcd", "abc*", false, true},
      {"", "*", false, false},
      {"", "", false, true},
      {"ABC", "abc", false, false},
      {"ABC", "abc", true, true},
      {"ABC.TXT", "*.txt", true, true},
      {"a*", "a\\*", false, true},
      {"ab", "a\\*", false, false},
      {"a\\", "a\\", false, true},  // a last backslash is a literal
      {"a?", "a\\?", false, true},
      {"aX", "a\\x", true, true},
      {"abc", "ab", false, false},
      {"ab", "abc", false, false},
  };
  for (const WildcardCase& c : cases) {
    TestRequest req;
    req.ctx->ignore_case = c.ignore_case;
    EXPECT_EQ(MatchWildcard(c.subject, c.pattern), c.match)
        << "'" << c.subject << "' against '" << c.pattern << "'";
  }
}

// The matcher's steps written the short way, re-testing "is the rest a
// number" at every byte; the real matcher answers that from one pass and must
// agree with it everywhere.
const char* PlainAlternative(const char* s, const char* se, const std::string& alt, char next) {
  size_t a = 0;
  if (s == se)
    while (a < alt.size() && alt[a] == '*') ++a;
  auto fold = [](char c) { return AsciiUpper(c); };
  auto number_end = [&](const char* p) -> const char* {
    const char* e = NumberEnd(p, se);
    for (const char* q = p; q < e; ++q)
      if (IsAsciiDigit(*q)) return e;
    return nullptr;
  };
  auto atof_of = [](Span t) { return std::atof(std::string(t).c_str()); };
  if (a < alt.size() && (alt[a] == '>' || alt[a] == '<')) {
    std::string limit = alt.substr(a + 1);
    if (!IsNumber(limit)) return nullptr;
    const char* e = number_end(s);
    if (!e) return nullptr;
    double x = atof_of(SpanOf(s, e)), n = atof_of(limit);
    return (alt[a] == '>' ? x > n : x < n) ? e : nullptr;
  }
  while (a < alt.size() && s < se) {
    if (alt[a] == '\\' && a + 1 < alt.size()) {
      if (fold(*s) != fold(alt[a + 1])) return nullptr;
      ++s, a += 2;
    } else if (IsNumber(Span(alt).substr(a))) {
      if (!IsVarSet("x-pat-40")) return nullptr;
      const char* e = number_end(s);
      if (!e || atof_of(SpanOf(s, e)) > atof_of(Span(alt).substr(a))) return nullptr;
      return e;
    } else if (alt[a] == '*' && a + 1 < alt.size()) {
      while (s < se && fold(*s) != fold(alt[a + 1])) ++s;
      if (s == se) return nullptr;
      ++s, a += 2;
    } else if (alt[a] == '*') {
      while (s < se && (next == 0 || fold(*s) != fold(next))) ++s;
      return s;
    } else {
      if (fold(*s) != fold(alt[a])) return nullptr;
      ++s, ++a;
    }
  }
  return a == alt.size() ? s : nullptr;
}

TEST(MatchPattern, AgreesWithThePlainWalkOnEveryShortAlternative) {
  TestRequest req;
  SetVar("x-pat-40", "1");
  const std::string alphabet = "15.-e a*\\";
  const std::vector<std::string> subjects = {"", "1", "5", "15", "a5", "-1", "1e1", "e", ".5",
                                             "a", "aa1", "5a", " 1", "1 "};
  std::vector<std::string> alts = {""};
  size_t begin = 0;
  for (int len = 1; len <= 5; ++len) {
    size_t end = alts.size();
    for (size_t i = begin; i < end; ++i)
      for (char c : alphabet) alts.push_back(alts[i] + c);
    begin = end;
  }
  for (const std::string& base : alts)
    for (const std::string& alt : {base, ">" + base, "<" + base})
      for (const std::string& subject : subjects)
        for (const char* next : {"", "a"}) {
          const char* s = subject.data();
          const char* se = s + subject.size();
          const char* want = PlainAlternative(s, se, alt, *next);
          const char* got = MatchPatternGroup(s, se, alt, *next ? next : nullptr);
          ASSERT_EQ(got ? got - s : -1, want ? want - s : -1)
              << "'" << subject << "' against group '" << alt << "', next '" << next << "'";
        }
}

}  // namespace
