// Element navigation: where elements end, their bodies, tag names, the next
// tag, attributes, and the notes kept for missing close tags.
#include <gtest/gtest.h>

#include <string>

#include "engine/elements.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"

namespace {

TEST(Elements, WhereAnElementEnds) {
  struct Case {
    const char* text;
    const char* element;  // the text up to the element's end
    const char* body;     // its body, or null when it has none
  };
  const Case cases[] = {
      {"<br>text", "<br>", nullptr},
      {"<P class=x>text", "<P class=x>", nullptr},
      {"<TABLE>x</TABLE>", "<TABLE>", nullptr},  // a list name ends at its start tag
      {"<div>x</div>", "<div>", nullptr},
      {"<x/>after", "<x/>", nullptr},
      {"<!-- c -->x", "<!-- c -->", nullptr},
      {"</p>x", "</p>", nullptr},
      {"<span>a<span>b</span>c</span>d", "<span>a<span>b</span>c</span>", "a<span>b</span>c"},
      {"<span>a<span/>b</span>c", "<span>a<span/>b</span>", "a<span/>b"},
      {"<span>a</SPAN>b", "<span>a</SPAN>", "a"},
      {"<span>a</span >b</span>", "<span>a</span >b</span>", "a</span >b"},
      {"<a name=top>x</a>", "<a name=top>", nullptr},
      {"<a href=x>link</a>y", "<a href=x>link</a>", "link"},
      {"<vell x>y</vell>", "<vell x>", nullptr},
      {"<vell>y</vell>z", "<vell>y</vell>", "y"},
      {"<x>{</x>}</x>z", "<x>{</x>}</x>", "{</x>}"},  // a close tag inside braces is not seen
      {"<cls><rule>a</cls></rule>b</cls>c", "<cls><rule>a</cls></rule>b</cls>", "<rule>a</cls></rule>b"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    Span text = KeepText(c.text);
    Span body;
    const char* after = SkipElement(text.data(), SpanEnd(text), &body);
    EXPECT_EQ(std::string(text.data(), after), c.element) << c.text;
    if (c.body)
      EXPECT_EQ(std::string(body), c.body) << c.text;
    else
      EXPECT_TRUE(IsNone(body)) << c.text;
  }
}

// A missing close tag leaves the start tag alone and is noted once per place.
TEST(Elements, MissingCloseTagsAreNotedOnce) {
  TestRequest req;
  Span text = KeepText("<x>body");
  for (int i = 0; i < 2; ++i) {
    const char* after = SkipElement(text.data(), SpanEnd(text));
    EXPECT_EQ(after, text.data() + 3);
  }
  EXPECT_EQ(Span(GetVar("x-no-term")), "x");
  EXPECT_EQ(Span(GetVar("x-nt-body")), "HH:@body");
  Span pos = GetVar("x-nt-pos");
  EXPECT_EQ(pos.find(' '), Span::npos) << pos;
  Span other = KeepText("<y>a\tb");
  SkipElement(other.data(), SpanEnd(other));
  EXPECT_EQ(Span(GetVar("x-no-term")), "x y");
  EXPECT_EQ(Span(GetVar("x-nt-body")), "HH:@body HH:@a@09b");
}

TEST(Elements, TagNamesAndTheNextTag) {
  TestRequest req;
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {"<img src=x>", "img"}, {"  <b>", "b"}, {"</span>", "/span"}, {"<br/>", "br"},
      {"<x{a b}y z>", "x{a b}y"},
  };
  for (const Case& c : cases) {
    Span t = KeepText(c.text);
    EXPECT_EQ(std::string(TagName(t.data(), SpanEnd(t))), c.name) << c.text;
  }
  Span t = KeepText("ab {c <d>} <e>");
  const char* tag = NextTag(t.data(), SpanEnd(t));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(std::string(tag), "<e>");
  Span none = KeepText("no tags {<x>}");
  EXPECT_EQ(NextTag(none.data(), SpanEnd(none)), nullptr);
  Span empty = KeepText("< x>");
  EXPECT_EQ(CatchError([&] { TagName(empty.data(), SpanEnd(empty)); }).code, 16);
}

TEST(Elements, Attributes) {
  TestRequest req;
  struct Case {
    const char* tag;
    const char* name;
    bool present;
    const char* value;  // null: no value
  };
  const Case cases[] = {
      {"<img src=a.gif border>", "src", true, "a.gif"},
      {"<img src=a.gif border>", "border", true, "y"},
      {"<img src=a.gif border>", "alt", false, nullptr},
      {"<img SRC =a.gif>", "src", true, "a.gif"},
      {"<img src= a.gif>", "src", true, nullptr},  // a blank after '=': no value
      {"<x a=&y>", "a", true, nullptr},
      {"<x a= b>", "a", true, nullptr},
      {"<x a=\"q r\">", "a", true, "q r"},
      {"<x a=\"\">", "a", true, nullptr},
      {"<x -a=1>", "-a", false, nullptr},
      {"type=list xtype=t", "xtype", true, "t"},  // an attribute text alone
      {"<x a=1/>", "a", true, "1"},
  };
  for (const Case& c : cases) {
    Span value;
    EXPECT_EQ(FindAttribute(c.tag, c.name, &value), c.present) << c.tag << " " << c.name;
    if (c.value)
      EXPECT_EQ(std::string(value), c.value) << c.tag << " " << c.name;
    else
      EXPECT_TRUE(IsNone(value)) << c.tag << " " << c.name;
  }
}

TEST(Elements, AttributeTexts) {
  TestRequest req;
  DefinitionTables definitions;
  SetVar("v", "V");
  struct Case {
    const char* tag;
    const char* text;  // null: no attribute text
  };
  const Case cases[] = {
      {"<x a={&v} b>", "a=V b"},
      {"<x {&v}>", "{&v}"},                // 5 bytes or less: copied
      {"<vell a={&v} b>", "a={&v} b"},     // the language's own tag: copied
      {"<x>", nullptr},
      {"<x />", nullptr},
      {"<x a=1/>", "a=1"},
  };
  for (const Case& c : cases) {
    Span t = KeepText(c.tag);
    std::optional<std::string> text = TagAttributeText(t.data(), SpanEnd(t));
    if (c.text) {
      ASSERT_TRUE(text.has_value()) << c.tag;
      EXPECT_EQ(*text, c.text) << c.tag;
    } else {
      EXPECT_FALSE(text.has_value()) << c.tag;
    }
  }
}

}  // namespace
