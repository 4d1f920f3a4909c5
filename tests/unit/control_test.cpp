// The control verbs as pages use them: loops and their counters, when and
// whelse, classes, evaluation words, the positional verbs inside
// definitions, block-tag areas, the element loop and the rule verbs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "engine/frames.h"
#include "engine/user_tags.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"

namespace {

struct PageCase {
  const char* page;
  const char* result;
};

void ExpectPages(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) EXPECT_EQ(PageResult(c.page), c.result) << c.page;
}

// --- Loop breaks: a statement never uses up a break; loops do ---

TEST(ControlBreaks, CxLeavesOneLoopAndCxDotNLeavesN) {
  ExpectPages({
      {"{times! 3 &times cx}x", "1x"},
      {"{times! 3 {&times cx}}x", "1x"},            // a brace-wrapped body
      {"{times! 3 {{&times cx}}}x", "1x"},          // wrapped twice
      {"{times! 2 {times! 3 {\"i\" cx}; \"o\"}}x", "ioiox"},
      {"{times! 2 {times! 3 {\"i\" cx. 2}; \"o\"}}x", "ix"},
      {"{times! 2 {times! 3 {{\"i\" cx. 2}}; \"o\"}}x", "ix"},
      // Three loops: cx. 2 leaves the two inner ones.
      {"{times! 2 {times! 2 {times! 2 {\"i\" cx. 2}; \"m\"}; \"o\"}}x", "ioiox"},
      // A cx raised inside a definition is a break of the loop around the call.
      {"{define! leave cx}{times! 3 {&times leave}}x", "1x"},
      {"{&n = 0}{while! 1 {&n = &n + 1; cx}}{&n}", "1"},
      {"{&n = 0}{times! 2 {while! 1 {&n = &n + 1; cx. 2}}}{&n}", "1"},
  });
}

TEST(ControlBreaks, BreakContinueAndReturns) {
  ExpectPages({
      {"{times! 3 {&times; when! {&times == 2} break}}x", "12x"},
      {"{define! stop break}{times! 3 {&times stop}}x", "1x"},
      {"{times! 2 {times! 3 {&times; break}; \"o\"}}x", "1o1ox"},
      {"{times! 3 {&times; when! {&times == 2} continue; \".\"}}x", "1.23.x"},
      {"{times! 3 {&times exit}}x", "1"},
      {"{define! q \"a\" exit}{q}b", "a"},
      {"{define! q {times! 3 {&times; exit}}}{q}b", "1"},
      {"{define! q exit}{times! 3 {&times q}}b", "1"},
      // ex ends the body of the definition only; the loop goes on.
      {"{define! d {&times; ex; \"no\"}}{times! 2 {d \"-\"}}x", "1-2-x"},
      // ex in a loop body at page level ends the loop and that statement.
      {"{times! 3 {&times ex}}x", "1x"},
  });
  TestRequest req;
  DefinitionTables definitions;
  EXPECT_EQ(RunPageText("{times! 3 {&times; break}}"), "1");
  EXPECT_EQ(req.ctx->return_count, 0);
  EXPECT_EQ(req.ctx->break_count, 0);
}

// --- times ---

TEST(ControlTimes, PassesAndTheTimesVariable) {
  ExpectPages({
      {"{times! 3 &times}", "123"},
      {"{&times = \"x\"}{times! 2 &times}{&times}", "12x"},
      {"{times! 0 \"a\"}{times! -2 \"a\"}{times! \"none\" \"a\"}", ""},
      {"{times! 2}", ""},
      {"{times 3 \"a\"}", "error 702"},  // no suffix: not this verb
      {"{times: 2 <b>{&times}</b>}", "<b>1</b><b>2</b>"},
      {"{times.. 2 \"a\" \"b\"}", "aab"},
      {"{&n = 2}{times! &n \"a\"}", "aa"},
      // Each pass starts with the condition the verb started with.
      {"{1 == 2; times! 2 {whelse. \"e\"; 1 == 1}}", "ee"},
  });
  TestRequest req;
  DefinitionTables definitions;
  EXPECT_EQ(RunPageText("{times! 2 \"a\"}"), "aa");
  const Variable* v = FindVar("times");
  ASSERT_NE(v, nullptr);  // left existing, with no value
  EXPECT_FALSE(v->HasValue());
}

// --- while ---

TEST(ControlWhile, PassLimitAndCondition) {
  ExpectPages({
      {"{&i = 0}{while! {&i < 3} &i = &i + 1; &i}", "3"},
      {"{&maxloop = 3}{&n = 0}{while! 1 &n = &n + 1}{&n}", "3"},
      {"{&maxloop = 0}{&n = 0}{while! 1 &n = &n + 1}{&n}", "1"},
      {"{&maxloop = -5}{&n = 0}{while! 1 &n = &n + 1}{&n}", "1"},
      {"{&n = 0}{while! 1 &n = &n + 1}{&n}", "500"},
      {"{&n = 0}{while.. {&n < 2} {&n = &n + 1} \"-\"}{&n}", "-2"},
      {"{while! {1 == 2} \"x\"}{whelse: else}", ""},  // the condition is 1 afterwards
      {"{&n = 0}{while! 1 {&n = &n + 1; when! {&n == 4} break}}{&n}", "4"},
      {"{&n = 0}{while! {&n < 3} {&n = &n + 1; continue; \"x\"}}{&n}", "3"},
      {"{while!}x", "x"},
  });
}

TEST(ControlWhile, AVisitorsMaxloopIsIgnored) {
  TestRequest req;
  DefinitionTables definitions;
  FormValue("maxloop", "3");
  EXPECT_EQ(RunPageText("{&n = 0}{while! 1 &n = &n + 1}{&n}"), "500");
}

// --- when and whelse ---

TEST(ControlWhen, ConditionIsTheConditionsOutcome) {
  ExpectPages({
      {"{when! {1 == 1} \"yes\"}", "yes"},
      {"{when! {1 == 2} \"yes\"}{whelse: no}", "no"},
      {"{when: {1 == 2} <b>x</b>}{whelse: text}", "text"},
      {"{when: {1 == 1} <b>{\"x\"}</b>}", "<b>x</b>"},
      // BODY's own condition does not count.
      {"{when! {1 == 1} {1 == 2}}{whelse: else}", ""},
      // Without BODY, COND is not evaluated and the condition is 0.
      {"{when! {&x = \"set\"}}{&x}{whelse: e}", "e"},
      {"{when.. {1 == 1} \"a\" \"b\"}", "ab"},
      {"{when.. {1 == 2} \"a\" \"b\"}", "b"},
      // whelse with the condition set neither writes nor evaluates.
      {"{1 == 1; whelse! &y = \"z\"}{&y}", ""},
      {"{1 == 2; whelse. \"a\" \"b\"}", "ab"},
  });
}

// --- classify, define, evaluate, rem, now, vell ---

TEST(ControlClasses, ClassifyWritesTheClassText) {
  struct Case {
    const char* page;
    const char* variable;
    const char* value;
  };
  const Case cases[] = {
      {"{classify: Box <b>{.}</b>}", "box_class", "<box><rule><b>{.}</b></rule></box>"},
      {"{classify! Item \"x\" \"y\"}", "item_class", "<item><rule>{\"x\" \"y\"}</rule></item>"},
      {"{classify! Empty}", "empty_class", "<empty><rule>{}</rule></empty>"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    DefinitionTables definitions;
    EXPECT_EQ(RunPageText(c.page), "") << c.page;
    EXPECT_EQ(Span(GetVar(c.variable)), c.value) << c.page;
  }
  TestRequest req;
  DefinitionTables definitions;
  EXPECT_EQ(RunPageText("{classify:}x"), "x");
}

TEST(ControlEvaluation, RemNowVellEvaluate) {
  ExpectPages({
      {"{rem: anything {exit} at all}x", "x"},
      {"{&x = \"<b>{&y}</b>\"}{&y = \"Y\"}{now! &x}", "<b>Y</b>"},
      {"{now! \"plain {x}\"}", "plain {x}"},
      {"{now!}x", "x"},
      {"{vell: \"a\" \"b\"}", "ab"},
      {"{vell: ;; \"x\"}", "x"},
      {"{vell: ;}x", "x"},
      // The condition is back at its value at the verb's start.
      {"{1 == 2; vell: whelse: e}", "e"},
      // A definition made in an evaluated copy stays for the request.
      {"{vell: define! late \"L\"}{late}{late}", "LL"},
      {"{&code = \"define! fromvar &arg\"}{vell! &code}{&arg = \"A\"}{fromvar}", "A"},
  });
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->raw_mode = 1;
  RunPageText("{evaluate}");
  EXPECT_EQ(req.ctx->evaluate, 1);
  EXPECT_EQ(req.ctx->raw_mode, 0);
}

// Markup run from a text the verb owns leaves no trace of that text behind:
// a definition called later in the same statement records the markup of the
// page, not a place in the freed text.
TEST(ControlEvaluation, MarkupRunFromAnOwnedTextLeavesNoPlaceBehind) {
  const char* pages[] = {"{now! &x; box}tail</vellbox>", "{vell! &y; box}tail</vellbox>"};
  for (const char* page : pages) {
    TestRequest req;
    DefinitionTables definitions;
    SetVar("x", "a{rem: a longer remark}b");
    SetVar("y", "[a{rem: a longer remark}b]");
    RunPageText("{define! box :area}");
    EXPECT_EQ(RunPageText(page), "abtail") << page;
  }
}

// --- Positional verbs ---

TEST(ControlPositional, DotVerbs) {
  ExpectPages({
      {"{define! t . . . . ; whelse: none}{t: a b c}", "abcnone"},
      {"{define! t .#2 .}{t: a b c}", "ba"},
      {"{define! t .#0 ; whelse: none}{t: a}", ""},   // found, nothing written
      {"{define! t .#4 ; whelse: none}{t: a}", "none"},
      {"{define! t . . .-}{t: a b c}", "abb"},
      {"{define! t .-}{t: a}", "t:"},                  // nothing taken: the call word
      {"{define! t .+ . .+}{t: a b}", "aab"},
      {"{define! t .}{t! \"q\"}", "q"},
      {"{define! t .}{define! w \"W\"}{t! w}{t: w}", "Ww"},
      {"{define! t . .}{define! w \"W\"}{t.. w w}", "WW"},
      {"{define! t . .; whelse: none}{define! w \"W\"}{t. w}", "Wnone"},
      {"{define! t .}{t: [<i>{\"x\"}</i>]}", "<i>x</i>"},
      // .lit takes the argument as written; .lit N likewise.
      {"{define! t .lit}{t: {undefined-word}}", "undefined-word"},
      {"{define! t .lit2}{t: a {undefined-word}}", "{undefined-word}"},
  });
}

TEST(ControlPositional, ColonVerbs) {
  ExpectPages({
      {"{define! t :}{t: a b c}", "a b c"},
      {"{define! t . :}{t: a b c}", "ab c"},
      {"{define! t :#2}{t: a b c}", "b c"},
      {"{define! t :xmp}{t: a {x} c}", "a {x} c"},
      {"{define! t :lit}{t: a {x} c}", "a {x} c"},
      {"{define! t . :lit}{t: a {x} c}", "a{x} c"},
      {"{define! t :lit2}{t: a {x} c}", "{x} c"},
      {"{define! t :}{t! \"a\" \"b\"}", "ab"},           // '!' runs the text as a statement
      {"{define! t :}{define! w \"W\"}{t.. w w}", "W"},  // within the dots: the argument only
      {"{define! t :; whelse: none}{t}", "none"},
  });
}

// Outside any definition the positional verbs find no argument.
TEST(ControlPositional, AtPageLevelNothingIsFound) {
  for (const char* verb : {".", ".+", ".-", ".lit", ".#1", ".lit1", ":", ":#1", ":xmp", ":lit", ":area"}) {
    std::string page = std::string("{") + verb + "; whelse: none}";
    EXPECT_EQ(PageResult(page), "none") << verb;
  }
  TestRequest req;
  DefinitionTables definitions;
  RunPageText("{.}");
  EXPECT_EQ(req.ctx->found, 0);
  EXPECT_EQ(req.ctx->interp.frame_top, 0);
}

TEST(ControlPositional, ArgumentsOfTheCallersCaller) {
  ExpectPages({
      // inner's '.' evaluates '.', which was written in outer's body.
      {"{define! inner .}{define! outer inner! .}{outer: x}", "x"},
      // An ex in an argument returns from the definition where it was written.
      {"{define! inner .; \"i\"}{define! outer inner! ex; \"o\"}{outer}p", "p"},
  });
}

// Under test_only the '.' verbs only report whether the argument exists.
TEST(ControlPositional, TestOnlyProbesWithoutEvaluating) {
  TestRequest req;
  DefinitionTables definitions;
  RunPageText("{define! probe {&seen = \"ran\"}}");
  Span op = KeepText("u! probe");
  PushFrame(op.data(), SpanEnd(op));
  req.ctx->test_only = 1;
  for (const char* verb : {".", ".+", ".-", ".lit", ".#1"}) {
    req.ctx->found = 0;
    RunVerb(verb);
    EXPECT_EQ(req.ctx->found, 1) << verb;
  }
  RunVerb(".#2");
  EXPECT_EQ(req.ctx->found, 0);
  req.ctx->test_only = 0;
  EXPECT_EQ(CurrentFrame()->args_taken, 0);
  EXPECT_EQ(CurrentFrame()->cur, op.data());
  EXPECT_FALSE(IsVarSet("seen"));
  EXPECT_EQ(PageSoFar(), "");
  PopFrame();
}

// --- Block-tag areas ---

TEST(ControlAreas, AreaAndSkiparea) {
  ExpectPages({
      {"{define! box \"[\" :area \"]\"}<vellbox>inside</vellbox>after", "[inside]after"},
      {"{define! box \"[\" :area \"]\"}<vellbox>a<vellbox>b</vellbox>c</vellbox>d", "[a[b]c]d"},
      // A block tag inside the area does not undo the claim.
      {"{define! box \"[\" :area \"]\"}{define! other \"o\"}<vellbox>x<vellother>y</vellbox>z",
       "[xoy]z"},
      {"{define! box \"[\" :area \"]\"}<vellbox>no close", "[]no close"},
      {"{define! box :area1}<vellbox: a b>body</vellbox>", "a bbody"},
      {"{define! mask skiparea}<vellmask>secret</vellmask>shown", "shown"},
      {"{define! mask skiparea}<vellmask>a<vellmask>b</vellmask>c</vellmask>shown", "shown"},
      {"{define! mask skiparea}<vellmask>no close", ""},
      {"{define! mask skiparea}{mask}x</vellmask>y", "y"},
      {"{skiparea}x", "x"},
  });
}

// --- eachcapsule ---

TEST(ControlCapsules, EachElementOfTheText) {
  ExpectPages({
      {"{eachcapsule: \"<x a=1>A</x> <y b=2/>text<z>\" "
       "({&capsule_name}|{&capsule_body}|{&capsule_object}|{&capsule})}",
       "(x|a=1|A|<x a=1>A</x>)(y|b=2||<y b=2/>)(z|||<z>)"},
      {"{&v = \"V\"}{eachcapsule: \"<x a={&v}>A</x>\" {&capsule_body}}", "a=V"},
      {"{eachcapsule: \"<a>1</a><b>2</b>\"}x", "x"},
      {"{eachcapsule: \"no tags\" [x]}y", "y"},
      // The loop does not take a break: it ends the page.
      {"{eachcapsule: \"<a>1</a><b>2</b>\" {&capsule_name}{break}}x", "a"},
      {"{eachcapsule: \"a < b\" x}", "error 10"},   // an unclosed tag
      {"{eachcapsule: \"a < b>\" x}", "error 16"},  // a tag without a name
  });
}

// Attributes of elements a visitor sent are copied, never run.
TEST(ControlCapsules, AttributesFromFormInputAreNotRun) {
  const char* page = "{eachcapsule! &t {&capsule_body}}after";
  {
    TestRequest req;
    DefinitionTables definitions;
    FormValue("t", "<x a={exit}>A</x>");
    EXPECT_EQ(RunPageText(page), "a={exit}after");
  }
  {
    TestRequest req;
    DefinitionTables definitions;
    FormValue("t", "<x a={exit}>A</x>");
    EXPECT_EQ(RunPageText("{eachcapsule! {&t} {&capsule_body}}after"), "a={exit}after");
  }
  {
    TestRequest req;
    DefinitionTables definitions;
    SetVar("t", "<x a={\"run\"}>A</x>");
    EXPECT_EQ(RunPageText(page), "a=runafter");
  }
  {
    TestRequest req;
    DefinitionTables definitions;
    SetVar("t", "<x a={\"run\"}>A</x>");
    req.ctx->raw_mode = 1;
    EXPECT_EQ(RunPageText(page), "a={\"run\"}after");
  }
}

// --- Rule verbs: they call the rule engine of document mode ---

TEST(ControlRules, RuleVerbsCallTheRuleEngine) {
  ExpectPages({
      // dorule runs the chosen rule's body as rule markup, also in a page.
      {"{classify: cls L{\"!\"}}{dorule: cls [] []}", "L!"},
      {"{&cls_class = [<cls><rule type=a>A</rule><rule type=b xtype=c>BC</rule></cls>]}"
       "{dorule: cls a []}{dorule: cls b c}{dorule: cls b []}.",
       "ABC."},
      {"{dorule: nothing a b}x", "x"},  // no such class
      {"{classify: cls L}{dorule: cls list}x", "x"},  // stops at the first missing argument
      // Without a rule object there is no element to walk.
      {"{eachverb: [x]}y", "y"},
      {"{eachverb:}x", "x"},
      {"{iterate_do_verbs}x", "x"},
  });
}

// --- User-defined tags and call frames ---

TEST(ControlDefinitions, RecursionFillsTheFrameStack) {
  ExpectPages({
      {"{&d = 0}{define! r &d = &d + 1; when! {&d < 79} r}{r}{&d}", "79"},
      {"{&d = 0}{define! r &d = &d + 1; when! {&d < 80} r}{r}{&d}", "error 41"},
  });
}

// A library directory from form input does not serve words ("panels" for
// the "lan_" words).
TEST(ControlDefinitions, LanguageLibraryFromFormInputIsIgnored) {
  TempDir dir;
  WriteFile(dir / "main.lan", "{define! lan_hello \"H\"}");
  {
    TestRequest req;
    DefinitionTables definitions;
    FormValue("panels", dir.path);
    EXPECT_EQ(RunExpectingError("{lan_hello}").code, 702);
  }
  {
    TestRequest req;
    DefinitionTables definitions;
    SetVar("panels", dir.path);
    EXPECT_EQ(RunPageText("{lan_hello}{lan_hello}"), "HH");
    EXPECT_EQ(Span(GetVar("main.lan")), "lan_hello");
  }
}

TEST(ControlDefinitions, LibrariesAreNotLoadedWhileOnlyLookingUp) {
  TempDir dir;
  WriteFile(dir / "x.lib", "{define! libword \"L\"}");
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->lookup_only = 1;
  EXPECT_FALSE(CallLibraryTag(dir.path, "x.lib", "libword"));
  EXPECT_FALSE(CallFileTag(dir / "x.lib", "libword"));
  req.ctx->lookup_only = 0;
  EXPECT_TRUE(CallFileTag(dir / "x.lib", "libword"));
  EXPECT_EQ(PageSoFar(), "L");
}

}  // namespace
