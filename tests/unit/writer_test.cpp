// Output writer and text encoders: the one-shot field width, number formats,
// the encoders and the span comparisons.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/writer.h"
#include "test_support.h"

namespace {

// What `body` writes, captured in a small sink (so that writers must grow it).
std::string Written(const std::function<void()>& body) {
  OutputSink* sink = PushSink(4);
  body();
  return PopSink(sink);
}

std::string Var(const char* name) {
  Span v = GetVar(name);
  return IsNone(v) ? "" : std::string(v);
}

}  // namespace

TEST(Writer, FieldWidthPadsOrCutsTheNextValueOnly) {
  TestRequest req;
  struct Case {
    int width;
    std::string text;
    std::string out;
  } cases[] = {
      {-5, "ab", "   ab"},
      {5, "ab", "ab   "},
      {3, "abcdef", "abc"},
      {-3, "abcdef", "abc"},
      {4, "<b>x</b>", "<b>x</b>   "},   // tags do not count
      {2, "<b>xyz</b>", "<b"},         // but the cut counts bytes
      {-3, "<b>abc</b>", "<b>"},       // |w| equal to the visible length cuts too
      {3, "<b>abc</b>", "<b>abc</b>"},
      {-4, "&#169;", "   &#169;"},     // a numeric entity is one character
      {0, "ab", "ab"},
  };
  for (const Case& c : cases) {
    std::string out = Written([&] {
      req.ctx->out.field_width = static_cast<int16_t>(c.width);
      EmitSpan(c.text);
      EmitSpan("z");
    });
    EXPECT_EQ(out, c.out + "z") << c.width << " " << c.text;
    EXPECT_EQ(req.ctx->out.field_width, 0);
  }
}

TEST(Writer, EmptyTextsAndTheWidth) {
  TestRequest req;
  // EmitSpan of an empty or no span writes nothing and leaves the width pending.
  EXPECT_EQ(Written([&] {
              req.ctx->out.field_width = 6;
              EmitSpan("");
              EmitSpan(kNone);
              EmitSpan("ab");
            }),
            "ab    ");
  // EmitTrimmed and EmitPadded of an empty text write |w| blanks and clear it.
  EXPECT_EQ(Written([&] {
              req.ctx->out.field_width = 4;
              EmitTrimmed(" \t\n ");
              EmitTrimmed("  a b \r\n");
            }),
            "    a b");
  EXPECT_EQ(Written([&] {
              req.ctx->out.field_width = -3;
              EmitPadded(nullptr, 0);
            }),
            "   ");
  EXPECT_EQ(Written([&] { EmitPadded(nullptr, 0); }), "");
  // Blanks and plain strings ignore the width.
  EXPECT_EQ(Written([&] {
              req.ctx->out.field_width = 5;
              EmitSpaces(-2);
              EmitString("x");
              EmitSpaces(1);
            }),
            "  x ");
  EXPECT_EQ(req.ctx->out.field_width, 5);
  req.ctx->out.field_width = 0;
}

TEST(Writer, SpanOrDefault) {
  TestRequest req;
  EXPECT_EQ(Written([] { EmitSpanOrDefault("", "00"); }), "00");
  EXPECT_EQ(Written([] { EmitSpanOrDefault(kNone, "00"); }), "00");
  EXPECT_EQ(Written([] { EmitSpanOrDefault(Span("\0x", 2), "00"); }), "00");
  EXPECT_EQ(Written([] { EmitSpanOrDefault("7", "00"); }), "7");
}

TEST(Writer, NumberFormatsAreThoseOfPrintf) {
  TestRequest req;
  struct Case {
    char kind;  // 'r' EmitRounded, 'n' EmitNumber
    double x;
    std::string out;
  } cases[] = {
      {'r', 2.5, "2"},  {'r', 3.5, "4"},  {'r', -0.5, "-0"}, {'r', 0.49999, "0"},
      {'r', 1e20, "100000000000000000000"},
      {'n', 0.1 + 0.2, "0.3"}, {'n', 1e21, "1e+21"}, {'n', 1.0 / 3, "0.3333333333333333"},
      {'n', 100, "100"}, {'n', -0.0, "-0"}, {'n', 2.5, "2.5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Written([&] { c.kind == 'r' ? EmitRounded(c.x) : EmitNumber(c.x); }), c.out) << c.x;
  EXPECT_EQ(Written([] { EmitRounded(-1.7976931348623157e308); }).size(), 310u);
  EXPECT_STREQ(IntToText(-2147483647 - 1), "-2147483648");
  EXPECT_STREQ(RealToText(1.5), "1.500000");
  EXPECT_EQ(FormatNumber(1e-7), "1e-07");
  // Numbers go through the width like any value.
  EXPECT_EQ(Written([&] {
              req.ctx->out.field_width = -4;
              EmitInt(42);
              EmitInt(7);
            }),
            "  427");
  EXPECT_EQ(Written([&] {
              req.ctx->out.field_width = 5;
              EmitNumber(1.5);
            }),
            "1.5  ");
}

TEST(Writer, UrlizeAndUnurlize) {
  TestRequest req;
  struct Case {
    std::string in;
    std::string out;
  } urlize[] = {
      {"a b&c/d", "a%20b%26c/d"},
      {"\xE9", "%E9"},
      {std::string("\0", 1), "%00"},
      {"@:/_-.!AZaz09", "@:/_-.!AZaz09"},
      {"+%~\"", "%2B%25%7E%22"},
  };
  for (const Case& c : urlize) EXPECT_EQ(Written([&] { Urlize(c.in); }), c.out) << c.in;
  EXPECT_EQ(Written([] { EmitUrlPair("a b", "c&d"); }), "&a%20b=c%26d");

  Case unurlize[] = {
      {"a%41%4", "aA%4"}, {"x+y", "x+y"}, {"%zz", "S"}, {"%", "%"},
      {"100%", "100%"},   {"%41%42", "AB"}, {"%e9", "\xE9"},
  };
  for (const Case& c : unurlize) EXPECT_EQ(Written([&] { Unurlize(c.in); }), c.out) << c.in;
  // A '%' within two bytes of the span end is literal, whatever follows it.
  std::string text = "a%41";
  EXPECT_EQ(Written([&] { Unurlize(Span(text.data(), 3)); }), "a%4");
}

TEST(Writer, TagizeRewritesEntitiesOutsideXmp) {
  TestRequest req;
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"&LT;p&gt;", "<lt/>p<gt/>"},
      {"a&lt;", "a<lt/>"},
      {"&amp;&lt", "&amp;&lt"},  // four bytes are needed
      {"<xmp>&lt;</xmp>", "<xmp>&lt;</xmp>"},
      {"<XMP>&lt;</xmp>&gt;", "<XMP>&lt;</xmp><gt/>"},
      {"<xmp><xmp></xmp>&lt;</xmp>&lt;", "<xmp><xmp></xmp>&lt;</xmp><lt/>"},  // nested
      {"<xmp class=x>&lt;</xmp>", "<xmp class=x><lt/></xmp>"},  // only "<xmp>" starts one
      {"<xmp>[</xmp>]&lt;</xmp>&lt;", "<xmp>[</xmp>]&lt;</xmp><lt/>"},  // groups are skipped whole
  };
  for (const Case& c : cases) EXPECT_EQ(Written([&] { Tagize(c.in); }), c.out) << c.in;
  EXPECT_EQ(Var("x-no-term"), "");
}

TEST(Writer, TagizeNotesAnUnclosedXmpOnce) {
  TestRequest req;
  std::string text = "<xmp>a&lt;";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Written([&] { Tagize(text); }), "<xmp>a<lt/>");
  EXPECT_EQ(Var("x-no-term"), "xmp");
  EXPECT_EQ(Var("x-nt-body"), "HH:@a@26lt@3B");
  EXPECT_EQ(Var("x-nt-pos").find(' '), std::string::npos);
  EXPECT_FALSE(Var("x-nt-pos").empty());
}

TEST(Writer, SqueezeInPlace) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a   b [  c ]\t  d", "a b [c]\td"},
      {"a  \r\nb", "a\r\nb"},
      {" x", " x"},
      {"[ ]", "[]"},
      {"a\x01  b", "a\x01 b"},  // other control bytes stay
  };
  for (Case c : cases) {
    size_t n = Squeeze(c.in.data(), c.in.size());
    EXPECT_EQ(c.in.substr(0, n), c.out);
  }
}

TEST(Writer, WrapText) {
  TestRequest req;
  struct Case {
    int width;
    std::string in;
    std::string out;
  } cases[] = {
      {10, "aaaa bbbb cccc", "aaaa bbbb\r\ncccc"},
      {3, "abcdefgh ij", "abcdefgh\r\nij"},     // a long word is never split
      {6, "aaaa, bbbb", "aaaa,\r\nbbbb"},       // the ',' stays on its line
      {6, "aaaa- bbbb", "aaaa-\r\nbbbb"},
      {5, "aaaa,bbbb", "aaaa\r\n,bbbb\r\n"},    // a ',' at the cut starts the next line
      {10, "ab\n\n  cd", "ab\r\ncd"},           // line ends cut, blank lines vanish
      {1, "a b c", "a\r\nb\r\nc\r\n"},
      {0, "ab cd", "ab\r\ncd\r\n"},
      {20, "  lead  trail", "lead  trail"},
      {5, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Written([&] { WrapText(c.in, c.width); }), c.out) << c.in;
}

TEST(Writer, Flatten) {
  TestRequest req;
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  a \t b   c  ", "a\tb c"},
      {"[x]y  z", "[x]y z"},          // a glued token is joined
      {"{a  b}  \"c  d\"", "{a  b} \"c  d\""},  // groups and strings stay whole
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Written([&] { Flatten(c.in); }), c.out) << c.in;
}

TEST(Writer, EmitUnquoted) {
  TestRequest req;
  struct Case {
    std::string in;
    bool keep;
    std::string out;
  } cases[] = {
      {"\"abc\"", false, "abc"},
      {"[abc]", false, "abc"},
      {"[abc]", true, "[abc]"},
      {"\"abc\"", true, "abc"},
      {"\"\"", false, ""},
      {"\"", false, ""},               // a lone quote writes nothing
      {"[", false, "["},
      {"\"a\" \"b\"", false, "\"a\" \"b\""},  // the pair must span the token
      {"abc", false, "abc"},
  };
  for (const Case& c : cases) {
    const char* s = c.in.data();
    EXPECT_EQ(Written([&] { EmitUnquoted(s, s + c.in.size(), c.keep); }), c.out) << c.in;
  }
  // Without an end: the token at start, looked for within 80 bytes.
  EXPECT_EQ(Written([] { EmitUnquoted("\"abc\" rest", nullptr, false); }), "abc");
  std::string long_string = "\"" + std::string(90, 'x') + "\"";
  EXPECT_EQ(Written([&] { EmitUnquoted(long_string.c_str(), nullptr, false); }), long_string.substr(0, 80));
  EXPECT_EQ(Written([] { EmitUnquoted(nullptr, nullptr, false); }), "");
}

TEST(Writer, EmitLiteralAndValue) {
  TestRequest req;
  struct Case {
    char kind;  // 'l' EmitLiteral, 'v' EmitValue
    std::string in;
    std::string out;
  } cases[] = {
      {'l', "\"\"", ""},  {'l', "\"a b\"", "a b"}, {'l', "[b]", "b"}, {'l', "abc", "abc"},
      {'l', "\"", "\""},  {'l', "[", "["},
      {'v', "HH:@a@20b+c", "a b c"}, {'v', "HH:xyz", "HH:xyz"}, {'v', "HH:", "HH:"},
      {'v', "\"q\"", "q"}, {'v', "[HH:@x]", "HH:@x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Written([&] { c.kind == 'l' ? EmitLiteral(c.in) : EmitValue(c.in); }), c.out) << c.in;
  EXPECT_EQ(Written([&] {
              req.ctx->out.field_width = 4;
              EmitLiteral("\"ab\"");
            }),
            "ab  ");
}

TEST(Writer, ValueAndSpanComparisons) {
  TestRequest req;
  struct Case {
    std::string a, b;
    bool ignore_case;
    bool equal;
  } cases[] = {
      {"\"abc\"", "[abc]", false, true},
      {"abc", "ABC", false, false},
      {"abc", "ABC", true, true},
      {"\"", "\"", false, true},
      {"\"\"", "", false, true},
      {"[a]", "a]", false, false},
      {"\"a", "a", false, false},
      {"\xE9", "\xC9", true, false},  // high bytes are never folded
  };
  for (const Case& c : cases) {
    req.ctx->ignore_case = c.ignore_case;
    EXPECT_EQ(ValueEquals(c.a, c.b), c.equal) << c.a << " " << c.b;
  }
  req.ctx->ignore_case = 0;
  EXPECT_TRUE(SpanEquals("ab", "ab"));
  EXPECT_FALSE(SpanEquals("ab", "abc"));
  EXPECT_FALSE(SpanEquals("ab", "AB"));
  EXPECT_TRUE(SpanEqualsNoCase("aB", "Ab"));
  EXPECT_TRUE(CharsEqualNoCase('a', 'A'));
  EXPECT_FALSE(CharsEqualNoCase('\xE9', '\xC9'));
  req.ctx->ignore_case = 1;
  EXPECT_TRUE(SpanEqualAt("AB", "abc"));
  EXPECT_TRUE(SpanEquals("ab", "AB"));
}

TEST(Writer, NameEqualsPrefixStopsAtTheNameEnd) {
  struct Case {
    const char* name;
    std::string text;
    size_t n;
    bool equal;
  } cases[] = {
      {"read.", "read.x", 5, true},
      {"read", "read.", 5, false},
      {"ex", "ex", 2, true},
      {"ex y", "ex", 2, true},                   // the name's next byte is a blank
      {"Ex", "ex", 2, false},                    // exact case
      {"ex", std::string("ex\0q", 4), 3, false}, // a NUL in the text does not extend the name
      {"", "x", 0, true},
      {"a", "a", 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NameEqualsPrefix(c.name, c.text.data(), c.n), c.equal) << c.name;
}

TEST(Writer, CompareWordsForSort) {
  TestRequest req;
  struct Case {
    std::string a, b;
    bool ignore_case;
    int sign;
  } cases[] = {
      {"_a", "A", false, 1},   // '_' sorts after 'A' ...
      {"_a", "A", true, -1},   // ... and before it when folded to lower case
      {"ab c", "ab d", false, 0},  // only the first token counts
      {"a", "ab", false, -1},
      {"b x", "a y", false, 1},
      {"\xE9", "z", false, 1},     // unsigned bytes
  };
  for (const Case& c : cases) {
    req.ctx->ignore_case = c.ignore_case;
    int r = CompareWordsForSort(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
  }
}
