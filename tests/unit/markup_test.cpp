// The markup runner on small pages: plain text, brace statements, "<vell"
// tags, block tags, end tags, verbatim areas, and where a run stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(Markup, TextStatementsAndTags) {
  ExpectPages({
      {"plain text only", "plain text only"},
      {"a{\"x\"}b", "axb"},
      {"a{}b{ }c", "abc"},
      {"<b>bold</b> <i>1 < 2</i>", "<b>bold</b> <i>1 < 2</i>"},
      {"x <vell \"y\"> z", "x y z"},
      {"x <VELL \"y\"> z", "x y z"},
      {"x <vell\t\"y\"> z", "x y z"},
      {"x}y", "x}y"},
      // A '<' starts a tag only with at least 7 bytes left.
      {"a<vell>", "a<vell>"},
      {"<vellx", "<vellx"},
      // '<vell>' .. '</vell>' runs the text between as one statement,
      // to the end of the markup when the close tag is missing.
      {"<vell>\"x\"</vell>rest", "xrest"},
      {"a<vell>\"b\" \"c\"", "abc"},
      // A name that is only a suffix byte is empty as well.
      {"<vell:>\"x\"</vell>rest", "xrest"},
      {"<vell! \"y\">\"x\"</vell>rest", "xrest"},
      {"{: <b>x</b>}", "{<b>x</b>}"},
      {"{:: x}", "{: x}"},
  });
  // '{:}' is the positional verb ':', not the literal form.
  EXPECT_NE(PageResult("{:}"), "{}");
}

TEST(Markup, UnclosedFormsEndTheRequest) {
  ExpectPages({
      {"a{\"b\"", "error 11"},
      {"{xmp}a{b", "error 11"},  // braces are matched even while verbatim
      {"<vell \"x\"", "error 10"},
  });
}

TEST(Markup, TolerantScanningCopiesAnUnclosedTagAsText) {
  TestRequest req;
  req.ctx->tolerant_scan = 1;
  EXPECT_EQ(RunPageText("a<vell \"x\" b"), "a<vell \"x\" b");
  EXPECT_EQ(Span(GetVar("x-missing-ends")), "1");
}

TEST(Markup, VerbatimAreas) {
  ExpectPages({
      {"A {xmp}{y} <vell z>{/xmp} B", "A {y} <vell z> B"},
      {"{xmp}{xmp}q{/xmp}{/xmp}", "{xmp}q{/xmp}"},
      {"{xmp}a{\"b\"}", "a{\"b\"}"},
      {"{/xmp}", "error 702"},  // outside a verbatim area it is the statement '/xmp'
  });
}

// An unclosed "{xmp}" leaves all later markup of the request verbatim: a
// later run is written whole, its "{/xmp}" included.
TEST(Markup, VerbatimDepthOutlivesTheRun) {
  TestRequest req;
  EXPECT_EQ(RunPageText("{xmp}a"), "a");
  EXPECT_EQ(RunPageText("{\"b\"}{/xmp}{\"c\"}"), "{\"b\"}{/xmp}{\"c\"}");
  EXPECT_EQ(req.ctx->out.literal_depth, 1);
}

TEST(Markup, CaseBlocks) {
  ExpectPages({
      // Unset "case" means "main"; the comparison ignores case; the end tag's
      // statement '/case' ends quietly.
      {"<vellcase: MAIN>A</vellcase>B", "AB"},
      {"<vellcase: other>A</vellcase>B", "B"},
      {"<vellcase \"main\">A</vellcase>B", "AB"},
      {"<vellcase>A</vellcase>B", "AB"},
      {"<vellcase >A</vellcase>B", "B"},  // "" is compared and differs
      {"<vellcase main>A</vellcase>B", "error 702"},  // the argument runs as a statement
      {"<vellcase:MAIN>A</vellcase>B", "error 702"},  // one word, run as a statement
      {"<vellCase \"x\">A</vellCase>B", "error 702"}, // block names are exact
  });
}

TEST(Markup, CaseComparesWithTheSelectedCase) {
  TestRequest req;
  SetVar("case", "Shop");
  EXPECT_EQ(RunPageText("<vellcase: shop>A</vellcase><vellcase: main>M</vellcase>B"), "AB");
  EXPECT_EQ(req.ctx->ignore_case, 0);
}

TEST(Markup, WhenAndWhelseBlocks) {
  ExpectPages({
      {"<vellwhen 1 == 2>A</vellwhen><vellwhelse>B</vellwhelse>", "B"},
      {"<vellwhen 1 == 1>A</vellwhen><vellwhelse>B</vellwhelse>", "A"},
      {"<vellwhen 1 == 2>A<vellwhen 1 == 1>B</vellwhen>C</vellwhen>D", "D"},
      {"<vellwhen>A</vellwhen>", "A"},
      {"<vellwhen >A</vellwhen>", "A"},
  });
}

TEST(Markup, WhenSetsXWhic) {
  struct Case {
    const char* page;
    bool x_whic;
    uint8_t condition;
  };
  const Case cases[] = {
      {"<vellwhen 1 == 2>A</vellwhen>", false, 0},
      {"<vellwhen 1 == 1>A</vellwhen>", true, 1},
      {"<vellwhen>A</vellwhen>", true, 1},
  };
  for (const Case& c : cases) {
    TestRequest req;
    SetVar("x-whic", "old");
    RunPageText(c.page);
    EXPECT_EQ(IsVarSet("x-whic"), c.x_whic) << c.page;
    EXPECT_EQ(req.ctx->condition, c.condition) << c.page;
  }
  // Only blanks after the name: nothing is evaluated or set.
  TestRequest req;
  SetVar("x-whic", "old");
  req.ctx->condition = 0;
  EXPECT_EQ(RunPageText("<vellwhen >A</vellwhen>"), "A");
  EXPECT_EQ(Span(GetVar("x-whic")), "old");
}

TEST(Markup, OtherBlockNamesRunAsStatements) {
  TestRequest req;
  req.ctx->site.x_mode = 1;
  EXPECT_EQ(RunPageText("a<vellxext>b"), "a.xb");
}

TEST(Markup, EndTagsRunQuietly) {
  ExpectPages({
      {"</vellfoo>x", "x"},
      {"</vell>x", "x"},
      {"</vell /case>x", "x"},
  });
  TestRequest req;
  DefinitionTables definitions;
  EXPECT_EQ(RunPageText("{define! /box \"[end]\"}</vellbox>x"), "[end]x");
  EXPECT_EQ(req.ctx->end_tag, 0);
}

TEST(Markup, PendingCountersStopTheRun) {
  struct Case {
    const char* page;
    const char* written;
    int return_count, break_count;
  };
  const Case cases[] = {
      {"a{1 + ex}b{\"c\"}", "abc", 0, 0},  // a return of 1 ends only its statement
      {"a{exit}b", "a", 30000, 0},
      {"a{ex. 2}b", "a", 2, 0},
      {"a{ex. 1}b", "ab", 0, 0},
      {"a{ex.}b", "ab", 0, 0},
      {"a{break}b", "a", -1, 0},
      {"a{cx}b", "a", 0, 1},
      {"a{cx. 3}b", "a", 0, 3},
      {"a{cx} {cx}b", "a", 0, 1},
      {"a{continue}b", "a", 0, -1},
  };
  for (const Case& c : cases) {
    TestRequest req;
    EXPECT_EQ(RunPageText(c.page), c.written) << c.page;
    EXPECT_EQ(req.ctx->return_count, c.return_count) << c.page;
    EXPECT_EQ(req.ctx->break_count, c.break_count) << c.page;
  }
}

TEST(Markup, PageRunResumesAfterASingleLevelReturn) {
  TestRequest req;
  EXPECT_EQ(RunPageText("a{ex}b{ex}c"), "abc");
  EXPECT_EQ(req.ctx->return_count, 0);
  EXPECT_EQ(RunPageText("a{exit}b"), "a");
  EXPECT_EQ(req.ctx->return_count, 30000);
  // A single level pending when the page starts stops that run at once and
  // is used up there, like one raised inside it.
  TestRequest again;
  again.ctx->return_count = 1;
  EXPECT_EQ(RunPageText("abc"), "");
  EXPECT_EQ(again.ctx->return_count, 0);
}

// A statement does not use up a loop break: it stays pending for the loop
// (or, at page level, ends the page) and the clause still flushes.
TEST(Markup, ABreakSurvivesTheStatementsAroundIt) {
  TestRequest req;
  EXPECT_EQ(RunPageText("{\"a\" {{cx}} \"b\"}c"), "ab");
  EXPECT_EQ(req.ctx->break_count, 1);
}

TEST(Markup, RunMarkupReportsWhereAReturnStopped) {
  TestRequest req;
  Span text = KeepText("a{ex}bc");
  const char* r = RunMarkup(text);
  EXPECT_EQ(r, text.data() + 5);
  EXPECT_EQ(req.ctx->return_count, 1);
  // With a return pending nothing runs.
  std::string before = PageSoFar();
  RunMarkup(KeepText("xyz"));
  EXPECT_EQ(PageSoFar(), before);
}

}  // namespace
