// The variable verbs as pages use them: input marks and the kept input
// value, fallbacks, set (with computed targets as data), wipe, kinds and
// value handlers, sizes, the variable context, names and the walk.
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

// A request whose form input is already stored, with the definition tables.
struct FormRequest : TestRequest {
  DefinitionTables definitions;
  std::string Page(const std::string& page) { return RunPageText(page); }
  std::string Cond(const std::string& statement) {
    return RunPageText("{{" + statement + "} then \"1\"; else \"0\"}");
  }
};

// --- Input marks ---

TEST(VarInputMarks, IsInputIsFromInputAndTheKeptValue) {
  FormRequest r;
  FormValue("q", "  sent  ");
  FormValue("other", "v");
  r.Page("{&local = 1}");
  EXPECT_EQ(r.Cond("is_input: &q"), "1");
  EXPECT_EQ(r.Cond("is_input: &local"), "0");
  EXPECT_EQ(r.Cond("is_input: &absent"), "0");  // no record is not input
  EXPECT_EQ(r.Cond("is_input:"), "0");
  EXPECT_EQ(r.Cond("is_from_input: &q"), "1");
  EXPECT_EQ(r.Cond("is_from_input: &absent"), "0");
  EXPECT_EQ(r.Cond("is_from_input: &q q other"), "1");
  EXPECT_EQ(r.Cond("is_from_input: &q other"), "0");  // not on the list
  EXPECT_EQ(r.Page("[{iv: &q}]"), "[sent]");
  // An assignment keeps was-input and the kept value, not from-input.
  r.Page("{&q = \"mine\"}");
  EXPECT_EQ(r.Cond("is_input: &q"), "1");
  EXPECT_EQ(r.Cond("is_from_input: &q"), "0");
  EXPECT_EQ(r.Page("{iv: &q}/{&q}"), "sent/mine");
  EXPECT_EQ(r.Cond("iv: &local"), "0");
}

TEST(VarInputMarks, PrivateHidesInputValuesAndSurvivesIsFromInput) {
  FormRequest r;
  FormValue("q", "sent");
  EXPECT_EQ(r.Page("{private}[{&q}][{&q}]"), "[][sent]");  // cleared by the reference
  r.Page("{private}");
  EXPECT_EQ(r.Cond("is_from_input: &q q{&other}"), "1");  // the reference clears private
  EXPECT_EQ(r.ctx->private_mode, 1);  // given back after the arguments ran
}

TEST(VarInputMarks, InputingAndIpreserveCanOnlyMakeAValueUntrusted) {
  FormRequest r;
  // A page store while inputing counts as form input: the page finish
  // would not take it as a control variable.
  r.Page("{inputing}{&head_top = \"<b>x</b>\"}");
  r.ctx->input_mode = 0;
  EXPECT_EQ(TestVarFlags("head_top", kFromInput), 1);
  EXPECT_TRUE(IsNone(GetTrustedVar("head_top")));
  // ipreserve keeps a visitor's mark across the next assignment only.
  FormValue("cookie", "x");
  r.Page("{ipreserve}{&cookie = \"Set-Cookie: a=b\"}");
  EXPECT_TRUE(IsNone(GetTrustedVar("cookie")));
  r.Page("{&cookie = \"Set-Cookie: a=c\"}");
  EXPECT_EQ(GetTrustedVar("cookie"), "Set-Cookie: a=c");
  EXPECT_EQ(r.ctx->input_preserve, 0);
}

TEST(VarInputMarks, IsVsafeTestsTheVerifiedMarkAndElseAsksTheSite) {
  FormRequest r;
  FormValue("plain", "v");
  SetVar("checked", "w");
  if (Variable* v = FindVar("checked")) v->input_flags |= kVerified;
  r.Page("{define! vunsafe \"unsafe:\" &vunsafe}");
  EXPECT_EQ(r.Cond("is_vsafe: &checked"), "1");
  EXPECT_EQ(r.Cond("is_vsafe: &absent"), "0");
  EXPECT_EQ(r.Page("{is_vsafe: &plain}"), "unsafe:&plain");
  EXPECT_EQ(PageResult("{&x = 1}{is_vsafe: &x}"), "error 702");  // no vunsafe: fails closed
}

TEST(VarFlags, LiteralSetsRawModeAndClearsEvaluate) {
  FormRequest r;
  r.Page("{evaluate}{literal}");
  EXPECT_EQ(r.ctx->raw_mode, 1);
  EXPECT_EQ(r.ctx->evaluate, 0);
}

TEST(VarExists, TestsTheReference) {
  FormRequest r;
  r.Page("{&x = 1}{&e = \"\"}{define! mytag \"t\"}");
  EXPECT_EQ(r.Cond("exists. &x"), "1");
  EXPECT_EQ(r.Cond("exists. &e"), "1");  // set, to an empty value
  EXPECT_EQ(r.Cond("exists. &y"), "0");
  EXPECT_EQ(r.Cond("exists. mytag"), "1");
  EXPECT_EQ(r.Cond("exists."), "0");
}

// --- set ---

TEST(VarSet, TargetsAndValues) {
  ExpectPages({
      {"{set! x 5}{&x}", "5"},  // a bare name is a variable
      {"{set! &x 5}{&x}", "5"},
      {"{set: x a {\"b\"} c}{&x}", "a b c"},
      {"{set.. x \"v\"}{&x}", "v"},
      {"{&n = \"y\"}{set! &{&n} 7}{&y}", "7"},  // braces compute the name
      {"{&x = 1}{set! &x}[{&x}]{exists. &x then \"set\"}", "[]set"},
      {"{set! x}[{&x}]", "[]"},
      {"{&t = [1 a\n2 b\n]}{set! @t.lcl,2,2 \"z\"}{&t}", "1 a\n2 z\n"},
  });
}

TEST(VarSet, AComputedTargetIsData) {
  FormRequest r;
  SetVar("t", "1 a\n2 b\n");
  // A visitor's value inside a computed target never runs: neither as the
  // name of a variable nor as a part of a cell reference.
  FormValue("p", "{set! pwned 1}");
  FormValue("cell", "t.lcl,{set! pwned 1},2");
  FormValue("key", "2");
  r.Page("{set! &{&p} 5}{set! @{&cell} \"x\"}");
  EXPECT_FALSE(IsVarSet("pwned"));
  EXPECT_EQ(GetVar("{set! pwned 1}"), "5");  // a variable of that very name
  EXPECT_EQ(GetVar("t"), "1 a\n2 b\n\"{set! pwned 1}\" x");  // a record keyed by that very text
  // A computed cell target with plain parts is written.
  FormValue("cell", "t.lcl,2,2");
  r.Page("{set! @{&cell} \"x\"}");
  EXPECT_EQ(std::string(GetVar("t")).find("1 a\n2 x\n"), 0u);
  // The page's own target evaluates its parts.
  r.Page("{set! @t.lcl,{&key},2 \"y\"}");
  EXPECT_EQ(std::string(GetVar("t")).find("1 a\n2 y\n"), 0u);
}

TEST(VarSet, StoresLikeAnAssignment) {
  FormRequest r;
  FormValue("q", "sent");
  r.Page("{set! q \"mine\"}");
  EXPECT_EQ(TestVarFlags("q", kFromInput), 0);
  EXPECT_EQ(TestVarFlags("q", kWasInput), 1);
  r.Page("{ipreserve}{set! q \"again\"}");
  EXPECT_EQ(TestVarFlags("q", kFromInput), 0);  // the mark was already gone
}

// --- References ---

TEST(VarReferences, RefnameAndVarnameWriteNames) {
  ExpectPages({
      {"{refname: &'shop.name'}", "shop.name"},
      {"{refname: 'shop.name'}", "shop.name"},
      {"{&r = \"&'a.b'\"}{refname! &r}", "a.b"},
      {"{&n = \"abc\"}{varname! &{&n}}", "abc"},
      {"{varname! &plain}", "plain"},
  });
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->echo_mode = 0;
  req.ctx->echo_reads_cells = 1;
  RunPageText("{varname! &x}");
  EXPECT_EQ(req.ctx->echo_mode, 0);
  EXPECT_EQ(req.ctx->echo_reads_cells, 0);
}

TEST(VarReferences, RefvalueReadsAComputedCellReferenceAsData) {
  FormRequest r;
  SetVar("t", "1 a\n2 b\n");
  // A visitor's text stored in a cell by the page, then read back through a
  // reference the visitor chose: the parts are data and so is the value.
  FormValue("v", "{set! pwned 1}");
  r.Page("{set! @t.lcl,2,2 &v}");
  FormValue("ref", "&'@t.lcl,{set! pwned 1},2'");
  EXPECT_EQ(r.Page("[{refvalue! &ref}]"), "[]");
  EXPECT_FALSE(IsVarSet("pwned"));
  FormValue("ref", "@t.lcl,2,2");
  EXPECT_EQ(r.Page("{refvalue! &ref}"), "{set! pwned 1}");
  EXPECT_FALSE(IsVarSet("pwned"));
}

TEST(VarReferences, RefvalueHandsOtherReferencesToTheSitesHandlers) {
  FormRequest r;
  r.Page("{define! item_value_handler \"<\" &h_object \"|\" &h_reference \">\"}");
  EXPECT_EQ(r.Page("{refvalue: 'item.name'}"), "<item|item.name>");
  EXPECT_EQ(r.Page("{refvalue: &'item.name'}"), "<item|item.name>");
  FormValue("x", "item.{set! pwned 1}");
  EXPECT_EQ(r.Page("{refvalue! &x}"), "<item|item.{set! pwned 1}>");
  EXPECT_FALSE(IsVarSet("pwned"));
}

// --- wipe ---

TEST(VarWipe, UnsetsEveryNameAndKeepsTheMarks) {
  FormRequest r;
  FormValue("a", "1");
  r.Page("{&b = 2}{&c = 3}{&d = 4}{wipe! [a b &c]}");
  for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(IsVarSet(name)) << name;
  EXPECT_TRUE(IsVarSet("d"));
  EXPECT_EQ(TestVarFlags("a", kWasInput), 1);
  r.Page("{wipe: d 'e nothere}");
  EXPECT_FALSE(IsVarSet("d"));
}

// --- Fallbacks ---

TEST(VarFallbacks, VoWritesTheFirstNonEmptyCandidate) {
  ExpectPages({
      {"{&x = \"v\"}{vo.. &x 1}", "v"},
      {"{vo.. &missing 1}", "1"},
      {"{vo.. &missing \"none\"}", "none"},
      {"{vo: [{&missing}] none}", "none"},
      {"{&x = \"v\"}{vo: [{&x}] none}", "v"},
      // Each candidate is a statement: a bare word is an undefined word,
      // which ends quietly inside vo.
      {"{vo.. &missing default}", ""},
      {"{vo! &a &b &c}x", "x"},
      // The winner is written as data, never run.
      {"{&x = \"{set! ran 1}\"}{vo! &x}[{&ran}]", "{set! ran 1}[]"},
  });
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->end_tag = 0;
  RunPageText("{vo.. &missing 1}");
  EXPECT_EQ(req.ctx->found, 1);
  EXPECT_EQ(req.ctx->end_tag, 0);
}

TEST(VarFallbacks, VoeRunsThePagesCandidateAndTakesAComputedOneAsData) {
  ExpectPages({
      {"{&b = \"B\"}{voe: [&a] [&b]}", "B"},
      {"{&a = \"A\"}{&b = \"B\"}{voe: [&a] [&b]}", "A"},
      {"{voe: [&a] [&b]}x", "x"},
      {"{&k = \"K\"}{&p = \"&k\"}{voe! &p}", "K"},
      {"{&p = \"{set! x 1}\"}{voe! &p}[{&x}]", "[]"},
      {"{&p = \"{set! x 1}\"}{voe! &p}{exists. &x then \"ran\"}", ""},
      {"{&q = \"{set! x 1}\"}{&p = \"&{&q}\"}{voe! &p}{exists. &x then \"ran\"}", ""},
      {"{&k = \"K\"}{voe! \"&k\"}", "K"},  // quoted: the page's own text
  });
}

TEST(VarFallbacks, NestedRunsThroughVoAndVoeAreBounded) {
  for (const char* verb : {"vo", "voe"}) {
    std::string page = std::string("{&c = \"{") + verb + "! {html! &c}}\"}{html! &c}";
    std::string result = PageResult(page);
    EXPECT_TRUE(result == "error 41" || result == "error 62") << verb << ": " << result;
  }
}

// --- Kinds and handlers ---

TEST(VarKinds, VtypeSetsKindsByNameOrNumber) {
  FormRequest r;
  r.Page("{&price = 5}{vtype: &price currency}{vtype! &n 7}{vtype: &d DATE}{vtype! &w \"Number\"}");
  r.Page("{vtype: &v text}{vtype! &z}");
  auto kind = [](const char* name) { return FindVar(name) ? FindVar(name)->kind : -1; };
  EXPECT_EQ(kind("price"), 33);
  EXPECT_EQ(kind("n"), 7);
  EXPECT_EQ(kind("d"), 4);
  EXPECT_EQ(kind("w"), 32);
  EXPECT_EQ(kind("v"), 0);
  EXPECT_EQ(kind("z"), 0);
  EXPECT_FALSE(IsVarSet("n"));  // a placeholder
  EXPECT_EQ(GetVar("price"), "5");
  // A kind keeps the input marks.
  FormValue("q", "1");
  r.Page("{vtype: &q number}");
  EXPECT_EQ(TestVarFlags("q", kFromInput), 1);
  EXPECT_EQ(kind("q"), 32);
}

TEST(VarKinds, AHandlerTheSiteStoresRunsInItsContext) {
  FormRequest r;
  r.Page("{&price = 5}{vtype: &price number sql_ {\"[\" &vctx_value \"]\"}}");
  EXPECT_EQ(r.Page("{vctx! \"sql_\" &price}"), "[5]");
  EXPECT_EQ(r.Page("{vctx: other_ {&price}}"), "5");  // no handler: the value (no quoting here)
}

TEST(VarKinds, AVisitorCannotSwitchOffTheSitesHandler) {
  FormRequest r;
  // The visitor sends a value of the handler's name first; the site's own
  // handler replaces it and runs.
  FormValue("handle_html_note", "");
  FormValue("note", "<b>");
  r.Page("{vtype: &note 0 html_ {\"safe:\" &vctx_value}}");
  EXPECT_EQ(r.Page("{vctx! \"html_\" &note}"), "safe:<b>");
  // A handler record that form input wrote is never run.
  FormValue("handle_html_other", "{\"ran\"}");
  SetVar("other", "v");
  EXPECT_EQ(r.Page("{vctx! \"html_\" &other}"), "v");
  // A handler stored while inputing counts as form input: skipped.
  r.Page("{inputing}{vtype: &third 0 html_ {\"ran\"}}");
  r.ctx->input_mode = 0;
  SetVar("third", "w");
  EXPECT_EQ(r.Page("{vctx! \"html_\" &third}"), "w");
}

// --- Sizes ---

TEST(VarSize, CutsGrowsWithNulsAndKeepsTheMarks) {
  FormRequest r;
  FormValue("x", "abcdef");
  r.Page("{vsize! &x 3}");
  EXPECT_EQ(GetVar("x"), "abc");
  EXPECT_EQ(TestVarFlags("x", kFromInput), 1);
  r.Page("{vsize! &x 5}");
  EXPECT_EQ(GetVar("x"), std::string("abc\0\0", 5));
  r.Page("{vsize! &x}");  // 0: measured to the first NUL
  EXPECT_EQ(GetVar("x"), "abc");
  r.Page("{vsize! &x -4}");  // a negative length counts as 0
  EXPECT_EQ(GetVar("x"), "abc");
  r.Page("{vsize! &x {\"2\"}}");
  EXPECT_EQ(GetVar("x"), "ab");
  r.Page("{vsize! &y 4}");  // a new variable of four NUL bytes
  EXPECT_EQ(GetVar("y"), std::string(4, '\0'));
}

// --- The variable context ---

TEST(VarContext, VctxPutsVarCtxBackAsItWas) {
  FormRequest r;
  r.Page("{vctx! \"a_\" \"x\"}");
  EXPECT_EQ(r.Cond("exists. &var_ctx"), "0");  // did not exist: unset again
  FormValue("var_ctx", "visitor");
  r.Page("{vctx! \"b_\" \"x\"}");
  EXPECT_EQ(GetVar("var_ctx"), "visitor");
  EXPECT_EQ(TestVarFlags("var_ctx", kFromInput), 1);
  r.Page("{&var_ctx = \"\"}{vctx! \"c_\" \"x\"}");
  EXPECT_EQ(r.Cond("exists. &var_ctx"), "1");  // set, without a value
  EXPECT_EQ(r.ctx->var_context_mode, 0);
  // Inside, var_ctx is the context.
  EXPECT_EQ(r.Page("{vctx! \"ctx_\" {\"[\" &var_ctx \"]\"}}"), "[ctx_]");
}

// --- The walk ---

TEST(VarEachvar, VisitsEveryVariableAndItsValue) {
  FormRequest r;
  r.Page("{&alpha = \"A1\"}{&beta = \"B2\"}");
  std::string out = r.Page("{eachvar: <{&name}={&value}>}");
  EXPECT_NE(out.find("<alpha=A1>"), std::string::npos) << out;
  EXPECT_NE(out.find("<beta=B2>"), std::string::npos) << out;
  EXPECT_NE(out.find("<hash-chain="), std::string::npos) << out;  // the bookkeeping too
  // After an exit the remaining passes run nothing.
  EXPECT_EQ(r.Page("{eachvar: x{exit}}"), "x");
}

// --- Nesting that runs itself ends in an error of the stacks ---

TEST(VarNesting, SelfRunningValuesEndInAStackError) {
  for (const char* body : {"{eachvar: {r}}", "{vctx! \"a\" {r}}"}) {
    std::string page = std::string("{define! r ") + body + "}{r}";
    std::string result = PageResult(page);
    EXPECT_TRUE(result == "error 41" || result == "error 62") << body << ": " << result;
  }
}

}  // namespace
