// Classes, the attribute list of a tag, and the object references of
// document mode: members with and without prefixes, the references that
// reach handler routines and fixed lookups, and what a computed reference
// may and may not do.
#include <gtest/gtest.h>

#include <string>

#include "engine/frames.h"
#include "engine/objects.h"
#include "engine/tag_state.h"
#include "engine/verb.h"
#include "runtime/variables.h"
#include "tests/unit/document_test_support.h"

namespace {

TEST(Objects, ClassesAreVariablesNamedAfterTheirElement) {
  TestRequest req;
  DefineClass(KeepText("<class> <Item color=red><rule>r</rule></Item></class>"));
  EXPECT_EQ(Span(GetVar("item_class")), "<Item color=red><rule>r</rule></Item>");
  req.ctx->condition = 0;
  EXPECT_TRUE(IsClass("ITEM"));
  EXPECT_EQ(GetClassBody("item").value_or("none"), "<Item color=red><rule>r</rule></Item>");
  EXPECT_EQ(req.ctx->condition, 0);  // the reads leave the condition flag
  EXPECT_FALSE(IsClass("other"));
  req.ctx->condition = 1;
  EXPECT_FALSE(GetClassBody("other").has_value());
  EXPECT_EQ(req.ctx->condition, 1);
  // A "class" element without a body defines nothing.
  DefineClass(KeepText("<class></class>"));
  DefineClass(KeepText("<class/>"));
  EXPECT_FALSE(IsVarSet("_class"));
  // Classes are site code: a value from form input counts as none.
  FormValue("box_class", "<box><rule>EVIL</rule></box>");
  EXPECT_FALSE(IsClass("box"));
  EXPECT_FALSE(GetClassBody("box").has_value());
}

TEST(Objects, TheAttributeList) {
  TestRequest req;
  TagState t;
  ParseAttributes(&t, KeepText("type=list -skip=\"a b\" Color=red bare x= big=[say \"hi\" b=1]"));
  EXPECT_EQ(t.attribute_count, 5);
  auto written = [&](bool skip_used) {
    size_t before = PageSoFar().size();
    OutputAttributes(&t, skip_used);
    return PageSoFar().substr(before);
  };
  // A double quote inside a value cannot end the attribute.
  EXPECT_EQ(written(false), "type=\"list\" Color=\"red\" bare=\"y\" x big=\"say &quot;hi&quot; b=1\"");
  EXPECT_EQ(written(true), "Color=\"red\" bare=\"y\" x big=\"say &quot;hi&quot; b=1\"");  // "type" counts as used
  Span value;
  EXPECT_TRUE(TakeAttribute(&t, "color", &value));
  EXPECT_EQ(value, "red");
  EXPECT_FALSE(TakeAttribute(&t, "x", &value));  // no value, but taken
  EXPECT_EQ(value, "red");
  EXPECT_FALSE(TakeAttribute(&t, "none", &value));
  EXPECT_EQ(written(true), "bare=\"y\" big=\"say &quot;hi&quot; b=1\"");
  ASSERT_NE(FindAttributeEntry(&t, "BIG"), nullptr);
  EXPECT_EQ(FindAttributeEntry(&t, "skip"), nullptr);
  EXPECT_EQ(FindAttributeEntry(&t, "-skip"), nullptr);

  std::string many;
  for (int i = 1; i <= 33; ++i) many += " a" + std::to_string(i) + "=" + std::to_string(i);
  TagState full;
  Span text = KeepText(many);
  ErrorRun run = CatchError([&] { ParseAttributes(&full, text); });
  EXPECT_EQ(run.code, 703);
  EXPECT_NE(run.output.find("a33"), std::string::npos);
}

// Members are the child elements of the object's body: their body runs as
// rule markup, an attribute of theirs is its value; '~' falls back to the
// tag's own attributes. Prefixes choose the object's body, its class body,
// or another class's body; with nothing after the ':' an attribute of the
// element itself or of the class's own element is written as it stands.
TEST(Objects, MembersWithAndWithoutPrefixes) {
  const std::string classes =
      "<class><other tone=cool><label>O</label></other></class>"
      "<class><item tone=warm><label>L{\"!\"}</label>"
      "<rule type=m>[{&<price>}|{&<price cur>}|{&<PRICE>}|{&<~color>}|{&<~price>}|{&<name>}|{&<nope>}{whelse: none}]</rule>"
      "<rule type=p>[{&<this:price>}|{&<thisclass:label>}|{&<other:label>}|{&<this: color>}|"
      "{&<thisclass: tone>}|{&<other: tone>}|{&<this:>}|{&<missing:label>}|{&<this:~color>}|{&<thisclass:price>}]</rule>"
      "<rule type=e>[{evaluate; &<calc>}|{&<calc>}|{&<~code>}|{evaluate; &<~code>}]</rule>"
      "<rule type=c>[{&{\"<{&hit = 1}price>\"}}|{&hit}|{&<{\"price\"}>}]</rule>"
      "</item></class>";
  const std::string body = "><price cur=EUR>{\"3\"}</price><name>N</name><calc>\"ev\"</calc></item>";
  ExpectDocs(
      {
          {"<item type=m color=red" + body, "[3|EUR|3|red|3|N|none]"},
          {"<item type=p color=red" + body, "[3|L!|O|red|warm|cool|||red|]"},
          {"<item type=e code=[\"cd\"]" + body, "[ev|\"ev\"|\"cd\"|cd]"},
          // A computed member is looked for as it stands, never run.
          {"<item type=c" + body, "[||3]"},
      },
      classes);
}

TEST(Objects, WithoutARuleObject) {
  EXPECT_EQ(PageResult("{&-tag-name}{&'tag-name'}x"), "x");  // a property writes nothing
  EXPECT_EQ(PageResult("{1 == 1}{&.color}{whelse: A}"), "A");  // an attribute clears the flag
  EXPECT_EQ(PageResult("{1 == 1}{&<price>}{whelse: M}"), "M");  // so does a member
  EXPECT_EQ(PageResult("{&<price}"), "error 10");  // a member without its '>'
}

TEST(Objects, ReadsLeaveTheRuleObjectStackAsTheyFoundIt) {
  TestRequest req;
  req.ctx->document_mode = 1;
  size_t before = PageSoFar().size();
  RunRuleMarkup(KeepText(
      "<class><item><rule>{times! 40 {&-tag-name; &.color; &<price>; &'tag-name'; &-object}}</rule></item></class>"
      "<item color=r><price>p</price></item>"));
  EXPECT_EQ(req.ctx->interp.rule_object_top, 0);
  EXPECT_EQ(PageSoFar().size() - before, 40u * std::string("itemrpitem<price>p</price>").size());
}

// 'first.rest' references: handlers by their exact names with the h_*
// variables, the fallback routines, and the fixed lookups.
TEST(Objects, ReferencesReachHandlers) {
  const std::string setup =
      "{define! cart_value_handler &h_object; \"/\"; &h2; \"/\"; &h_reference}"
      "{define! cart_assignment_handler \"A:\"; &h_value; \"/\"; &h2}"
      "{define! reference-handler \"RH:\"; &h_object}"
      "{define! assignment-handler \"AH:\"; &h_object}"
      "{define! evil \"EVIL\"}{define! a \"A\"}"
      "{define! shop_value_handler \"SH\"}";
  struct Case {
    const char* page;
    const char* result;
  };
  const Case cases[] = {
      {"{&'cart.total.net'}", "cart/total.net/cart.total.net"},
      {"{&'other.x'}", "RH:other"},
      {"{&'cart.total' = 5}", "A:5/total"},
      {"{&'zz.q' = 1}", "AH:zz"},
      // A first part that can name no tag has no handler: it can neither
      // call another tag nor hand it arguments.
      {"{&{\"'evil x.y'\"}}", "RH:evil x"},
      {"{&{\"'a{b}.c'\"}}", "RH:a{b}"},
      // The fixed references are lookups, never handlers.
      {"{&'shop.pen'}.", "."},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->document_mode = 1;
    RunPageText(setup);
    EXPECT_EQ(RunPageText(c.page), c.result) << c.page;
  }
}

TEST(Objects, TheCustomerReference) {
  TestRequest req;
  SetVar("customer_record-table", "cust.lcl");
  SetVar("cust", ";fields id name city\n#1 Ann Rome\n");
  EXPECT_EQ(RunPageText("{&'customer.city'}|{&'customer'}"), "Rome|#1");
}

// A computed reference is data: its '@' cell is read with data parts, never
// run as a statement; one written in the page runs.
TEST(Objects, AComputedCellReferenceIsNotRun) {
  TestRequest req;
  SetVar("r", "'@{&hit = 1},k,f'");
  RunPageText("{&{&r}}");
  EXPECT_FALSE(IsVarSet("hit"));
  RunPageText("{&'@{&hit = 1},k,f'}");
  EXPECT_TRUE(IsVarSet("hit"));
}

// The existence test only probes a member: nothing is written.
TEST(Objects, TheExistenceTestProbesMembers) {
  TestRequest req;
  Span body = KeepText("<price>{\"3\"}</price>");
  Span tag = KeepText("<item color=red>");
  TagState t;
  t.body = body.data();
  t.body_end = SpanEnd(body);
  t.start_tag = tag.data();
  t.start_tag_end = SpanEnd(tag);
  PushRuleObject(&t);
  size_t before = PageSoFar().size();
  EXPECT_TRUE(TestDefined("&<price>"));
  EXPECT_FALSE(TestDefined("&<nope>"));
  req.ctx->raw_mode = 1;
  EXPECT_TRUE(TestDefined("&.color"));
  req.ctx->raw_mode = 0;
  // A property is only tested too.
  Span name = KeepText("item");
  t.name = name.data();
  t.name_end = SpanEnd(name);
  EXPECT_TRUE(TestDefined("&'tag-name'"));
  EXPECT_FALSE(TestDefined("&'tag-term'"));
  EXPECT_TRUE(TestDefined("&'object'"));
  // A computed reference is data: its member is looked for as it stands.
  EXPECT_FALSE(TestDefined("{\"&<{&hit = 1}price>\"}"));
  EXPECT_FALSE(IsVarSet("hit"));
  EXPECT_EQ(PageSoFar().size(), before);
  PopRuleObject();
  EXPECT_EQ(req.ctx->interp.rule_object_top, 0);
}

}  // namespace
