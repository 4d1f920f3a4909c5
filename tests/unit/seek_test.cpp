// The seek verbs and the text cursor, run from small pages over a marked-up
// text held in a table variable ("d.lcl").
#include <gtest/gtest.h>

#include "runtime/cells.h"
#include "runtime/context.h"
#include "runtime/file_objects.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/test_support.h"

namespace {

struct PageRequest : TestRequest {
  DefinitionTables defs;
  std::string Run(const std::string& page) { return RunPageText(page); }
};

// Prints the condition flag after a verb.
const char* const kCond = "; then \"+\"; else \"-\"}";

struct Case {
  const char* text;  // the value of "d", the table d.lcl
  std::string page;
  const char* output;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    PageRequest req;
    SetVar("d", c.text);
    EXPECT_EQ(req.Run(c.page), c.output) << c.page;
  }
}

const char* const kDoc = "<p>Hi <br> there <b class=\"x\">bold</b> and <b>two</b> end</p>";

TEST(SeekTest, TagSearches) {
  RunCases({
      // A b tag with or without attributes, never a br tag.
      {kDoc, std::string("{seek: d.lcl [<b>] t") + kCond + "{&seek-tag}|{&seek-body}", "+<b class=\"x\">|b class=\"x\""},
      {kDoc, "{seek: d.lcl [<b/>] t}{&seek-tag}", "<b class=\"x\">"},
      {kDoc, "{seek: d.lcl [<br>] t}{&seek-tag}", "<br>"},
      // '+' goes on after the previous find; without it the first is found again.
      {kDoc, "{seek: d.lcl [<b>] t}{seek: d.lcl [<b>] t+}{&seek-tag}", "<b>"},
      {kDoc, "{seek: d.lcl [<b>] t}{seek: d.lcl [<b>] t}{&seek-tag}", "<b class=\"x\">"},
      {kDoc, "{seek: d.lcl [<b>] t}{seek: d.lcl [<b>] t+}{seek: d.lcl [<b>] t." + std::string(kCond) + "{&seek-tag}",
       "+<b>"},
      // The whole element, or with 'a' its content, which seekput replaces.
      {kDoc, "{seek: d.lcl [<b>] t/}{&seek-area}|{&seek-term}|{seekput: d.lcl <i>x</i>}{@d.lcl}",
       "bold|</b>|<p>Hi <br> there <i>x</i> and <b>two</b> end</p>"},
      {kDoc, "{seek: d.lcl [<b>] t/a}{seekput: d.lcl BOLD}{@d.lcl}",
       "<p>Hi <br> there <b class=\"x\">BOLD</b> and <b>two</b> end</p>"},
      {"<div><div>in</div>out</div>tail", "{seek: d.lcl [<div>] t/}{&seek-area}|{seekput: d.lcl {\"\"}}{@d.lcl}",
       "<div>in</div>out|tail"},
      // A missing close tag: the area runs to the text's end, no term.
      {"<ul><li>a", "{seek: d.lcl [<ul>] t/}{&seek-area}|{&seek-term}|", "<li>a||"},
      // A failed search keeps the area and unsets the variables of its kind.
      {kDoc, "{seek: d.lcl [<b>] t}{seek: d.lcl [<i>] t" + std::string(kCond) + "[{&seek-tag}]{seekput: d.lcl X}{@d.lcl}",
       "-[]<p>Hi <br> there Xbold</b> and <b>two</b> end</p>"},
      {"<p>ab</p>", "{seek: d.lcl [<i>] tw}{&seek-area}|{seekput: d.lcl new}{@d.lcl}", "<p>ab</p>|new"},
      // A rejected longer name moves on by one byte: prose before it is no tag.
      {"Text (open <br> then <b>x</b>", "{seek: d.lcl [<b>] t}{&seek-tag}", "<b>"},
      {"<bx><by>", std::string("{seek: d.lcl [<b>] t") + kCond, "-"},
      // Seek, skip and reset.
      {"one two three", "{seek: d.lcl two .}{seekskip: d.lcl}{&seek-text}|{seekreset: d.lcl}{seek: d.lcl o +}{seekput: d.lcl 0}{@d.lcl}",
       "three|0ne two three"},
  });
}

TEST(SeekTest, AttributeSearches) {
  const char* tag = "<a href=\"x.html\" nowrap title= t>link</a>";
  RunCases({
      {tag, "{seek: d.lcl href= v}{&seek-name}|{&seek-value}", "href=|x.html"},
      // A bare attribute has the value "y" and the area ends with its name.
      {tag, "{seek: d.lcl nowrap v}{&seek-value}|{seekput: d.lcl wrap}{@d.lcl}",
       "y|<a href=\"x.html\" wrap title= t>link</a>"},
      // Blanks after the '=' are skipped; 'a' makes the area the value.
      {tag, "{seek: d.lcl title= va}{&seek-value}|{seekput: d.lcl u}{@d.lcl}", "t|<a href=\"x.html\" nowrap title=u>link</a>"},
      {tag, std::string("{seek: d.lcl alt= v") + kCond + "[{&seek-value}]", "-[]"},
  });
}

TEST(SeekTest, CaseAndMissingArguments) {
  PageRequest req;
  SetVar("d", "Some BOLD text");
  EXPECT_EQ(req.Run(std::string("{seek: d.lcl bold .") + kCond), "-");
  EXPECT_EQ(req.Run(std::string("{nocase}{seek: d.lcl bold .") + kCond + "{&seek-text}"), "+BOLD");
  // nocase is cleared and ignore_case is as before.
  EXPECT_EQ(req.ctx->nocase, 0);
  EXPECT_EQ(req.ctx->ignore_case, 0);
  EXPECT_EQ(req.Run(std::string("{seek: d.lcl bold .") + kCond), "-");
  EXPECT_EQ(req.Run(std::string("{seek: d.lcl bold i") + kCond), "+");
  EXPECT_EQ(req.Run(std::string("{seek: d.lcl bold") + kCond), "-");
  EXPECT_EQ(req.Run(std::string("{seek: nothing.lcl bold .") + kCond), "-");
}

TEST(SeekTest, SavedAreasAreOffsets) {
  PageRequest req;
  SetVar("d", "abc <b>x</b> def");
  // An edit before the area shifts what the popped area covers.
  EXPECT_EQ(req.Run("{seek: d.lcl [<b>] t}{seekpush: d.lcl}{seek: d.lcl abc -}{seekput: d.lcl ABCDE}"
                    "{seekpop: d.lcl}{seekput: d.lcl |}{@d.lcl}"),
            "ABCD|b>x</b> def");
  // An area beyond the text is cleared; one saved without start comes back without one.
  EXPECT_EQ(req.Run("{seek: d.lcl def .}{seekpush: d.lcl}{@d.lcl = \"short\"}{seekpop: d.lcl}{seekput: d.lcl X}{@d.lcl}"),
            "short");
  EXPECT_EQ(req.Run("{seekreset: d.lcl}{seekpush: d.lcl}{seek: d.lcl s .}{seekpop: d.lcl}{seekput: d.lcl X}{@d.lcl}"),
            "short");
}

TEST(SeekTest, TheTextCursor) {
  RunCases({
      {"a [x 1] \"q r\" z", "{tseek.. \"[x\" \"d.lcl\"}{tgetw}|{tnext}|{tgetw}|{tnext}|{tskip}{tnext" + std::string(kCond),
       "[x 1]|\"q r\"|q r|z|-"},
      // "here" searches on from the cursor: a match at it is found again.
      {"a b a b", "{tseek.. \"b\" \"d.lcl\"}{tseek.. \"b\" \"here\"}{tnext}|{tskip}{tseek.. \"b\" \"here\"}{tgetw}", "a|b"},
      {"one two three", "{tseek.. \"two\" \"d.lcl\"}{tseek.. \"nine\" \"d.lcl\"" + std::string(kCond) + "{tgetw}", "-two"},
      // tputw. replaces the token; tputa the statement, keeping one space before it.
      {"set x = 1;  set   y = 2; end", "{tseek.. \"x\" \"d.lcl\"}{tputw. \"width\"}{tseek.. \"y\" \"here\"}{tputa: z = 3}{@d.lcl}|{tgetw}",
       "set width = 1;  set z = 3; end|="},
      {"k [a b] c; d", "{tseek.. \"[a\" \"d.lcl\"}{tgeta}", "[a b] c"},
      {"no cursor", std::string("{tnext") + kCond + "{tskip" + kCond + "{tgetw}{tputw. x}{@d.lcl}", "--no cursor"},
  });
}

TEST(SeekTest, PrintoutWritesWhatTheCursorPassedInItsOwnTable) {
  PageRequest req;
  SetVar("d", "one two three");
  SetVar("e", "other text");
  EXPECT_EQ(req.Run("{tseek.. \"two\" \"d.lcl\"}"), "");
  req.ctx->printout = 1;
  EXPECT_EQ(req.Run("{tseek.. \"three\" \"here\"}"), "two ");
  EXPECT_EQ(req.ctx->printout, 0);  // cleared every time
  // Not from a place after the match, nor from another table.
  req.ctx->printout = 1;
  EXPECT_EQ(req.Run("{tseek.. \"one\" \"d.lcl\"}"), "");
  req.ctx->printout = 1;
  EXPECT_EQ(req.Run("{tseek.. \"text\" \"e.lcl\"}"), "");
  req.ctx->printout = 1;
  EXPECT_EQ(req.Run("{tseek.. \"none\" \"e.lcl\"}"), "");
  EXPECT_EQ(req.ctx->printout, 0);
}

TEST(SeekTest, TheCursorIsClearedWhenItsTableIsReleased) {
  PageRequest req;
  SetVar("d", "alpha beta");
  EXPECT_EQ(req.Run("{tseek.. \"beta\" \"d.lcl\"}{tgetw}"), "beta");
  EXPECT_EQ(req.Run("{flush: d.lcl}{tgetw}|{tnext" + std::string(kCond)), "|-");
  // An edit that shortens the text leaves the cursor clamped to its end.
  SetVar("d", "alpha beta");
  EXPECT_EQ(req.Run("{tseek.. \"beta\" \"d.lcl\"}{@d.lcl = \"al\"}{tgetw}|"), "|");
}

TEST(SeekTest, AnEditThatGrowsTheTableInsideItsLoopIsError701) {
  PageRequest req;
  SetVar("d", "k1 <b>x</b>\nk2 y\n");
  ErrorRun run = RunExpectingError("{eachrecord: %d.lcl,#1 {seek: d.lcl [<b>] t}{seekput: d.lcl " +
                                   std::string(6000, 'z') + "}}");
  EXPECT_EQ(run.code, 701);
}

}  // namespace
