// The verb dispatcher: the early forms it serves itself, the name groups,
// the library-mode gate, and the common tail down to error 702 or a quiet
// fallback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/dispatch.h"
#include "engine/user_tags.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"

namespace {

std::string Verb(Span operand) {
  size_t before = PageSoFar().size();
  RunVerb(operand);
  return PageSoFar().substr(before);
}

TEST(Dispatch, PercentForms) {
  TestRequest req;
  EXPECT_EQ(Verb("%%abc"), "%abc");
  EXPECT_EQ(Verb("%"), "%");
  // Items are evaluated one by one and joined by ','; an empty one keeps its comma.
  SetVar("b", "B");
  EXPECT_EQ(Verb("%a,,&b"), "%a,,B");
  EXPECT_EQ(Verb("%{\"x\"},[y],"), "%x,y,");
  EXPECT_EQ(Verb("   "), "");
}

TEST(Dispatch, VariableReferences) {
  TestRequest req;
  SetVar("x", "X");
  SetVar("'", "Q");
  EXPECT_EQ(Verb("&x"), "X");
  EXPECT_EQ(Verb("'x"), "X");
  EXPECT_EQ(Verb("&x   "), "X");
  EXPECT_EQ(Verb("&{\"x\"}"), "X");
  EXPECT_EQ(Verb("&'"), "Q");  // a lone quote is a name, not a quoted reference
  EXPECT_EQ(Verb("&nothing"), "");
}

TEST(Dispatch, ReferencesInEchoModeWriteThemselves) {
  TestRequest req;
  SetVar("x", "X");
  req.ctx->echo_mode = 1;
  EXPECT_EQ(Verb("&x"), "&x");
  EXPECT_EQ(Verb("&{\"x\"}"), "&x");  // a computed name is still computed
  EXPECT_EQ(Verb("@tab,1,2"), "@tab,1,2");
  EXPECT_EQ(Verb("?a,b"), "?a,b");
}

TEST(Dispatch, ComputedReferenceKeepsTheCondition) {
  TestRequest req;
  SetVar("x", "X");
  req.ctx->condition = 1;
  Verb("&{\"x\" fail}");
  EXPECT_EQ(req.ctx->saved_condition, 0);
  req.ctx->saved_condition = 1;
  Verb("&x");
  EXPECT_EQ(req.ctx->saved_condition, 0);
}

TEST(Dispatch, ReferencesClearTheOneShotFlags) {
  TestRequest req;
  req.ctx->evaluate = req.ctx->raw_mode = req.ctx->private_mode = 1;
  Verb("&x");
  EXPECT_EQ(req.ctx->evaluate + req.ctx->raw_mode + req.ctx->private_mode, 0);
}

TEST(Dispatch, EnvironmentWords) {
  TestRequest req;
  setenv("VELL_T9", "nine", 1);
  req.ctx->condition = 0;
  EXPECT_EQ(Verb("$VELL_T9"), "nine");
  EXPECT_EQ(req.ctx->found, 1);
  EXPECT_EQ(req.ctx->condition, 0);  // left as it was
  EXPECT_EQ(Verb("${\"VELL_T9\"}"), "nine");
  req.ctx->echo_mode = 1;
  EXPECT_EQ(Verb("$VELL_T9"), "$VELL_T9");
  req.ctx->echo_mode = 0;
  unsetenv("VELL_T9");
  req.ctx->condition = 1;
  EXPECT_EQ(Verb("$VELL_T9"), "");
  EXPECT_EQ(req.ctx->found, 0);
  EXPECT_EQ(req.ctx->condition, 0);
}

// A table held in a variable; its cells are read by the '@' forms.
constexpr const char* kOrders =
    ";fields id name\n"
    "17 ann\n"
    "18 bob\n";

TEST(Dispatch, CellForms) {
  struct Case {
    const char* word;
    const char* written;
    uint8_t condition;
  };
  const Case cases[] = {
      {"@orders.lcl,17,name", "ann", 1},
      {"@orders.lcl,{\"18\"},name", "bob", 1},  // parts the page wrote are evaluated
      {"@@orders.lcl,{\"18\"},name", "bob", 1},
      {"@orders.lcl,99,name", "", 0},
  };
  for (const Case& c : cases) {
    TestRequest req;
    SetVar("orders", kOrders);
    req.ctx->condition = !c.condition;
    EXPECT_EQ(Verb(c.word), c.written) << c.word;
    EXPECT_EQ(req.ctx->condition, c.condition) << c.word;
  }
}

// The reference that '@@' computes is data: a part it holds is a key as it
// stands and is not run again.
TEST(Dispatch, AComputedCellReferenceIsData) {
  TestRequest req;
  SetVar("orders", kOrders);
  FormValue("key", "{&hit = 1}");
  EXPECT_EQ(Verb("@@orders.lcl,{&key},name"), "");
  EXPECT_FALSE(IsVarSet("hit"));
  EXPECT_EQ(req.ctx->condition, 0);
}

TEST(Dispatch, TableSourceLocatorsInPageMode) {
  TestRequest req;
  EXPECT_EQ(Verb("~SQL:abc"), "SQL:abc");
  EXPECT_EQ(Verb("~file:a.vdb"), "file:a.vdb");
  EXPECT_EQ(Verb("~ODBC:x"), "ODBC:x");
  EXPECT_EQ(Verb("~WGREP:x"), "WGREP:x");
}

TEST(Dispatch, TildeWordsAreMappedPaths) {
  TestRequest req;
  req.ctx->site.global_dir = "/G";
  EXPECT_EQ(Verb("~global/x.lib"), "/G/x.lib");
  EXPECT_EQ(Verb("~global/{\"y\"}.lib"), "/G/y.lib");
}

TEST(Dispatch, XextAndCommentWords) {
  TestRequest req;
  EXPECT_EQ(Verb("xext"), "");
  req.ctx->site.x_mode = 1;
  EXPECT_EQ(Verb("xext"), ".x");
  EXPECT_EQ(Verb(";comment"), "");
  EXPECT_EQ(Verb(";"), "");
}

TEST(Dispatch, UndefinedWordsAreError702WithTheOperand) {
  struct Case {
    const char* page;
    const char* extra;
  };
  const Case cases[] = {{"{Exit}", "Exit"}, {"{exits}", "exits"}, {"{log}", "log"}, {"{logx.}", "logx."}};
  for (const Case& c : cases) {
    TestRequest req;
    ErrorRun run = RunExpectingError(c.page);
    EXPECT_EQ(run.code, 702) << c.page;
    EXPECT_NE(run.output.find(c.extra), std::string::npos) << run.output;
  }
}

TEST(Dispatch, UndefinedWordsInQuietModes) {
  TestRequest req;
  req.ctx->lookup_only = 1;
  EXPECT_EQ(Verb("foo"), "");
  EXPECT_EQ(req.ctx->statement_result, 0);
  req.ctx->lookup_only = 0;

  req.ctx->end_tag = 1;
  EXPECT_EQ(Verb("/foo"), "");
  req.ctx->end_tag = 0;

  req.ctx->echo_mode = 1;
  EXPECT_EQ(Verb("foo"), "foo");
  EXPECT_EQ(Verb("bar. x"), "bar. x");
  EXPECT_EQ(Span(GetVar("x-literals")), "[<b>foo</b> in:<xmp></xmp>] [<b>bar.</b> in:<xmp></xmp>]");
}

TEST(Dispatch, EchoedWordsNoteTheCallingStatement) {
  TestRequest req;
  DefinitionTables definitions;
  RunPageText("{define! mytag foo}");
  req.ctx->echo_mode = 1;
  EXPECT_EQ(Verb("mytag a b"), "foo");
  EXPECT_EQ(Span(GetVar("x-literals")), "[<b>foo</b> in:<xmp>mytag</xmp>]");
}

TEST(Dispatch, DocumentModeFallbacks) {
  TestRequest req;
  req.ctx->document_mode = 1;
  SetVar("naked", "N");
  req.ctx->lookup_only = 1;
  EXPECT_EQ(Verb("naked"), "N");
  EXPECT_EQ(Span(GetVar("x-naked-vars")), "naked");
  req.ctx->lookup_only = 0;
  ErrorRun run = CatchError([] { RunVerb("foo:"); });
  EXPECT_EQ(run.code, 702);
  EXPECT_EQ(Span(GetVar("vantor-def")), "foo");
}

TEST(Dispatch, UserDefinitionsComeBeforeTheTailWords) {
  EXPECT_EQ(PageResult("{define! time \"T\"}{time}"), "T");
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->dates.time_text = "08:18:53";
  EXPECT_EQ(RunPageText("{time}"), "08:18:53");
}

TEST(Dispatch, LibraryModeRunsOnlyDefinitionWords) {
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->library_mode = 1;
  req.ctx->site.x_mode = 1;
  EXPECT_EQ(RunPageText("{define! library_setup \"S\"}{library_setup}{library_}{xext}{exit}"), "S");
  EXPECT_EQ(req.ctx->return_count, 0);
  EXPECT_EQ(req.ctx->library_mode, 1);  // restored after each operand
}

// Libraries of the fallback chain are loaded once per request, and the
// variable named after a library lists the word that triggered the load.
TEST(Dispatch, AuxiliaryLibrariesServeWords) {
  TempDir dir;
  WriteFile(dir / "aux301.lib", "{&loads = \"x\" &loads}{define! auxword \"A\"}{define! other \"O\"}");
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->site.global_dir = dir.path;
  EXPECT_EQ(RunPageText("{auxword}{auxword}{other}"), "AAO");
  EXPECT_EQ(Span(GetVar("aux301.lib")), "auxword");
  EXPECT_EQ(Span(GetVar("loads")), "x");
  EXPECT_EQ(RunExpectingError("{unknown}").code, 702);
  EXPECT_EQ(Span(GetVar("loads")), "x");
}

// A library directory or path that came from form input is not used.
TEST(Dispatch, LibraryPlacesFromFormInputAreIgnored) {
  TempDir dir;
  WriteFile(dir / "shopping.lib", "{define! shopword \"S\"}");
  WriteFile(dir / "found.lib", "{define! docword \"D\"}");
  {
    TestRequest req;
    DefinitionTables definitions;
    FormValue("qmx", dir.path);
    EXPECT_EQ(RunExpectingError("{shopword}").code, 702);
  }
  {
    TestRequest req;
    DefinitionTables definitions;
    SetVar("qmx", dir.path);
    EXPECT_EQ(RunPageText("{shopword}"), "S");
  }
  {
    TestRequest req;
    DefinitionTables definitions;
    req.ctx->document_mode = 1;
    RunPageText("{define! vantor-lookup \"\"}");
    FormValue("vantor-lib", dir / "found.lib");
    EXPECT_EQ(RunExpectingError("{docword}").code, 702);
  }
  {
    TestRequest req;
    DefinitionTables definitions;
    req.ctx->document_mode = 1;
    RunPageText("{define! vantor-lookup &vantor-lib = \"" + (dir / "found.lib") + "\"}");
    EXPECT_EQ(RunPageText("{docword}"), "D");
    EXPECT_EQ(Span(GetVar("vantor-def")), "docword");
  }
}

TEST(Dispatch, IconLibrariesLoadOnce) {
  TempDir dir;
  WriteFile(dir / "icons.lib", "{&loads = \"x\" &loads}{define! *star* \"*\"}");
  TestRequest req;
  DefinitionTables definitions;
  SetVar("icondir", dir / "icons.lib");
  EXPECT_EQ(RunPageText("{*star*}"), "*");
  EXPECT_EQ(RunExpectingError("{*none*}").code, 702);
  EXPECT_EQ(Span(GetVar("loads")), "x");
}

TEST(Definitions, DefineCallAndReturn) {
  struct Case {
    const char* page;
    const char* result;
  };
  const Case cases[] = {
      {"{define! mytag \"M\"}{mytag}{mytag}", "MM"},
      {"{define! mytag \"M\" ex \"N\"}{mytag}\"after\"", "M\"after\""},
      {"{define! r ex. 2}a{r}b", "ab"},  // one level used by the call, one by the page
      {"{define: m <i>{\"x\"}</i>}{m}", "<i>x</i>"},
      {"{define! m: \"x\"}{m}", "error 702"},  // the key 'm:' is not the name 'm'
      {"{define! e}{e}", ""},
      {"{define! {\"computed\"} \"C\"}{computed}", "C"},
      {"{define! t \"1\"}{define! t \"2\"}{t}", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(PageResult(c.page), c.result) << c.page;
}

TEST(Definitions, AnEmptyBodyIsServedWithFoundClear) {
  TestRequest req;
  DefinitionTables definitions;
  RunPageText("{define! e}");
  req.ctx->found = 1;
  EXPECT_EQ(Verb("e"), "");
  EXPECT_EQ(req.ctx->found, 0);
  EXPECT_EQ(req.ctx->statement_result, 1);
}

TEST(Definitions, PageDefinitionsHideLibraryOnes) {
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->interp.definition_target = definitions.alltags.definitions;
  RunPageText("{define! both \"library\"}{define! lib \"L\"}");
  req.ctx->interp.definition_target = nullptr;
  RunPageText("{define! both \"page\"}");
  EXPECT_EQ(RunPageText("{both}{lib}"), "pageL");
}

// A library runs for its definitions, which go to "alltags"; its output is
// discarded and the page's own definitions still come first.
TEST(Definitions, LoadedLibrariesDefineIntoAlltags) {
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->paths.page_path = "page.vl";
  FileObject library;
  library.name = "site.lib";
  library.has_text = true;
  library.text = "text {define! libdef \"L\"}{define! both \"lib\"}";
  RunLoadedFile(&library);
  EXPECT_EQ(PageSoFar(), "");
  EXPECT_EQ(req.ctx->paths.page_path, "page.vl");
  EXPECT_EQ(req.ctx->interp.definition_target, nullptr);
  Span body;
  EXPECT_TRUE(FindTagDefinitionIn(&definitions.alltags, "libdef", &body));
  EXPECT_FALSE(FindTagDefinitionIn(&definitions.formtags, "libdef", &body));
  EXPECT_EQ(RunPageText("{define! both \"page\"}{both}{libdef}"), "pageL");
}

TEST(Definitions, LibraryInitIsKeptNotDefined) {
  TestRequest req;
  DefinitionTables definitions;
  Span page = KeepText("{define! library_init \"I\"}");
  RunPage(page);
  ASSERT_NE(req.ctx->interp.library_init_start, nullptr);
  EXPECT_EQ(std::string(req.ctx->interp.library_init_start, req.ctx->interp.library_init_end), "\"I\"");
  EXPECT_EQ(*req.ctx->interp.library_init_mode, '!');
  EXPECT_EQ(req.ctx->interp.define_start, nullptr);
  EXPECT_EQ(PageResult("{define! library_init \"I\"}{library_init}"), "error 702");
}

TEST(Definitions, RecursionIsBoundedByTheFrameStack) {
  EXPECT_EQ(PageResult("{define! loop loop}{loop}"), "error 41");
}

TEST(Definitions, EndTagQuietReachesOnlyTheServingBody) {
  // The body of the definition serving an end tag still has the quiet mode;
  // a word undefined inside it ends quietly only there.
  EXPECT_EQ(PageResult("{define! /box undefined-word \"x\"}</vellbox>y"), "error 702");
  EXPECT_EQ(PageResult("</vellbox>y"), "y");
}

}  // namespace

namespace {

// The '?' form: a reference the page wrote has its parts evaluated; one that
// '?{..}' computes is data, and a part of it that would run is not read.
TEST(Dispatch, CursorForms) {
  TestRequest req;
  SetVar("orders", kOrders);
  SetVar("rec", "18");
  EXPECT_EQ(Verb("?orders.lcl,&rec,name"), "bob");
  EXPECT_EQ(Verb("?{\"orders.lcl,17,name\"}"), "ann");
  FormValue("k", "{&hit = 1}");
  EXPECT_EQ(Verb("?{\"orders.lcl,17,\"}{&k}"), "");
  EXPECT_FALSE(IsVarSet("hit"));
}

}  // namespace
