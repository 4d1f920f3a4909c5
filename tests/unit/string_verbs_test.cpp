// The string verbs as pages use them: measuring, casing, bytes and quoting,
// cutting (substr, slot, the word lists), and the tests that set the
// condition flag, with the one-shot flags nocase, printout and fulltail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"

namespace {

struct PageCase {
  const char* page;
  std::string result;
};

void ExpectPages(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) EXPECT_EQ(PageResult(c.page), c.result) << c.page;
}

// The condition flag a statement leaves, as "1" or "0".
std::string Cond(const std::string& statement) {
  return PageResult("{{" + statement + "} then \"1\"; else \"0\"}");
}

struct CondCase {
  const char* statement;
  const char* condition;
};

void ExpectConditions(const std::vector<CondCase>& cases) {
  for (const CondCase& c : cases) EXPECT_EQ(Cond(c.statement), c.condition) << c.statement;
}

TEST(StringMeasure, LenCountsBytesAndTellsEmptyFromMissing) {
  ExpectPages({
      {"{len: abc def}", "7"},
      {"{len. &none}x", "0x"},  // an empty value is measured
      {"{len.}x", "x"},         // no argument: nothing
      {"{len: {char! 0}a}", "2"},
      {"{len. \"abc\" \"-x\"}", "3-x"},  // '.' takes one argument
  });
}

TEST(StringMeasure, LineCountsAndTheLongestLine) {
  ExpectPages({
      {"{linecnt: a}", "1"},
      {"{linecnt: a\nb}", "2"},
      {"{linecnt! \"a\nb\n\"}", "2"},
      {"{linecnt! \"\n\"}", "1"},
      {"{linesz: ab\ncdef}", "2"},
      {"{linesz: abc}", "3"},
      {"{linesz! \"\n\nxyz\"}", "3"},
      {"{linesz: ab\r\nc}", "3"},  // the CR before the LF counts
      {"{linecnt. &none}x", "x"},
  });
}

TEST(StringCase, AsciiOnlyAndLeadingBlanksStay) {
  ExpectPages({
      {"{lower: AbC-Z}", "abc-z"},
      {"{upper: abc\xc3\xa9z}", "ABC\xc3\xa9Z"},  // bytes above 127 unchanged
      {"{lower: \xc3\x89}", "\xc3\x89"},
      {"{lower. &none}x", "x"},
      {"{paracase! \"  hELLO wORLD\"}", "  Hello world"},
      {"{paracase: \xc3\xa9T\xc3\x89}", "\xc3\xa9t\xc3\x89"},
  });
}

TEST(StringBytes, HexCharAndTheSlashes) {
  ExpectPages({
      {"{hex: A z}", "41207A"},
      {"{hex: {char! 255}}", "FF"},
      {"{char: 65}", "A"},
      {"{char: 321}", "A"},  // the low 8 bits
      {"{char: xyz}", "x"},
      {"{char: 1e5}", std::string("\x01", 1)},
      {"{char: -.}", std::string("\0", 1)},
      {"{revslash: a/b/c}", "a\\b\\c"},
      {"{fwdslash: a\\b}", "a/b"},
      {"{typename: varchar(20)}|{typequal: varchar(20)}", "varchar|(20)"},
      {"{typename: date}|{typequal: date}", "date|"},
  });
}

TEST(StringQuoting, ClipSqueezeAndEnclosingPairs) {
  ExpectPages({
      {"{clip! \"\t a b \r\n\"}", "a b"},
      {"{squeeze! \"a   b\"}", "a b"},
      {"{unencase: [a b]}", "a b"},
      {"{unencase: (x)}", "x"},
      {"{unencase: [a] [b]}", "[a] [b]"},  // the pair must span the whole value
      {"{encase. &none}", "[]"},
      {"{encase: \"x y\"}", "\"x y\""},  // already one term
      {"{encase: a b}", "\"a b\""},
  });
}

// --- substr ---

TEST(StringSubstr, StartAndLengthTable) {
  struct Case {
    const char* start;
    const char* length;
    const char* result;
  };
  const Case cases[] = {
      {"2", "3", "bcd"},
      {"1", "6", "abcdef"},
      {"1", "99", "abcdef"},
      {"-2", "5", "ef"},
      {"4", "-2", "bc"},
      {"2", "-5", "a"},  // backwards past the start: what is left
      {"0", "3", ""},    // the end itself
      {"7", "1", ""},    // past the end
      {"-10", "3", ""},  // the length is used up before the text starts
      {"-10", "6", "ab"},
      {"-6", "2", "ab"},
      {"3", "0", ""},
      {"x", "2", ""},  // no number: 0, the end itself
      {"-2147483648", "-2147483648", ""},
      {"2147483647", "2147483647", ""},
      {"1", "-2147483648", ""},
  };
  for (const Case& c : cases) {
    std::string page = std::string("{substr: ") + c.start + " " + c.length + " abcdef}";
    EXPECT_EQ(PageResult(page), c.result) << page;
  }
}

TEST(StringSubstr, IntegerArgumentsAreReadNeverRunAgain) {
  // A value that reads like code is only a number that is not one: 0.
  ExpectPages({
      {"{&n = \"{set! ran 1}\"}[{substr! &n 2 \"abc\"}]{exists. &ran then \"ran\"}", "[]"},
      {"{&n = \"{set! ran 1}\"}[{slot! &n \",\" \"a,b\"}]{exists. &ran then \"ran\"}", "[]"},
      {"{&n = \"{set! ran 1}\"}[{wraptext! &n \"a b\"}]{exists. &ran then \"ran\"}", "[a\r\nb\r\n]"},
      {"{&n = \"2x\"}{substr! &n 2 \"abc\"}", "bc"},
  });
}

TEST(StringSubstr, MissingArgumentsWriteNothing) {
  ExpectPages({{"{substr: 2}x", "x"}, {"{substr: 2 3}x", "x"}, {"{substr! 2 3 &none}x", "x"}});
}

// --- slot ---

TEST(StringSlot, PartsByTheFirstSeparatorByte) {
  struct Case {
    const char* page;
    const char* result;
  };
  const Case cases[] = {
      {"{slot! 2 \",\" \"a, [b,c], d\"}", "b,c"},  // a group is one part, its pair removed
      {"{slot! 1 \",\" \"a, [b,c], d\"}", "a"},
      {"{slot! 3 \",\" \"a, [b,c], d\"}", "d"},
      {"{slot! 4 \",\" \"a, [b,c], d\"}x", "x"},  // missing
      {"{slot! 2 \",\" \"a,,b\"}x", "x"},         // empty
      {"{slot! 2 \";:\" \"a;b\"}", "b"},          // the first byte of SEPARATOR
      {"{slot! 1 \"\" \" a,b \"}", "a,b"},        // no separator: part 1 is all
      {"{slot! 2 \"\" \"a,b\"}x", "x"},
      {"{slot: 2 , [a, b]}x", "x"},  // markup keeps the brackets: one part
      {"{fulltail}{slot! 2 \",\" \"a, b, c\"}", "b, c"},
      {"{fulltail}{slot! 2 \",\" \"a, b, c\"}{slot! 2 \",\" \"a, b, c\"}", "b, cb"},  // one shot
      {"{slot! 0 \",\" \"a,b\"}x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(PageResult(c.page), c.result) << c.page;
  // No separator byte: a NUL byte inside the text is no boundary either.
  EXPECT_EQ(PageResult("{&t = [a{char! 0}b]}{len: {slot! 1 \"\" &t}}"), "3");
  EXPECT_EQ(PageResult("{&t = [a{char! 0}b]}{len: {slot! 1 {char! 0} &t}}"), "3");
}

TEST(StringSlot, FulltailIsClearedWhileTheArgumentsRunAndAfterwards) {
  TestRequest req;
  DefinitionTables definitions;
  // An argument that reads the flag through another slot sees it cleared.
  EXPECT_EQ(RunPageText("{fulltail}{slot! 2 \",\" {\"a, \" slot! 1 \",\" \"x, y\"}}"), "x");
  EXPECT_EQ(req.ctx->full_tail, 0);
  RunPageText("{fulltail}{slot: 1}");
  EXPECT_EQ(req.ctx->full_tail, 0);
}

// --- Word lists ---

TEST(StringWords, ObjectofAndObareaof) {
  ExpectPages({
      {"{objectof: colour size 10 colour red weight 2}", "red"},
      {"{obareaof: colour size 10 colour red weight 2}", "red weight 2"},
      {"{objectof: weight size 10 weight}x", "x"},  // the last entry
      {"{objectof: hue size 10}x", "x"},
      {"{objectof: Colour colour red}x", "x"},
      {"{nocase}{objectof: Colour colour red}", "red"},
      {"{objectof: c a [b c] c \"d e\"}", "\"d e\""},
  });
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->ignore_case = 1;
  RunPageText("{objectof: a a b}");
  EXPECT_EQ(req.ctx->ignore_case, 0);  // without nocase the flag is left at 0
  req.ctx->ignore_case = 1;
  RunPageText("{nocase}{obareaof: A a b}");
  EXPECT_EQ(req.ctx->ignore_case, 1);  // with nocase it gets its value back
  EXPECT_EQ(req.ctx->nocase, 0);
}

TEST(StringWords, SeekwordAndSeekstrWithNocaseAndPrintout) {
  ExpectConditions({
      {"seekword: b a b c", "1"},
      {"seekword: B a b c", "0"},
      {"nocase; seekword: B a b c", "1"},
      {"seekword: \"\" a b c", "0"},
      {"seekstr: lo hello", "1"},
      {"seekstr: LO hello", "0"},
      {"nocase; seekstr: LO hello", "1"},
      {"seekstr: x hello", "0"},
      {"seekstr: x", "0"},
  });
  ExpectPages({
      {"{printout}{seekword: b a b c}", "b c"},
      {"{printout}{seekstr: ll hello}", "llo"},
      {"{printout}{seekstr: zz hello}{seekstr: ll hello}", ""},  // cleared by a miss
      {"{seekword: b a b c}", ""},
  });
  TestRequest req;
  DefinitionTables definitions;
  RunPageText("{nocase}{printout}{seekstr: x abc}");
  EXPECT_EQ(req.ctx->nocase, 0);  // cleared also when nothing was found
  EXPECT_EQ(req.ctx->printout, 0);
  EXPECT_EQ(req.ctx->ignore_case, 0);
}

TEST(StringWords, SeekwordClearsNocaseBeforeItsArgumentsAndSeekstrAfter) {
  // A comparison inside the argument takes nocase only when the verb leaves
  // it set while its arguments run.
  EXPECT_EQ(Cond("nocase; seekword: {{\"A\" == \"a\"} then \"y\"; else \"n\"} y"), "0");
  EXPECT_EQ(Cond("nocase; seekstr: {{\"A\" == \"a\"} then \"y\"; else \"n\"} y"), "1");
}

TEST(StringBytes, SeekorAndSeekand) {
  ExpectConditions({
      {"seekand: abc cba", "1"},
      {"seekand: abd cba", "0"},
      {"seekand: ABC abc", "0"},
      {"nocase; seekand: ABC abc", "1"},
      {"nocase; seekand: \xc3\xa9 \xc3\x89", "0"},  // ASCII only
      {"seekor: xyz abcz", "1"},
      {"seekor: xyz abc", "0"},
      {"nocase; seekor: Z abcz", "1"},
      {"seekor: x", "0"},
      {"seekand: \"\" abc", "0"},
      // A NUL byte of TEXT always counts as found; SET ends at its NUL.
      {"seekand: {char! 0}a abc", "1"},
      {"seekor: b a{char! 0}b", "0"},
  });
  TestRequest req;
  DefinitionTables definitions;
  RunPageText("{nocase}{seekor: a b}");
  EXPECT_EQ(req.ctx->nocase, 0);
}

// --- Tests on a text ---

TEST(StringTests, IfyesIstextIfquoteableAndFuzzy) {
  ExpectConditions({
      {"ifyes: yes", "1"},
      {"ifyes: True", "1"},
      {"ifyes: OK", "1"},
      {"ifyes: 1", "1"},
      {"ifyes: no", "0"},
      {"ifyes: 0", "0"},
      {"ifyes. &none", "0"},
      {"istext: plain text", "1"},
      {"istext: {char! 133}", "0"},  // 0x85
      {"istext: {char! 127}", "0"},
      {"istext: {char! 157}", "0"},
      {"istext: {char! 158}", "1"},
      {"istext: {char! 233}", "1"},  // 0xE9
      {"istext: a{tab}{rt}{lf}b{char! 0}", "1"},
      {"istext: {char! 7}", "0"},
      {"istext. &none", "1"},
      {"ifquoteable: a b", "1"},
      {"ifquoteable: a{tab}b", "1"},
      {"ifquoteable: a\"b", "0"},
      {"ifquoteable: a{lf}b", "0"},
      {"ifquoteable. &none", "1"},
      {"fuzzy: jeanluc Jean-Luc Picard", "1"},
      {"fuzzy: picard [Jean-Luc Picard]", "0"},  // one bracketed token
      {"fuzzy: ab a b", "0"},
      {"fuzzy: x", "0"},
  });
}

}  // namespace
