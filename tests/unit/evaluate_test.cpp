// Evaluation into text, the printing of one operand, the bracket forms,
// and the verb-argument fetchers with the existence test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "engine/evaluate.h"
#include "engine/verb.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"

namespace {

// What a writer wrote into a fresh capture.
template <typename F>
std::string Written(F write) {
  OutputSink* sink = PushSink(16);
  write();
  return PopSink(sink);
}

TEST(Evaluate, CapturesGrowPastTheirFirstSize) {
  TestRequest req;
  EXPECT_EQ(ScriptToString(KeepText("   ")), "");
  EXPECT_EQ(MarkupToString(kNone), "");
  std::string long_text(5000, 'x');
  EXPECT_EQ(MarkupToString(KeepText("a{\"" + long_text + "\"}b")), "a" + long_text + "b");
  EXPECT_EQ(PageSoFar(), "");  // nothing reached the page
  EXPECT_TRUE(PageSinkIsCurrent());
}

TEST(Evaluate, ACaptureIsPoppedWhenAReturnStopsTheRun) {
  TestRequest req;
  EXPECT_EQ(MarkupToString(KeepText("a{ex}b")), "a");
  EXPECT_EQ(req.ctx->return_count, 1);
  EXPECT_TRUE(PageSinkIsCurrent());
}

TEST(Evaluate, EvalArgumentBySuffix) {
  TestRequest req;
  EXPECT_EQ(EvalArgument(KeepText("a {\"b\"} c"), ':'), "a b c");
  EXPECT_EQ(EvalArgument(KeepText("\"a\" \"b\""), '!'), "ab");
}

TEST(Evaluate, EvalOperandByForm) {
  TestRequest req;
  SetVar("x", "X");
  struct Case {
    const char* operand;
    const char* written;
  };
  const Case cases[] = {
      {"\"abc\"", "abc"}, {"\"\"", ""},          {"[a{&x}]", "aX"}, {"[a", "a"},
      {"{&x}", "X"},      {"-12.5", "-12.5"},    {"007", "007"},    {"&x", "X"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Written([&] { EvalOperand(KeepText(c.operand)); }), c.written) << c.operand;
}

// A lone '"' is an unclosed string: it goes to the dispatcher like any
// other word and is no empty pair.
TEST(Evaluate, ALoneQuoteIsAWord) {
  TestRequest req;
  ErrorRun run = CatchError([] { EvalOperand(KeepText("\"")); });
  EXPECT_EQ(run.code, 702);
}

TEST(Evaluate, VerbSpanIsSetOnlyOutsideErrorHandling) {
  TestRequest req;
  Span word = KeepText("nocase");
  EvalOperand(word);
  EXPECT_EQ(req.ctx->interp.verb_start, nullptr);  // restored after the verb
  Span failing = KeepText("no-such-verb");
  CatchError([&] { EvalOperand(failing); });
  EXPECT_EQ(req.ctx->interp.verb_start, failing.data());

  TestRequest again;
  again.ctx->errors.error_depth = 1;
  CatchError([&] { EvalOperand(failing); });
  EXPECT_EQ(again.ctx->interp.verb_start, nullptr);
}

TEST(Evaluate, BracketForms) {
  TestRequest req;
  SetVar("x", "X");
  struct Case {
    const char* text;
    const char* bracketed;       // EmitBracketed
    const char* whole_bracketed; // EvalBracketed
  };
  const Case cases[] = {
      {"(a b)", "a b", "(a b)"},
      {"\"a b\"", "a b", "a b"},
      {"[&x]", "&x", "&x"},
      {"[{&x}]", "X", "X"},
      {"{&x}", "X", "X"},
      {"text", "text", "text"},
      {"\"a\" \"b\"", "a\" \"b", "\"a\" \"b\""},
      {"\"", "\"", "\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written([&] { EmitBracketed(KeepText(c.text)); }), c.bracketed) << c.text;
    EXPECT_EQ(Written([&] { EvalBracketed(KeepText(c.text)); }), c.whole_bracketed) << c.text;
  }
}

// Runs a fetcher over an operand written as the verb would receive it; the
// suffix is the byte after the first `name_length` bytes.
struct Fetched {
  std::optional<std::string> value;
  std::string rest;  // the operand after the returned position ("<null>" for none)
};

template <typename Fetch>
Fetched Fetch1(const char* operand, size_t name_length, Fetch fetch) {
  Span op = KeepText(operand);
  const char* end = SpanEnd(op);
  Fetched f;
  const char* r = fetch(op.data(), end, op.data() + name_length, &f.value);
  f.rest = r ? std::string(r, end) : "<null>";
  return f;
}

TEST(Arguments, ArgBySuffix) {
  TestRequest req;
  struct Case {
    const char* operand;
    std::optional<std::string> value;
    const char* rest;
  };
  const Case cases[] = {
      {"len. \"abc\" \"def\"", "abc", " \"def\""},
      {"len! \"abc\" \"def\"", "abcdef", ""},
      {"len: a {\"x\"} b", "a x b", ""},
      {"len:", std::nullopt, "<null>"},
      {"len: \"\"", "\"\"", ""},
      {"len! \"\"", "", ""},
  };
  for (const Case& c : cases) {
    Fetched f = Fetch1(c.operand, 3, ArgBySuffix);
    EXPECT_EQ(f.value, c.value) << c.operand;
    EXPECT_EQ(f.rest, c.rest) << c.operand;
  }
  // The non-empty form counts an empty value as missing.
  Fetched f = Fetch1("len! \"\"", 3, ArgBySuffixNonEmpty);
  EXPECT_EQ(f.value, std::nullopt);
  EXPECT_EQ(f.rest, "<null>");
}

TEST(Arguments, NextArgBracketedAndSigilMarkup) {
  TestRequest req;
  SetVar("y", "Y");
  struct Case {
    const char* operand;
    std::optional<std::string> bracketed;
    std::optional<std::string> sigil_markup;
  };
  const Case cases[] = {
      {"v: \"a b\" c", "a b", "a b"},
      {"v: [{&y}]", "Y", "Y"},
      {"v: (z)", "z", "z"},
      {"v: &name", "&name", "&name"},
      {"v:", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fetch1(c.operand, 1, NextArgBracketed).value, c.bracketed) << c.operand;
    EXPECT_EQ(Fetch1(c.operand, 1, NextArgSigilMarkup).value, c.sigil_markup) << c.operand;
  }
  // Without ':' the argument runs as a statement; a sigil one as markup.
  EXPECT_EQ(Fetch1("v! &y", 1, NextArgBracketed).value, "Y");
  EXPECT_EQ(Fetch1("v! &y", 1, NextArgSigilMarkup).value, "&y");
  EXPECT_EQ(Fetch1("v! &y", 1, NextArgAmpMarkup).value, "&y");
  auto next_script = [](const char* p, const char* e, const char*, std::optional<std::string>* v) {
    return NextArgScript(p, e, v);
  };
  auto rest_script = [](const char* p, const char* e, const char*, std::optional<std::string>* v) {
    return RestArgScript(p, e, v);
  };
  EXPECT_EQ(Fetch1("v! \"q\" r", 1, next_script).value, "q");
  EXPECT_EQ(Fetch1("v! \"q\" \"r\"", 1, rest_script).value, "qr");
}

TEST(Arguments, ATokenAgainstTheWordBelongsToIt) {
  TestRequest req;
  Fetched f = Fetch1("v.\"glued\" \"next\"", 1, ArgBySuffix);
  EXPECT_EQ(f.value, "next");
}

TEST(Arguments, IsSuffixOnlyWord) {
  struct Case {
    const char* text;
    bool result;
  };
  const Case cases[] = {{"!. x", true}, {":", true}, {"a", false}, {".x", false}, {"", false}, {".\n", true}};
  for (const Case& c : cases) EXPECT_EQ(IsSuffixOnlyWord(c.text, c.text + std::strlen(c.text)), c.result) << c.text;
}

TEST(Arguments, IntegerFetchers) {
  TestRequest req;
  SetVar("n", "7");
  EXPECT_EQ(EvalToInt(KeepText("42")), 42);
  EXPECT_EQ(EvalToInt(KeepText("2.9")), 2);
  EXPECT_EQ(EvalToInt(KeepText("1e3")), 1);
  EXPECT_EQ(EvalToInt(KeepText("&n")), 7);
  EXPECT_EQ(EvalToInt(KeepText("\"17 apples\"")), 17);
  EXPECT_EQ(EvalToInt(KeepText("nocase")), 0);
  EXPECT_EQ(EvalToInt(KeepText("99999999999")), 2147483647);
  Span text = KeepText("  12 x");
  int n = -1;
  EXPECT_EQ(NextWordInt(text.data(), SpanEnd(text), &n), text.data() + 4);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(NextWordInt(SpanEnd(text), SpanEnd(text), &n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(Arguments, TestDefinedVariablesAndForms) {
  TestRequest req;
  SetVar("x", "1");
  SetVar("name", "x");
  struct Case {
    const char* reference;
    bool defined;
  };
  const Case cases[] = {
      {"&x", true},  {"'x", true},       {"&y", false},  {"&{&name}", true}, {"{\"&x\"}", true},
      {"&", false},  {"&'", false},      {"&<", false},  {"", false},        {"~any", false},
  };
  for (const Case& c : cases) {
    req.ctx->condition = !c.defined;
    EXPECT_EQ(TestDefined(KeepText(c.reference)), c.defined) << c.reference;
    EXPECT_EQ(req.ctx->condition, c.defined) << c.reference;
  }
  setenv("VELL_T3", "v", 1);
  EXPECT_TRUE(TestDefined(KeepText("$VELL_T3")));
  unsetenv("VELL_T3");
  EXPECT_FALSE(TestDefined(KeepText("$VELL_T3")));
}

TEST(Arguments, TestDefinedLooksUpWordsWithoutRunningThem) {
  TestRequest req;
  DefinitionTables definitions;
  RunPageText("{define! mytag \"ran\"}");
  EXPECT_TRUE(TestDefined(KeepText("mytag")));
  EXPECT_TRUE(TestDefined(KeepText("mytag.. a b")));
  EXPECT_FALSE(TestDefined(KeepText("other")));
  EXPECT_EQ(PageSoFar(), "");
}

// A computed reference is tested, never run: a variable holding a verb
// does not get executed by the existence test.
TEST(Arguments, TestDefinedNeverRunsAComputedReference) {
  TestRequest req;
  DefinitionTables definitions;
  SetVar("field", "exit");
  EXPECT_FALSE(TestDefined(KeepText("{&field}")));
  EXPECT_EQ(req.ctx->return_count, 0);
  SetVar("field", "xext");
  req.ctx->site.x_mode = 1;
  EXPECT_FALSE(TestDefined(KeepText("{&field}")));
  EXPECT_EQ(PageSoFar(), "");
  EXPECT_EQ(req.ctx->end_tag, 0);
}

}  // namespace

namespace {

// A computed reference in any form is tested without running it: neither a
// computed '&{..}' name nor the parts of a computed cell reference run.
TEST(Arguments, TestDefinedRunsNoPartOfAComputedReference) {
  const char* values[] = {
      "&{&hit = 1}", "'[{&hit = 1}]", "@{&hit = 1},rec,fld", "@tab,&{&hit = 1},fld",
      "@@{&hit = 1}", "%{&hit = 1},rec", "%#{&hit = 1}",
  };
  for (const char* value : values) {
    TestRequest req;
    DefinitionTables definitions;
    SetVar("field", value);
    ErrorRun run = CatchError([] { TestDefined(KeepText("{&field}")); });
    EXPECT_FALSE(run.ended) << value << ": " << run.output;
    EXPECT_FALSE(IsVarSet("hit")) << value;
    EXPECT_EQ(req.ctx->condition, 0) << value;
  }
}

// The '&' forms run with the caller's end-tag flag: a name computed by an
// undefined word is error 702, while a bare undefined word is only looked up.
TEST(Arguments, TestDefinedComputesNamesWithTheCallersFlags) {
  TestRequest req;
  DefinitionTables definitions;
  EXPECT_EQ(CatchError([] { TestDefined(KeepText("&{no-such-word}")); }).code, 702);
  TestRequest again;
  DefinitionTables more;
  EXPECT_EQ(CatchError([] { TestDefined(KeepText("no-such-word")); }).ended, false);
  EXPECT_EQ(again.ctx->end_tag, 0);
}

// Cell forms are tested by reading the cell: '%%TEXT' names the cell TEXT,
// '@@X' the cell that X writes, and a computed reference is read as data.
TEST(Arguments, TestDefinedReadsCells) {
  struct Case {
    const char* reference;
    bool defined;
  };
  const Case cases[] = {
      {"@orders.lcl,17,name", true},
      {"@orders.lcl,99,name", false},
      {"%%orders.lcl,18,name", true},
      {"@@orders.lcl,{\"17\"},name", true},
      {"{&ref}", true},
  };
  for (const Case& c : cases) {
    TestRequest req;
    SetVar("orders", ";fields id name\n17 ann\n18 bob\n");
    SetVar("ref", "@orders.lcl,18,name");
    EXPECT_EQ(TestDefined(KeepText(c.reference)), c.defined) << c.reference;
    EXPECT_EQ(req.ctx->found, c.defined) << c.reference;
  }
}

// A definition exists whatever its body: one without a body counts too.
TEST(Arguments, TestDefinedFindsADefinitionWithoutBody) {
  TestRequest req;
  DefinitionTables definitions;
  RunPageText("{define! bare}");
  EXPECT_TRUE(TestDefined(KeepText("bare")));
  EXPECT_EQ(req.ctx->found, 1);
  EXPECT_EQ(req.ctx->lookup_only, 0);
}

}  // namespace
