// Element navigation: where elements end, their bodies, tag names, the next
// tag and sibling, attributes, close tags (and the notes kept for missing
// ones), rules, the close tags of block tags and the text search. Every
// table runs on exact-size heap copies, so the sanitizer build reports any
// read at or past the end of a span.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/elements.h"
#include "runtime/variables.h"
#include "runtime/writer.h"
#include "tests/unit/engine_test_support.h"

namespace {

// A heap copy of exactly the text's bytes: no NUL and no other byte after it.
class Exact {
 public:
  explicit Exact(Span s) : bytes_(new char[s.size()]), n_(s.size()) { std::memcpy(bytes_.get(), s.data(), n_); }
  const char* begin() const { return bytes_.get(); }
  const char* end() const { return bytes_.get() + n_; }
  Span span() const { return Span(bytes_.get(), n_); }
  char* data() { return bytes_.get(); }
  // The offset of a position in the copy, or -1 for null.
  long at(const char* p) const { return p ? static_cast<long>(p - begin()) : -1; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t n_;
};

std::string Words(Span s) { return IsNone(s) ? std::string() : std::string(s); }

size_t WordCount(Span s) {
  if (IsNone(s) || s.empty()) return 0;
  size_t n = 1;
  for (char c : s) n += c == ' ';
  return n;
}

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
      {"<x>a</x>", "<x>a</x>", "a"},  // the close tag ends the text
  };
  for (const Case& c : cases) {
    TestRequest req;
    Exact text(c.text);
    Span body;
    const char* after = SkipElement(text.begin(), text.end(), &body);
    EXPECT_EQ(std::string(text.begin(), after), c.element) << c.text;
    if (c.body)
      EXPECT_EQ(Words(body), c.body) << c.text;
    else
      EXPECT_TRUE(IsNone(body)) << c.text;
  }
}

TEST(Elements, CloseTagSearch) {
  struct Case {
    const char* tag;
    const char* text;  // searched from its start, at depth 1
    long after;        // the position after the close tag (the text's length when missing)
    long close;        // its start (likewise)
  };
  const Case cases[] = {
      {"span", "a<span>b</span>c</span>d", 23, 16},
      {"span", "a</SPAN>", 8, 1},
      {"span", "a</span >b", 10, 10},          // a blank before '>' is no close tag
      {"span", "<spanx></span>", 14, 7},       // '<spanx>' does not nest
      {"span", "<span />x</span>", 16, 9},     // a self-closed start tag does not nest
      {"x", "(</x>)</x>", 10, 6},              // nor is a close tag inside parentheses seen
      {"x", "[</x>]{</x>}</x>", 16, 12},
      {"y", "<rules>a</y></rules></y>", 24, 20},  // every "<rule" element is skipped whole
      {"y", "<RULER>a</y></RULER></y>", 24, 20},
      {"y", "a</y", 4, 4},                     // "</y" without its '>' at the end
  };
  for (const Case& c : cases) {
    TestRequest req;
    Exact text(c.text);
    const char* close = nullptr;
    const char* after = FindCloseTag(c.tag, text.begin(), text.end(), &close);
    EXPECT_EQ(text.at(after), c.after) << c.text;
    EXPECT_EQ(text.at(close), c.close) << c.text;
  }
}

// "<rule" elements without their close tags are each skipped once per
// search: forty of them took the search hours when each one searched again
// what the ones before it had passed.
TEST(Elements, UnclosedRuleElementsAreSkippedOnce) {
  TestRequest req;
  std::string s;
  for (int i = 0; i < 40; ++i) s += "<rule a>]<rule" + std::to_string(i) + ">";
  s += "</x>";
  Exact text(s);
  const char* close = nullptr;
  const char* after = FindCloseTag("x", text.begin(), text.end(), &close);
  EXPECT_EQ(text.at(after), static_cast<long>(s.size()));
  EXPECT_EQ(text.at(close), static_cast<long>(s.size() - 4));
}

// A missing close tag leaves the start tag alone and is noted once per
// place: the name, the text searched, and the place's serial number.
TEST(Elements, MissingCloseTagsAreNotedOnce) {
  TestRequest req;
  Exact text("<x>body");
  for (int i = 0; i < 2; ++i) {  // the same place searched twice
    const char* after = SkipElement(text.begin(), text.end());
    EXPECT_EQ(after, text.begin() + 3);
  }
  EXPECT_EQ(Words(GetVar("x-no-term")), "x");
  EXPECT_EQ(Words(GetVar("x-nt-body")), "HH:@body");
  EXPECT_EQ(Words(GetVar("x-nt-pos")), "1");
  Exact other("<y>a\tb");
  SkipElement(other.begin(), other.end());
  EXPECT_EQ(Words(GetVar("x-no-term")), "x y");
  EXPECT_EQ(Words(GetVar("x-nt-body")), "HH:@body HH:@a@09b");
  EXPECT_EQ(Words(GetVar("x-nt-pos")), "1 2");

  // Two equal bodies at two places are two places.
  Exact first("<z>q"), second("<z>q");
  SkipElement(first.begin(), first.end());
  SkipElement(second.begin(), second.end());
  EXPECT_EQ(Words(GetVar("x-nt-pos")), "1 2 3 4");

  // Memory that now holds another text of the same length is a new place.
  Exact reused("<w>aa");
  SkipElement(reused.begin(), reused.end());
  std::memcpy(reused.data(), "<w>bb", 5);
  SkipElement(reused.begin(), reused.end());
  SkipElement(reused.begin(), reused.end());
  EXPECT_EQ(Words(GetVar("x-nt-pos")), "1 2 3 4 5 6");
  EXPECT_EQ(Words(GetVar("x-no-term")), "x y z z w w");

  // The writer's <xmp> search notes its places in the same series.
  Exact xmp("<xmp>open");
  Tagize(xmp.span());
  EXPECT_EQ(Words(GetVar("x-no-term")), "x y z z w w xmp");
  EXPECT_EQ(Words(GetVar("x-nt-pos")), "1 2 3 4 5 6 7");
  // No address reaches a variable: every place is a small serial.
  EXPECT_EQ(WordCount(GetVar("x-nt-body")), 7u);
}

// The notes stop growing once the packets recorded in the request reach
// 64 KiB; the three variables stay in step and no note is cut.
// The element ends that a walk with a memo of its close-tag searches gets
// are those that searching every time gives, and so are the notes of the
// missing ones: each text is walked start tag by start tag (as the rule
// walk asks), once without a memo and once with one.
TEST(Elements, CloseTagMemoGivesWhatSearchingGives) {
  const char* const texts[] = {
      "<x>a<x>b<x>c",                              // never closed
      "<x>a<x>b</x><x>c<x>d</x>e",                 // some closed, nested
      "<x>a<X>b</X>c<x>d</x></x><x>e",             // cases differ
      "<x>(<x>)<x>[</x>]<x>b</x>",                 // tags inside groups are passed over
      "<x>a<rule><x></x></rule><x>b<x/><x>c</x>",  // "<rule" elements and a self-closed tag
      "<x><y><x></y></x><y>a<x>",                  // two names
      "<x>a</x ><x>b</x>",                         // no close tag with a blank before '>'
  };
  for (const char* text : texts) {
    std::vector<std::string> runs;
    for (int with_memo = 0; with_memo < 2; ++with_memo) {
      TestRequest req;
      Exact copy(text);
      CloseTagMemo memo;
      std::string ends;
      for (const char* p = copy.begin(); p < copy.end(); ++p) {
        if (*p != '<' || p + 1 == copy.end() || p[1] == '/') continue;
        if (p + 5 <= copy.end() && std::strncmp(p, "<rule", 5) == 0) continue;
        Span body;
        const char* after = SkipElement(p, copy.end(), &body, with_memo ? &memo : nullptr);
        ends += std::to_string(copy.at(p)) + ":" + std::to_string(copy.at(after)) + ":" +
                (IsNone(body) ? std::string("-") : std::string(body)) + " ";
      }
      runs.push_back(ends + "| " + Words(GetVar("x-no-term")) + " | " + Words(GetVar("x-nt-pos")));
    }
    EXPECT_EQ(runs[1], runs[0]) << text;
  }
}

TEST(Elements, MissingCloseTagNotesAreBounded) {
  {
    TestRequest req;
    const std::string text = "<x>" + std::string(1000, 'a');  // each packet: "HH:@" + 1000 bytes
    std::vector<std::unique_ptr<Exact>> places;
    for (int i = 0; i < 100; ++i) {
      places.push_back(std::make_unique<Exact>(text));
      SkipElement(places.back()->begin(), places.back()->end());
    }
    // 65 packets total 65260 bytes, below the bound; the 66th is the last.
    EXPECT_EQ(WordCount(GetVar("x-no-term")), 66u);
    EXPECT_EQ(WordCount(GetVar("x-nt-body")), 66u);
    Span pos = GetVar("x-nt-pos");
    EXPECT_EQ(WordCount(pos), 66u);
    EXPECT_EQ(pos.substr(pos.size() - 3), " 66");
  }
  {
    TestRequest req;
    Exact big("<x>" + std::string(100000, 'b'));
    Exact small("<y>c");
    SkipElement(big.begin(), big.end());
    SkipElement(small.begin(), small.end());
    EXPECT_EQ(GetVar("x-nt-body").size(), 4u + 100000u);  // recorded whole
    EXPECT_EQ(Words(GetVar("x-no-term")), "x");
    EXPECT_EQ(Words(GetVar("x-nt-pos")), "1");
  }
}

TEST(Elements, TagNamesTheNextTagAndSiblings) {
  TestRequest req;
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {"<img src=x>", "img"}, {"  <b>", "b"}, {"</span>", "/span"}, {"<br/>", "br"},
      {"<x{a b}y z>", "x{a b}y"}, {"<end", "end"},
  };
  for (const Case& c : cases) {
    Exact t(c.text);
    EXPECT_EQ(Words(TagName(t.begin(), t.end())), c.name) << c.text;
  }
  Exact t("ab {c <d>} <e>");
  EXPECT_EQ(t.at(NextTag(t.begin(), t.end())), 11);
  Exact none("no tags {<x>}");
  EXPECT_EQ(NextTag(none.begin(), none.end()), nullptr);
  Exact empty("< x>");
  EXPECT_EQ(CatchError([&] { TagName(empty.begin(), empty.end()); }).code, 16);

  Exact doc("<a href=x>l</a> <br>t<b>");
  EXPECT_EQ(doc.at(NextSibling(doc.begin(), doc.end())), 16);
  EXPECT_EQ(doc.at(NextSibling(doc.begin() + 16, doc.end())), 21);
  EXPECT_EQ(doc.at(NextSibling(doc.begin() + 20, doc.end())), 21);  // not at a '<': the next tag
  EXPECT_EQ(NextSibling(doc.begin() + 21, doc.end()), nullptr);
  EXPECT_EQ(NextSibling(nullptr, doc.end()), nullptr);

  Exact xmp("<XMP>a<b></xmp>c");
  EXPECT_EQ(xmp.at(SkipElementIf(xmp.begin(), xmp.end(), "<xmp>")), 15);
  EXPECT_EQ(SkipElementIf(xmp.begin(), xmp.end(), "<xm>"), nullptr);
  Exact short_text("<xm");
  EXPECT_EQ(SkipElementIf(short_text.begin(), short_text.end(), "<xmp>"), nullptr);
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
      {"<img src= a.gif>", "a.gif", true, "y"},    // ... and a bare name follows
      {"<x a=&y>", "a", true, nullptr},
      {"<x a=\"q r\">", "a", true, "q r"},
      {"<x a=\"\">", "a", true, nullptr},
      {"<x a=[b c] d>", "a", true, "b c"},
      {"<x -a=1>", "-a", false, nullptr},
      {"type=list xtype=t", "xtype", true, "t"},  // an attribute text alone
      {"<x a=1/>", "a", true, "1"},
      {"a=", "a", true, nullptr},                   // '=' at the end of the text
      {"a=\"open", "a", true, "\"open"},            // an unclosed string runs to the end
      {"b a", "a", true, "y"},
  };
  for (const Case& c : cases) {
    Exact tag(c.tag);
    Span value;
    EXPECT_EQ(FindAttribute(tag.span(), c.name, &value), c.present) << c.tag << " " << c.name;
    if (c.value)
      EXPECT_EQ(Words(value), c.value) << c.tag << " " << c.name;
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
    bool plain;
    const char* text;  // null: no attribute text
  };
  const Case cases[] = {
      {"<x a={&v} b>", false, "a=V b"},
      {"<x {&v}>", false, "{&v}"},                // 5 bytes or less: copied
      {"<vell a={&v} b>", false, "a={&v} b"},     // the language's own tag: copied
      {"<x a={&v} b>", true, "a={&v} b"},         // the caller's text is data: copied
      {"<x>", false, nullptr},
      {"<x />", false, nullptr},
      {"<x a=1/>", false, "a=1"},
  };
  for (const Case& c : cases) {
    Exact t(c.tag);
    std::optional<std::string> text = TagAttributeText(t.begin(), t.end(), c.plain);
    if (c.text) {
      ASSERT_TRUE(text.has_value()) << c.tag;
      EXPECT_EQ(*text, c.text) << c.tag;
    } else {
      EXPECT_FALSE(text.has_value()) << c.tag;
    }
  }
  Exact t("<x a={&v} b>");
  req.ctx->raw_mode = 1;  // raw mode takes attributes without evaluation
  EXPECT_EQ(TagAttributeText(t.begin(), t.end()).value_or("none"), "a={&v} b");
}

TEST(Elements, FirstChildBodies) {
  struct Case {
    const char* text;
    const char* body;  // null: none
  };
  const Case cases[] = {
      {"<x>  a b </x>", "a b "},  // leading blanks dropped, trailing ones kept
      {"text <x>b</x> <y>c</y>", "b"},
      {"<x>   </x>", ""},
      {"<x>unclosed", "unclosed"},  // to the end of the text
      {"<x/>b</x>", nullptr},
      {"<x>", nullptr},  // the tag ends the text
      {"no tag", nullptr},
      {"", nullptr},
      {"<item c=1><rule>r</rule><p>m</p></item>", "<rule>r</rule><p>m</p>"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    Exact text(c.text);
    Span body;
    EXPECT_EQ(FirstChildBody(text.begin(), text.end(), &body), c.body != nullptr) << c.text;
    if (c.body)
      EXPECT_EQ(Words(body), c.body) << c.text;
    else
      EXPECT_TRUE(IsNone(body)) << c.text;
  }
}

TEST(Elements, RuleChoice) {
  TestRequest req;
  const char* body =
      "<price>3</price>"
      "<rule type=list>A</rule>"
      "<Rule TYPE=List xtype=t>B</Rule>"
      "<rule type=default>C</rule>"
      "<rule>N</rule>"
      "<rule type=Default lan=text>D</rule>";
  struct Case {
    const char* type;  // null: absent
    const char* xtype;
    const char* rule;  // the chosen rule's text up to its first '>', or null
  };
  const Case cases[] = {
      {"list", nullptr, "<rule type=list>"},
      {"LIST", "T", "<Rule TYPE=List xtype=t>"},
      {"list", "u", "<rule type=Default lan=text>"},  // no match: the last default
      {nullptr, nullptr, "<rule>"},
      {"", "", "<rule>"},  // an empty argument counts as absent
      {"table", nullptr, "<rule type=Default lan=text>"},
  };
  Exact text(body);
  for (const Case& c : cases) {
    const char* rule = FindRule(text.begin(), text.end(), c.type ? Span(c.type) : kNone,
                                c.xtype ? Span(c.xtype) : kNone);
    ASSERT_NE(rule, nullptr) << (c.type ? c.type : "-");
    EXPECT_EQ(std::string(rule, std::strchr(c.rule, '>') - c.rule + 1), c.rule);
  }
  Exact no_default("<rule type=a>x</rule>");
  EXPECT_EQ(FindRule(no_default.begin(), no_default.end(), "b", kNone), nullptr);
  Exact empty("");
  EXPECT_EQ(FindRule(empty.begin(), empty.end(), "a", kNone), nullptr);
}

TEST(Elements, ChildElements) {
  TestRequest req;
  Exact body("<!-- c --> text <price cur=EUR>3</price><Name>n</Name><h[<4]>head</h[<4]><e/>");
  struct Case {
    const char* tag;
    const char* attr;  // null: the body
    bool found;
    const char* out;   // null: none
  };
  const Case cases[] = {
      {"price", nullptr, true, "3"},
      {"PRICE", nullptr, true, "3"},   // names match ignoring case
      {"name", nullptr, true, "n"},
      {"price", "cur", true, "EUR"},
      {"price", "vat", true, nullptr},  // the element exists without the attribute
      {"h3", nullptr, true, "head"},   // an element's name is a pattern
      {"h5", nullptr, false, nullptr},
      {"e", nullptr, true, nullptr},   // a self-closed element has no body
      {"pric", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    Span out;
    EXPECT_EQ(FindChildElement(body.begin(), body.end(), c.tag, c.attr ? Span(c.attr) : kNone, &out), c.found)
        << c.tag;
    if (c.out)
      EXPECT_EQ(Words(out), c.out) << c.tag;
    else
      EXPECT_TRUE(IsNone(out)) << c.tag;
  }
}

TEST(Elements, VellCloseTags) {
  struct Case {
    const char* name;  // null: '<vell>' blocks
    const char* text;
    long after;
    long close;
  };
  const Case cases[] = {
      {"case", "x<vellcase b>y</vellcase></vellcase>", 36, 25},
      {"case", "x</vellcase>", 12, 1},
      {"case", "x</VELLcase>", 12, 1},          // the tag word ignores case ...
      {"case", "x</vellCASE>y", 13, 13},        // ... the name does not
      {"case", "a</vell case>b", 13, 1},  // blanks after the word
      {"case", "a</vellcase! x>", 15, 1},       // a suffix byte ends the word
      {"case", "a</vellcases>", 13, 13},
      {nullptr, "a<vell>b</vell></vell>c", 22, 15},
  };
  for (const Case& c : cases) {
    TestRequest req;
    Exact text(c.text);
    const char* close = nullptr;
    const char* after = FindVellClose(c.name ? Span(c.name) : kNone, text.begin(), text.end(), &close);
    EXPECT_EQ(text.at(after), c.after) << c.text;
    EXPECT_EQ(text.at(close), c.close) << c.text;
  }
}

TEST(Elements, TextSearch) {
  struct Case {
    const char* needle;
    const char* text;
    const char* options;
    bool ignore_case;
    long found;  // -1: not found
  };
  const Case cases[] = {
      {"b", "<b>b</b>", "", false, 3},            // tags are stepped over
      {"b", "<b>b</b>", "t", false, 1},           // 't' searches inside them
      {"b", "<b>b</b>", "A", false, 1},
      {"<b>", "x<b>", "", false, 1},              // so does a needle that is a tag
      {"B", "<b>xb", "", true, 4},
      {"B", "<b>xb", "", false, -1},
      {"bC", "<b>xBc", "", true, 4},
      {"a", "<xmp>a</xmp>a", "", false, 12},      // <xmp> elements are skipped whole
      {"x", "a < x", "", false, 4},               // '<' before a blank is text
      {"x", "a<=x", "", false, 3},
      {"ab", "cab ab", "f", false, 4},            // 'f' and 'v': only at a word start
      {"ab", "(ab", "v", false, 1},
      {"ab", "ab", "f", false, 0},
      {"ab", "cab", "", false, 1},
      {"abc", "ab", "", false, -1},               // a needle longer than the text
      {"c", "ab", "", false, -1},
      {"", "ab", "", false, -1},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->ignore_case = c.ignore_case;
    Exact text(c.text);
    EXPECT_EQ(text.at(SearchText(c.needle, text.span(), c.options)), c.found) << c.needle << " in " << c.text;
    EXPECT_EQ(req.ctx->tolerant_scan, 0) << c.text;
  }
  // Unbalanced brackets inside a tag are counted, not fatal, and the old
  // tolerance comes back.
  TestRequest req;
  req.ctx->ignore_case = 1;
  Exact text("<a [b>z");
  EXPECT_EQ(text.at(SearchText("z", text.span(), "")), 6);
  EXPECT_EQ(req.ctx->tolerant_scan, 0);
  EXPECT_EQ(Words(GetVar("x-missing-ends")), "2");
}

// Under tolerant scanning a tag without its '>' is passed as text: no
// routine reads on past the end of its span.
TEST(Elements, TagsWithoutTheirEndUnderTolerantScanning) {
  TestRequest req;
  req.ctx->tolerant_scan = 1;
  Exact open("<x a=[1");
  EXPECT_EQ(SkipElement(open.begin(), open.end()), open.begin());
  EXPECT_TRUE(IsNone(TagAttributeSpan(open.begin(), open.end())));
  EXPECT_FALSE(FindAttribute(open.span(), "a"));
  Span body;
  EXPECT_FALSE(FirstChildBody(open.begin(), open.end(), &body));
  EXPECT_EQ(NextSibling(open.begin(), open.end()), nullptr);
  Exact two("<x a=1 <y>");
  EXPECT_EQ(two.at(NextSibling(two.begin(), two.end())), 7);
  Exact rule("<rule type=a>x");
  EXPECT_EQ(FindRule(rule.begin(), rule.end(), "a", kNone), rule.begin());
  Exact value("a=[b c");
  Span v;
  EXPECT_TRUE(FindAttribute(value.span(), "a", &v));
  EXPECT_EQ(Words(v), "[b c");
  Exact vell("a<vellcase x");
  EXPECT_EQ(FindVellClose("case", vell.begin(), vell.end(), nullptr), vell.end());
}

}  // namespace
