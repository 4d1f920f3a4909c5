// The list verbs' one-shot flags and the pair walker's loop rules: what the
// raw mode, the evaluate flag and the case flags are before, during and
// after a verb, and the nested walks of buttons.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/engine_test_support.h"

namespace {

std::string Value(const char* name) {
  Span v = GetVar(name);
  return IsNone(v) ? "-" : std::string(v);
}

}  // namespace

TEST(ListVerbs, EachwordInRawModeStoresTokensAsTheyStand) {
  struct Case {
    uint8_t raw;
    const char* out;
  };
  const Case cases[] = {
      {0, "<A><a>"},  // decoded and trimmed like a form value
      {1, "<HH:@@41><[ a ]>"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->raw_mode = c.raw;
    req.ctx->evaluate = 1;
    EXPECT_EQ(RunPageText("{eachword! \"HH:@@41 [ a ]\" {\"<\" &word \">\"}}"), c.out) << int(c.raw);
    EXPECT_EQ(req.ctx->raw_mode, 0);
    EXPECT_EQ(req.ctx->evaluate, 0);
  }
}

TEST(ListVerbs, EachpairReadsValuesByTheRawModeItFound) {
  struct Case {
    uint8_t raw;
    const char* value;
  };
  const Case cases[] = {{0, "A"}, {1, "HH:@@41"}};
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->raw_mode = c.raw;
    // The query itself is evaluated without the raw mode.
    SetVar("q", "v=HH:@@41");
    RunPageText("{eachpair! &q {&seen = &i_value}}");
    EXPECT_EQ(Value("seen"), c.value) << int(c.raw);
    EXPECT_EQ(req.ctx->raw_mode, 0);
  }
}

TEST(ListVerbs, ButtonWalksArePartOfTheWalk) {
  struct Case {
    const char* page;
    const char* out;
  };
  // "..buy" expands the query held in ".$buy" inside the walk; the button
  // pair itself comes after the pairs it expanded.
  const Case cases[] = {
      {"{eachpair! \"..buy=x&s=4&t=5\" {&i_name}}", "pqr..buyst"},
      // A break in the expanded pairs ends the whole walk, and only it.
      {"{times! 2 {eachpair! \"..buy=x&s=4&t=5\" {&i_name; when! {&i_name == \"q\"} cx}; \"o\"}}", "pqopqo"},
      {"{times! 2 {eachpair! \"..buy=x&s=4&t=5\" {&i_name; when! {&i_name == \"q\"} break}; \"o\"}}", "pqopqo"},
      {"{times! 2 {eachpair! \"..buy=x&s=4&t=5\" {&i_name; when! {&i_name == \"q\"} cx. 2}; \"o\"}}", "pq"},
      {"{eachpair! \"..buy=x&s=4&t=5\" {when! {&i_name == \"q\"} continue; &i_name}}", "pr..buyst"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    SetVar(".$buy", "p=1&q=2&r=3");
    EXPECT_EQ(RunPageText(c.page), c.out) << c.page;
    EXPECT_EQ(req.ctx->break_count, 0) << c.page;
    EXPECT_EQ(req.ctx->return_count, 0) << c.page;
  }
}

TEST(ListVerbs, QsortGivesIgnoreCaseBackOnlyAfterNocase) {
  struct Case {
    uint8_t ignore_case, nocase;
    const char* out;
    uint8_t ignore_after;
  };
  const Case cases[] = {
      {0, 0, "\"Z\" \"a\" \"b\" ", 0},
      {1, 0, "\"Z\" \"a\" \"b\" ", 0},  // without nocase the sort is by bytes
      {0, 1, "\"a\" \"b\" \"Z\" ", 0},
      {1, 1, "\"a\" \"b\" \"Z\" ", 1},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->ignore_case = c.ignore_case;
    req.ctx->nocase = c.nocase;
    EXPECT_EQ(RunPageText("{qsort: b a Z}"), c.out);
    EXPECT_EQ(req.ctx->ignore_case, c.ignore_after);
    EXPECT_EQ(req.ctx->nocase, 0);
  }
}

TEST(ListVerbs, ListnextComparesUnderTheIgnoreCaseItFound) {
  TestRequest req;
  req.ctx->ignore_case = 1;
  EXPECT_EQ(RunPageText("{listnext: B a b c}"), "c");
  EXPECT_EQ(req.ctx->ignore_case, 0);
  EXPECT_EQ(RunPageText("[{listnext: B a b c}]"), "[]");
}
