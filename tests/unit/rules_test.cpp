// The rule engine of document mode: the walk of a document, rule choice by
// type, xtype and default in each "lan", elements that write their own
// tag, anchors, the carried condition, the counters, the rule verbs, and
// the texts that stay in place while rules run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rules.h"
#include "runtime/variables.h"
#include "tests/unit/document_test_support.h"

namespace {

TEST(Rules, TheWalkOfADocument) {
  ExpectDocs({
      {"a {\"x\"}b", "a xb"},
      {"<!-- c -->x</p>", "<!-- c -->x</p>"},
      {"<!-- {\"c\"} -->", "<!-- c -->"},  // pending text is page markup
      {"<b>{\"x\"}</b>", "<b>x</b>"},       // an element without a class: its body is walked
      {"<item type=table>z</item>", "<item type=table>z</item>"},
      {"<vell \"s\">t", "st"},
      {"<vell>\"b\"</vell>c", "bc"},
      {"<xmp>{\"q\"}</xmp>", "<xmp>q</xmp>"},  // kept whole, then run as page markup
      {"<vellcase: main>A</vellcase>B", "AB"},  // block tags run one start tag at a time
      {"<class><item><rule>I</rule></item></class>x<item>z</item>", "xI"},
      {"", ""},
  });
  EXPECT_EQ(Doc("1 < 2"), "error 16");  // a tag with an empty name
  EXPECT_EQ(Doc("a {b"), "error 11");
}

TEST(Rules, RulesByTypeXtypeAndDefaultInEachLanguage) {
  const std::string classes =
      "<class><item>"
      "<rule type=list lan=text>L{x}</rule>"
      "<rule type=list xtype=x lan=html>H{\"h\"}</rule>"
      "<rule type=vell lan=VELL>\"V\"</rule>"
      "<rule type=xml lan=xml>X{\"x\"}</rule>"
      "<rule type=plain>  P{\"p\"} </rule>"
      "<rule type=bad lan=other>B</rule>"
      "<rule type=empty/>"
      "</item></class>"
      "<class><box><rule type=default>D1</rule><rule type=Default>D2</rule></box></class>";
  ExpectDocs(
      {
          {"<item type=list>z</item>", "L{x}"},
          {"<ITEM TYPE=LIST XTYPE=X>z</ITEM>", "Hh"},
          {"<item type=vell>z</item>", "V"},
          {"<item type=xml>z</item>", "Xx"},
          {"<item type=plain>z</item>", "Pp "},  // a rule body loses its leading blanks only
          {"<item type=empty>z</item>.", "."},  // a rule without a body consumes the element
          {"<item type=table>z</item>", "<item type=table>z</item>"},  // no rule, no default
          {"<item>z</item>", "<item>z</item>"},
          {"<box type=any>z</box><box>y</box>", "D2D2"},  // the last default rule
          {"<item type=bad>z</item>", "error 57"},
      },
      classes);
}

TEST(Rules, ElementsWithoutABodyAnchorsAndTheirOwnTag) {
  const std::string classes =
      "<class><a><rule type=named_anchor>[A{&-tag-object}]</rule></a></class>"
      "<class><p><rule>(P{&-tag-object})</rule></p></class>"
      "<class><item><rule><item new=1>{&-tag-object}</item></rule></item></class>";
  ExpectDocs(
      {
          // An anchor has no body: the rule replaces its start tag.
          {"<a name=top>x</a>y", "[A]x</a>y"},
          {"<a href=u>l</a>", "<a href=u>l</a>"},
          // An element of the empty-element list ends at its start tag.
          {"<p>x</p>", "(P)x</p>"},
          // A rule that writes its own element's tag is not applied to it again.
          {"<item>z</item>", "<item new=1>z</item>"},
      },
      classes);
}

TEST(Rules, ThePropertiesOfTheElementAndTheRuleObject) {
  const std::string classes =
      "<class><item><rule type=t>"
      "[{&-tag-name}|{&-tag-body}|{&-tag-object}|{&-tag-term}|{&-tag-type}|{&'subject-frame'}|{&'subject-attr'}]"
      "</rule></item></class>"
      "<class><obj><rule>({&rule-object})</rule></obj></class>";
  ExpectDocs(
      {
          {"<ITEM type=t color=red> x </ITEM>",
           "[ITEM|<ITEM type=t color=red>|x|</ITEM>|t|<ITEM type=t color=red> x </ITEM>|type=t color=red]"},
          {"<obj a=1>b</obj>", "(<obj a=1>b</obj>)"},
      },
      classes);
}

// Attributes are evaluated once, parsed afterwards (a value can so bring
// attributes of its own), and climb to the enclosing element when the
// inner element stands in the enclosing rule's own body.
TEST(Rules, AttributesOfTheElementAndOfTheOnesAroundIt) {
  const std::string classes =
      "<class><item><rule type=t>[{&.color}]</rule><rule type=u>U</rule></item></class>"
      "<class><outer><rule>[<inner>i</inner>]</rule></outer></class>"
      "<class><outer2><rule>[{&-object}]</rule></outer2></class>"
      "<class><inner><rule>({&.color}/{&..color})</rule></inner></class>";
  ExpectDocs(
      {
          {"<item type=t color=red>z</item>", "[red]"},
          {"<outer color=blue>o</outer>", "[(/blue)]"},
          {"<outer2 color=blue><inner>i</inner></outer2>", "[(/)]"},
      },
      classes);
  // The value of 'more' adds "type=u": another rule is chosen.
  const std::string more = "{&more = \"type=u color=x\"}";
  EXPECT_EQ(Doc("<item {&more}>z</item>", more), "<item type=u color=x>z</item>");
  EXPECT_EQ(Doc(classes + "<item {&more}>z</item>", more), "U");
}

// Braces in an attribute run once: the start tag that passes through is
// written with the attribute text as it was evaluated.
TEST(Rules, BracesInAnAttributeRunOnce) {
  const std::string setup = "{&n = 0}";
  EXPECT_EQ(Doc("<x a={&n = &n + 1; &n}>b</x>{&n}", setup), "<x a=1>b</x>1");
  EXPECT_EQ(Doc("<class><x><rule type=other>R</rule></x></class><x a={&n = &n + 1; &n}>b</x>{&n}", setup),
            "<x a=1>b</x>1");
  EXPECT_EQ(Doc("<class><x><rule><x k={&n = &n + 1; &n}>{&-tag-object}</x></rule></x></class><x>b</x>{&n}", setup),
            "<x k=1>b</x>1");
  // Short attribute texts and the language's own tags run with their tag.
  EXPECT_EQ(Doc("<x {\"q\"}>b</x>"), "<x q>b</x>");
  EXPECT_EQ(Doc("<xmp a={&n = &n + 1; &n}>b</xmp>{&n}", setup), "<xmp a=1>b</xmp>1");
}

// A text whose attributes are data (its caller read it from form input)
// has them copied and written as they stand; raw mode does the same.
TEST(Rules, PlainAttributeTextsAreWrittenAsTheyStand) {
  TestRequest req;
  req.ctx->document_mode = 1;
  SetVar("n", "0");
  Span doc = KeepText("<class><x><rule>[{&.a}]</rule></x></class><x a={&n = 9}>b</x><y a={&n = 9} b>c</y>{&n}");
  size_t before = PageSoFar().size();
  RunRuleMarkup(doc, true);
  EXPECT_EQ(PageSoFar().substr(before), "[&n = 9]<y a={&n = 9} b>c</y>0");
}

TEST(Rules, TheCarriedCondition) {
  ExpectDocs({
      {"{1 == 2}{whelse: A}", "A"},               // each brace group starts with the last one's result
      {"{1 == 2}<vell 1 == 1>{whelse: B}", "B"},  // a vell tag leaves it
      {"<class><c><rule>{1 == 2}</rule></c></class><c>x</c>{whelse: C}", "C"},  // a rule's result carries
      {"<class><c><rule>{1 == 1}</rule></c></class>{1 == 2}<c>x</c>{whelse: D}.", "."},
  });
}

// 'ex' ends one rule application and the document goes on; 'exit' ends the
// document; a loop break raised in a rule never leaves it.
TEST(Rules, ReturnsAndBreaksInsideRules) {
  const std::string items = "<item>a</item>b<item>c</item>d";
  EXPECT_EQ(Doc("<class><item><rule>R{ex}X</rule></item></class>" + items), "RbRd");
  EXPECT_EQ(Doc("<class><item><rule>R{cx}X</rule></item></class>" + items), "RbRd");
  EXPECT_EQ(Doc("<class><item><rule>R{cx. 2}X</rule></item></class>" + items), "RbRd");
  EXPECT_EQ(Doc("<class><item><rule>R{cx. 2}</rule></item></class>" + items), "RbRd");  // also as its last step
  EXPECT_EQ(Doc("<class><item><rule>R{exit}X</rule></item></class>" + items), "R");
  EXPECT_EQ(Doc("a{ex}b"), "a");  // a return stops the walk; the text before it is written
  // A loop around dorule goes on: the rule's break ended its own run.
  EXPECT_EQ(Doc("<class><c><rule>{cx}</rule></c></class>{times! 3 {&times; dorule: c [] []}}"), "123");
}

TEST(Rules, TheRuleVerbs) {
  const std::string classes =
      "<class><list><rule>[{iterate_do_verbs}]</rule></list></class>"
      "<class><a1><rule>A{&-tag-object}</rule></a1></class>"
      "<class><each><rule>[{eachverb: *}]</rule></each></class>"
      "<class><pick><rule type=x>X</rule><rule type=y xtype=z>YZ</rule></pick></class>";
  ExpectDocs(
      {
          // Only elements with a class run; rule elements and text are passed.
          {"<list><a1>1</a1> t <b1>2</b1><rule>r</rule><a1>3</a1></list>", "[A1A3]"},
          // Every element of the body, a close tag standing alone included.
          {"<each><x>1</x> t <y/></z></each>", "[***]"},
          {"{dorule: pick x []}{dorule: pick y z}{dorule: pick y []}", "XYZ"},
      },
      classes);
  // The walk of eachverb stops at a pending return: 'ex' leaves the rule
  // application once, not once per child, and the document goes on.
  EXPECT_EQ(Doc("<class><each><rule>[{eachverb! ex}]</rule></each></class><each><x/><y/><z/></each>after"),
            "[after");
}

// Classes are site code: a class variable stored from form input is none.
TEST(Rules, AClassFromFormInputIsNoClass) {
  TestRequest req;
  req.ctx->document_mode = 1;
  FormValue("item_class", "<item><rule>EVIL</rule></item>");
  EXPECT_EQ(RunPageText("{dorule: item [] []}."), ".");
  size_t before = PageSoFar().size();
  RunRuleMarkup(KeepText("<item>z</item>"));
  EXPECT_EQ(PageSoFar().substr(before), "<item>z</item>");
  RunRuleMarkup(KeepText("<class><item><rule>OK</rule></item></class><item>z</item>"));
  EXPECT_EQ(PageSoFar().substr(before), "<item>z</item>OK");
}

// A rule that assigns its own class while it runs changes the next element;
// the body that runs stays as it was (its text is the run's own copy).
TEST(Rules, TextsStayInPlaceWhileRulesRun) {
  EXPECT_EQ(Doc("<class><item><rule>{&item_class = \"<item><rule>NEW</rule></item>\"}OLD{\"!\"}</rule></item></class>"
                "<item>a</item><item>b</item>"),
            "OLD!NEW");
  EXPECT_EQ(Doc("<class><c><rule>{&c_class = \"<c><rule>2</rule></c>\"}1{\"!\"}</rule></c></class>"
                "{dorule: c [] []}{dorule: c [] []}"),
            "1!2");
}

// Every run of rule markup counts one level of the request's depth: the
// 251st nested run ends the request with error 41.
TEST(Rules, NestingIsBounded) {
  {
    TestRequest req;
    req.ctx->document_mode = 1;
    req.ctx->interp.rule_run_depth = 248;
    ErrorRun run = CatchError([] {
      RunRuleMarkup(KeepText("<class><x><rule>{dorule: y [] []}</rule></x></class>"
                             "<class><y><rule>Y</rule></y></class><x>a</x>"));
    });
    EXPECT_EQ(run.code, 41);
    EXPECT_NE(run.output.find("rule depth 251"), std::string::npos);
  }
  {
    // A rule that runs itself through dorule pushes no rule object; it ends
    // the request instead of exhausting the process stack.
    TestRequest req;
    req.ctx->document_mode = 1;
    ErrorRun run = CatchError([] {
      RunRuleMarkup(KeepText("<class><loop><rule>{dorule: loop [] []}</rule></loop></class>{dorule: loop [] []}"));
    });
    EXPECT_TRUE(run.ended);
  }
}

TEST(Rules, EachRunGivesItsDepthBack) {
  TestRequest req;
  req.ctx->document_mode = 1;
  RunRuleMarkup(KeepText("<class><item><rule>{&-object}{ex}</rule></item></class><item><item>x</item></item>"));
  EXPECT_EQ(req.ctx->interp.rule_run_depth, 0);
  EXPECT_EQ(req.ctx->interp.rule_object_top, 0);
}

TEST(Rules, LibrariesRunThroughTheRuleRunnerInDocumentMode) {
  TestRequest req;
  req.ctx->document_mode = 1;
  FileObject* lib = FileObjectFromText(nullptr, "lib/x.lib", "<class><item><rule>I</rule></item></class>out{define! r \"R\"}");
  RunLoadedFile(lib);
  EXPECT_EQ(PageSoFar(), "");  // the output is discarded
  EXPECT_EQ(RunPageText("{r}{dorule: item [] []}"), "RI");
}

}  // namespace
