// The statement evaluator and the operators on small pages: clauses,
// keywords, conditions, arithmetic, comparisons, assignments, and the
// operand stack they work on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/operands.h"
#include "engine/statement.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"

namespace {

struct PageCase {
  const char* page;
  const char* result;  // the text written, or "error N"
};

void ExpectPages(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) EXPECT_EQ(PageResult(c.page), c.result) << c.page;
}

// Whether a condition is true, as the page sees it.
std::string Truth(const char* condition) {
  return PageResult(std::string("{") + condition + " then \"T\"; else \"F\"}");
}

TEST(Statement, OperandsAndClauses) {
  ExpectPages({
      {"{\"a\" \"b\"}", "ab"},
      {"{\"a\"; \"b\"}", "ab"},
      {"{; \"a\"}", ""},
      {"{\"a\" brk \"b\"}", "a"},
      {"{\"x\" hide \"y\"}", "y"},
      {"{\"a\" [<{\"b\"}>] 7}", "a<b>7"},
      // Keywords and operators are whole tokens.
      {"{a;b}", "error 702"},
      {"{&x=5}", ""},
  });
}

TEST(Statement, ThenElseAndOr) {
  ExpectPages({
      {"{\"1\" == \"1\" then \"T\"}", "T"},
      {"{\"1\" == \"2\" then \"T\"}", ""},
      {"{\"1\" == \"1\" then \"A\"; else \"B\"}", "A"},
      {"{\"1\" == \"2\" then \"A\"; else \"B\"}", "B"},
      // The else clause end silences the operand before it.
      {"{\"1\" == \"1\" then \"A\" else \"B\"}", ""},
      {"{\"1\" == \"2\" then \"A\" else \"B\"}", "B"},
      {"{\"1\" == \"2\" and \"1\" == \"1\" then \"A\"}", ""},
      {"{\"1\" == \"1\" and \"1\" == \"1\" then \"A\"}", "A"},
      {"{\"1\" == \"1\" or \"2\" == \"3\" then \"A\"}", "A"},
      {"{\"1\" == \"2\" or \"2\" == \"2\" then \"A\"}", "A"},
  });
}

TEST(Statement, ThenAndElseLeaveTheCondition) {
  struct Case {
    const char* page;
    uint8_t condition;
  };
  const Case cases[] = {
      {"{\"1\" == \"1\" then \"A\"}", 1},
      {"{\"1\" == \"2\" then \"A\"}", 0},
      {"{\"1\" == \"1\" then \"A\"; else \"B\"}", 1},
      {"{\"1\" == \"2\" then \"A\"; else \"B\"}", 0},
      {"{\"1\" == \"2\" then \"A\" else \"B\"}", 0},
  };
  for (const Case& c : cases) {
    TestRequest req;
    RunPageText(c.page);
    EXPECT_EQ(req.ctx->condition, c.condition) << c.page;
  }
}

TEST(Statement, MarksAndConditionKeywords) {
  struct Case {
    const char* condition;
    const char* truth;
  };
  const Case cases[] = {
      {"\"1\" == \"1\" not", "F"}, {"\"1\" == \"2\" not", "T"}, {"not", "F"},
      {"\"x\" fail", "F"},         {"\"x\" ok", "T"},           {"fail", "F"},
      {"fail ok", "T"},
  };
  for (const Case& c : cases) EXPECT_EQ(Truth(c.condition), c.truth) << c.condition;
}

TEST(Statement, IcAndReicUseTheKeptConditions) {
  TestRequest req;
  req.ctx->condition = 0;
  EXPECT_EQ(RunPageText("{\"x\" ic then \"T\"; else \"F\"}"), "F");
  req.ctx->condition = 1;
  EXPECT_EQ(RunPageText("{\"x\" ic then \"T\"; else \"F\"}"), "T");
  req.ctx->saved_condition = 1;
  EXPECT_EQ(RunPageText("{fail \"x\" reic then \"T\"; else \"F\"}"), "T");
  req.ctx->saved_condition = 0;
  EXPECT_EQ(RunPageText("{reic then \"T\"; else \"F\"}"), "F");
}

TEST(Statement, ArithmeticGoesLeftToRight) {
  ExpectPages({
      {"{1 + 2 * 3}", "9"},
      {"{7 / 2}|{1 / 3}|{1 / 0}|{0 - 5}|{2 * -1.5}", "3.5|0.3333333333333333|inf|-5|-3"},
      {"{1 + 2 == 3}", ""},
      {"{1 + 2 3}", "33"},
      {"{nocase + 1}", "1"},  // a word that writes nothing counts 0
  });
}

// Each operand is evaluated once: a value is converted as a number and is
// never run again, so form text in a variable cannot become code.
TEST(Statement, ArithmeticNeverRunsAValueAgain) {
  ExpectPages({
      {"{&v = \"abc\"}{1 + &v}", "1"},
      {"{&v = \"abc\"}{&v + 1}", "1"},
      {"{&v = \"7\"}{&v * 2}", "14"},
      {"{&v = \"exit\"}{1 + &v}z", "1z"},
      {"{1 / 0 + 1}", "inf"},
      {"{1 / 0 == 1}", ""},
  });
}

TEST(Statement, Comparisons) {
  struct Case {
    const char* condition;
    const char* truth;
  };
  const Case cases[] = {
      {"10 > 9", "T"},
      {"10 > \"9a\"", "F"},  // text: '10' sorts before '9a'
      {"\"abc\" == \"ABC\"", "F"},
      {"nocase \"abc\" == \"ABC\"", "T"},
      {"nocase \"abc\" == \"ABC\"; \"abc\" == \"ABC\"", "F"},  // nocase is one-shot
      {"\"abc\" &= \"ABC\"", "T"},
      {"\"abc\" != \"abd\"", "T"},
      {"\"b\" > \"a\"", "T"},
      {"\"a\" < \"b\"", "T"},
      {"2 >= 2", "T"},
      {"3 <= 2", "F"},
      {"\"Hi\" == \"EE-xiojq\"", "T"},  // an "EE-" right side is decoded first
      {"\"EE-x\" == \"EE-x\"", "T"},    // four bytes are no "EE-" value
      {"\"report.txt\" pat= \"*.txt\"", "T"},
      {"\"a.b.txt\" pat= \"*.txt\"", "F"},
      {"nocase \"ABC.TXT\" pat= \"*.txt\"", "T"},
  };
  for (const Case& c : cases) EXPECT_EQ(Truth(c.condition), c.truth) << c.condition;
}

TEST(Statement, ComparisonsClearTheCaseFlags) {
  TestRequest req;
  RunPageText("{nocase \"a\" == \"A\"}");
  EXPECT_EQ(req.ctx->nocase, 0);
  EXPECT_EQ(req.ctx->ignore_case, 0);
}

TEST(Statement, Assignments) {
  ExpectPages({
      {"{&x = 5}[{&x}]", "[5]"},
      {"{&a = &b = 5}{&a}{&b}", "55"},
      {"{&x = 3 + 4}{&x}", "7"},
      {"{&x = \"a\" \"b\"}{&x}", "ab"},
      {"{'x = \"q\"}{&x}", "q"},
      {"{&{\"y\"} = \"z\"}{&y}", "z"},
  });
}

TEST(Statement, AssignmentConditions) {
  TestRequest req;
  RunPageText("{&x = 5}");
  EXPECT_EQ(req.ctx->condition, 1);
  RunPageText("{&x = \"\"}");
  EXPECT_EQ(req.ctx->condition, 0);
  RunPageText("{&x p= 5}");
  EXPECT_EQ(req.ctx->condition, 0);  // "p=" leaves the flag alone
  EXPECT_EQ(Span(GetVar("x")), "5");
  // The comparison's text is its left operand as written; the assignment
  // sets the flag last.
  req.ctx->condition = 0;
  EXPECT_EQ(RunPageText("{&x = 1 == 2}{&x}"), "1");
}

TEST(Statement, AssigningToAPlainWordIsError58) {
  TestRequest req;
  ErrorRun run = CatchError([] { RunPage(KeepText("{x = 5}")); });
  EXPECT_EQ(run.code, 58);
  // The target text goes to "err_extra", which the log row carries.
  EXPECT_NE(run.output.find("\tx\t"), std::string::npos) << run.output;
}

TEST(Statement, EnvironmentTargetsUseSetenvRules) {
  TestRequest req;
  unsetenv("VELL_T1");
  unsetenv("VELL_T2");
  RunPageText("{$VELL_T1 = \"one\"}{$VELL_T2=x = \"two\"}");
  ASSERT_NE(std::getenv("VELL_T1"), nullptr);
  EXPECT_STREQ(std::getenv("VELL_T1"), "one");
  EXPECT_EQ(std::getenv("VELL_T2"), nullptr);  // a name with '=' sets nothing
  unsetenv("VELL_T1");
}

TEST(Statement, OperandStackHolds199Operands) {
  auto page = [](int n) {
    std::string p = "{";
    for (int i = 0; i < n; ++i) p += "\"a\" ";
    return p + "}";
  };
  EXPECT_EQ(PageResult(page(199)), std::string(199, 'a'));
  EXPECT_EQ(PageResult(page(200)), "error 62");
}

// A statement that stops with a return pending leaves no entries behind, so
// the stack does not creep however often it happens.
TEST(Statement, AReturnLeavesTheStackClean) {
  TestRequest req;
  std::string page;
  for (int i = 0; i < 300; ++i) page += "{1 + ex}";
  EXPECT_EQ(RunPageText(page + "done"), "done");
  EXPECT_EQ(req.ctx->interp.operand_top, 0);
  EXPECT_EQ(req.ctx->interp.operand_base, 0);
}

TEST(Statement, RunStatementResults) {
  TestRequest req;
  Span blanks = KeepText("  \t ");
  EXPECT_EQ(RunStatement(blanks), nullptr);
  Span text = KeepText("\"a\"");
  EXPECT_EQ(RunStatement(text), SpanEnd(text));
  req.ctx->out.literal_depth = 1;
  RunStatement(KeepText("\"b\" {c}"));
  req.ctx->out.literal_depth = 0;
  EXPECT_EQ(PageSoFar(), "a\"b\" {c}");
}

TEST(Statement, RunStatementTextTellsWhetherTheWordWasServed) {
  TestRequest req;
  EXPECT_TRUE(RunStatementText("nocase"));
  req.ctx->lookup_only = 1;
  EXPECT_FALSE(RunStatementText("no-such-word"));
}

TEST(Statement, ScanSpanIsSetOnceAndRestored) {
  TestRequest req;
  Span text = KeepText("\"a\" \"b\"");
  RunStatement(text);
  EXPECT_EQ(req.ctx->interp.scan_start, nullptr);
  EXPECT_EQ(req.ctx->interp.scan_pos, text.data());
}

TEST(TokenEnd, OperandTokens) {
  struct Case {
    const char* text;
    const char* token;
  };
  const Case cases[] = {
      {"x. a b", "x. a"},
      {"x.. a b c", "x.. a b"},
      {"w: a; b", "w: a"},
      {"w! a {b; c} d; e", "w! a {b; c} d"},
      {"w! a } b", "w! a "},
      {"w:: a; b", "w:: a; b"},
      {"w!: a; b", "w!: a; b"},
      {"define! n body; more", "define! n body; more"},
      {"classify: n body; more", "classify: n body; more"},
      {"... x", "..."},
      {"&x=5 y", "&x=5"},
      {"a;b c", "a;b"},
      {"[a b] c", "[a b]"},
  };
  for (const Case& c : cases) {
    const char* p = c.text;
    const char* end = p + std::strlen(p);
    EXPECT_EQ(std::string(p, TokenEnd(p, end)), c.token) << c.text;
  }
}

TEST(TokenEnd, SkipToThenElse) {
  struct Case {
    const char* text;
    const char* rest;
  };
  const Case cases[] = {
      {"a b then c", "then c"},
      {"a [b else] else c", "else c"},
      {"a; b", " b"},
      {"a b", ""},
      {"athen b", ""},
  };
  for (const Case& c : cases) {
    const char* p = c.text;
    const char* end = p + std::strlen(p);
    EXPECT_EQ(std::string(SkipToThenElse(p, end), end), c.rest) << c.text;
  }
}

}  // namespace
