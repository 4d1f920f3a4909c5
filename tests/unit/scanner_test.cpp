// Token scanner: what a word, an argument, a bracket group and a string are,
// the searches, and the bounds: a span end is "no byte" even when the text
// goes on behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "runtime/scanner.h"
#include "runtime/writer.h"
#include "test_support.h"

namespace {

// Offset of a result position in text, or -1 for null.
long Off(const char* pos, const std::string& text) { return pos ? pos - text.data() : -1; }

// Runs body, which must end the request through the error exit; returns the
// clause span the scanner recorded for it. The error page goes to a
// captured standard output.
std::string FailedClause(TestRequest& req, const std::function<void()>& body) {
  // EndsRequest gives 0 when the body ended the request, so the -1 set here can never pass for an
  // ending. Nothing in this helper clears the clause span, and callers reuse one request for
  // several cases. The status check therefore reports a body that returned normally, where a
  // clause left by an earlier case would otherwise be read as its own.
  int status = -1;
  CaptureStdout([&] { status = EndsRequest(body); });
  // The globals are pointed back at the request after the error exit, so the next scan in the same
  // test runs on this context and this output.
  g_ctx = req.ctx;
  g_out = &req.ctx->out;
  EXPECT_EQ(status, 0) << "the request did not end";
  const char* s = req.ctx->interp.clause_start;
  const char* e = req.ctx->interp.clause_end;
  return s && e ? std::string(s, e) : std::string("<none>");
}

// The number of closers that tolerant scans of this request found missing, as text. It is empty
// while the variable is unset, so a test can tell "nothing counted" from a count.
std::string MissingEnds() {
  Span v = GetVar("x-missing-ends");
  return IsNone(v) ? "" : std::string(v);
}

}  // namespace

// The expected table is built from the byte values, so a change to a class must be made here too.
// Bit 0x40 is shared by the blanks, ';', '[' and '{', the bytes at which a plain word can stop;
// '(' lacks it. Bit 0x01 marks the four openers. Every byte up to 32 counts as a blank, NUL
// included, and bytes from 128 up have no class at all.
TEST(Scanner, ClassTableEntries) {
  auto expected = [](int b) -> uint8_t {
    if (b == 10 || b == 13) return 0x44;
    if (b <= 32) return 0x40;
    switch (b) {
      case '(': return 0x03;
      case '<': return 0x01;
      case '[': case '{': return 0x43;
      case ')': case ']': case '}': return 0x80;
      case '$': case '%': case '&': case '\'': case '?': case '@': return 0x08;
      case '~': return 0x28;
      case '!': case '.': case ':': return 0x10;
      case ';': return 0x40;
      default: return 0;
    }
  };
  for (int b = 0; b < 256; ++b) EXPECT_EQ(CharClassTable[b], expected(b)) << "byte " << b;
}

// '<' gets code 0 although the class table marks it as an opener, while the double quote has a
// code without being one. The two lookups cannot stand in for each other.
TEST(Scanner, BracketCodes) {
  EXPECT_EQ(BracketCode('{'), 1);
  EXPECT_EQ(BracketCode('['), 2);
  EXPECT_EQ(BracketCode('('), 3);
  EXPECT_EQ(BracketCode('"'), 5);
  EXPECT_EQ(BracketCode('<'), 0);
}

// The result is the offset just past the closer. In "(a (b) c) x" the inner pair raises and lowers
// the depth, the outer ')' stands at 8, and the answer is 9. Since other brackets and quotes are
// plain bytes here, "{a "}" b}" already ends at the quoted '}' at 4, giving 5.
TEST(Scanner, MatchBracketCountsOnlyItsOwnKind) {
  TestRequest req;
  struct Case {
    std::string text;
    long end;
  } cases[] = {
      {"(a (b) c) x", 9},
      {"[a]b", 3},
      {"(a [b) c]", 6},       // other kinds do not nest
      {"{a \"}\" b}", 5},     // quotes are not special
      {"<a href=x>", 10},
      {"<x a>=b>", 8},        // '>=' never closes
      {"<a < b>c>", 7},       // '< ' does not open
  };
  for (const Case& c : cases)
    EXPECT_EQ(Off(MatchBracket(c.text.data(), c.text.data() + c.text.size()), c.text), c.end) << c.text;
}

TEST(Scanner, MatchBracketLooksNoFurtherThanTheSpanEnd) {
  TestRequest req;
  // The '=' behind the span does not stop the '>' from closing.
  std::string text = "<a>=";
  // Only three bytes are in the span, so the '>' at 2 is its last byte and closes the tag. With
  // the '=' inside the span the pair would read as '>=' and close nothing.
  EXPECT_EQ(Off(MatchBracket(text.data(), text.data() + 3), text), 3);
  // A '<' whose next byte lies behind the span does not open: nothing closes.
  req.ctx->tolerant_scan = 1;
  std::string lone = "<a>";
  // In tolerant mode the missing closer yields the span end, here 1, and is counted instead of
  // ending the request.
  EXPECT_EQ(Off(MatchBracket(lone.data(), lone.data() + 1), lone), 1);
  EXPECT_EQ(MissingEnds(), "1");
}

// The recorded clause runs from the opener that found no partner to the end of the span, not to
// the end of the text. In "<=x>" the '<' does not open because '=' follows it, so the later '>'
// has nothing to close.
TEST(Scanner, MissingCloserEndsTheRequestWithTheClause) {
  TestRequest req;
  struct Case {
    std::string text;
    size_t span;  // bytes of the text that the scan may see
  } cases[] = {
      {"[a b", 4}, {"(a)", 2}, {"<=x>", 4}, {"{a", 2}, {"<a", 2},
  };
  for (const Case& c : cases) {
    std::string clause = FailedClause(req, [&] { MatchBracket(c.text.data(), c.text.data() + c.span); });
    EXPECT_EQ(clause, c.text.substr(0, c.span));
  }
  std::string brace = "x {a";
  EXPECT_EQ(FailedClause(req, [&] { BraceGroupLength(brace.data() + 2, brace.data() + 4); }), "{a");
  // The word starts at '$', but the clause starts at the '<' inside it: the report names the
  // unclosed group, not the whole word.
  std::string sigil = "$a<b c";
  EXPECT_EQ(FailedClause(req, [&] { WordLength(sigil.data(), sigil.data() + sigil.size()); }), "<b c");
}

// The count builds up over the request: the parenthesis makes it 1 and the tag makes it 2. A brace
// still ends the request with its clause, whatever the tolerant setting.
TEST(Scanner, TolerantScanningCountsMissingClosersButNeverABrace) {
  TestRequest req;
  req.ctx->tolerant_scan = 1;
  std::string paren = "(a b";
  EXPECT_EQ(Off(MatchBracket(paren.data(), paren.data() + 4), paren), 4);
  std::string tag = "<a b";
  // TagEnd signals a missing '>' by returning its own start, unlike MatchBracket, which returns
  // the span end. A caller that loops on TagEnd must handle a result that did not advance.
  EXPECT_EQ(Off(TagEnd(tag.data(), tag.data() + 4), tag), 0);  // the tag's own start
  EXPECT_EQ(MissingEnds(), "2");
  const char* opener = paren.data();
  // MissingEnd steps one byte past the position it is given, but stays put when that position is
  // already the span end, so its result never leaves the span.
  EXPECT_EQ(MissingEnd(opener, opener + 4, '('), opener + 1);
  EXPECT_EQ(MissingEnd(opener + 4, opener + 4, '('), opener + 4);
  std::string brace = "{a";
  EXPECT_EQ(FailedClause(req, [&] { MatchBracket(brace.data(), brace.data() + 2); }), "{a");
  EXPECT_EQ(FailedClause(req, [&] { BraceGroupLength(brace.data(), brace.data() + 2); }), "{a");
}

// For "<x a>=b>" TagEnd stops at the first '>' and gives 5, where MatchBracket gives 8: the '>='
// exception belongs to bracket matching only. Here a '>' inside a string, parentheses or square
// brackets is passed over, and a nested tag is skipped as a group.
TEST(Scanner, TagEndSkipsGroupsAndStrings) {
  TestRequest req;
  struct Case {
    std::string text;
    long end;
  } cases[] = {
      {"<x a>=b>", 5},
      {"<a t=\"x>y\" b>c", 13},
      {"<a (>) [>] b>", 13},
      {"<a<b>c>d", 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Off(TagEnd(c.text.data(), c.text.data() + c.text.size()), c.text), c.end) << c.text;
}

// Nested braces count but strings do not. The pair around b closes at 5, then the quoted '}' at 8
// brings the depth to zero, so the length is 9 and the rest is left over.
TEST(Scanner, BraceGroupLength) {
  TestRequest req;
  std::string text = "{a {b} \"}\" c} d";
  EXPECT_EQ(BraceGroupLength(text.data(), text.data() + text.size()), 9u);
}

// The four lengths differ in what they take in. A word stops before '[' or '{' and ends after a
// leading brace group, so "{a b}c d" gives 5. An argument carries on through groups glued to it,
// so "x[1 2]y z" gives 7. A name drops a trailing '!' or dots. A ';' ends a word or argument only
// when a blank or the span end follows it, except that a ';' standing first is a word of one byte.
TEST(Scanner, WordArgumentAndNameLengths) {
  TestRequest req;
  enum Kind { kWord, kArgument, kName, kVariable };
  struct Case {
    Kind kind;
    std::string text;
    size_t span;  // 0: the whole text
    size_t length;
  } cases[] = {
      {kWord, "abc;def ghi", 0, 7},
      {kWord, "abc; def", 0, 3},
      {kWord, "abc;x", 4, 3},      // a ';' at the span end ends the word
      {kWord, ";", 0, 1},
      {kWord, "\"a b\" c", 0, 5},
      {kWord, "\"abc", 0, 4},       // unclosed string: the rest
      {kWord, "\"", 0, 1},          // a lone quote is an unclosed string
      {kWord, "\"ab\"", 3, 3},      // the closing quote lies behind the span
      {kWord, "ab[c] d", 0, 2},
      {kWord, "ab{c} d", 0, 2},
      {kWord, "[x] y", 0, 0},
      {kWord, "{a b}c d", 0, 5},
      {kWord, "ab\xE9\xFF cd", 0, 4},  // high bytes are never blanks
      {kVariable, "&x=5 y", 0, 4},
      {kVariable, "@a[b c] d", 0, 7},
      {kVariable, "$x; y", 0, 2},
      {kVariable, "$x;y z", 0, 4},
      {kVariable, "$a\"b c\"d e", 0, 8},
      {kVariable, "&f(a b)", 0, 7},
      {kArgument, "f(a b)g h", 0, 7},
      {kArgument, "x[1 2]y z", 0, 7},
      {kArgument, "[a b] c", 0, 5},
      {kArgument, "x{y z} w", 0, 6},
      {kArgument, "a;b; c", 0, 3},
      {kName, "define! x", 0, 6},
      {kName, "name..", 0, 4},
      {kName, "x!.", 0, 1},
      {kName, "...", 0, 0},
      {kName, "log10.", 0, 5},
  };
  for (const Case& c : cases) {
    const char* p = c.text.data();
    const char* end = p + (c.span ? c.span : c.text.size());
    size_t got = c.kind == kWord       ? WordLength(p, end)
                 : c.kind == kArgument ? ArgumentLength(p, end)
                 : c.kind == kName     ? NameLength(p, end)
                                       : VariableTokenLength(p, end);
    EXPECT_EQ(got, c.length) << c.text;
  }
}

// SkipToken and ArgumentEnd pass leading blanks and return where the token ends, or the span end
// if there is none. NextToken returns where the following token starts, or null. It does not skip
// leading blanks first: "  b" gives 2 because the token at the start is empty.
TEST(Scanner, TokenEndsAndNextToken) {
  TestRequest req;
  enum Kind { kSkip, kArgEnd, kNext };
  struct Case {
    Kind kind;
    std::string text;
    long result;
  } cases[] = {
      {kSkip, "  abc d", 5},
      {kSkip, "  (a b) c", 7},
      {kSkip, "   ", 3},
      {kArgEnd, "  a[b c]d e", 9},
      {kArgEnd, " [a b] c", 6},
      {kNext, "{x}y z", 5},       // the glued 'y' goes with the first token
      {kNext, "{x}{y}z w", 6},    // only one glued token is absorbed
      {kNext, "  b", 2},
      {kNext, "a  ", -1},
      {kNext, "a", -1},
      {kNext, "", -1},
  };
  for (const Case& c : cases) {
    const char* p = c.text.data();
    const char* end = p + c.text.size();
    const char* got = c.kind == kSkip ? SkipToken(p, end) : c.kind == kArgEnd ? ArgumentEnd(p, end) : NextToken(p, end);
    EXPECT_EQ(Off(got, c.text), c.result) << c.text;
  }
}

TEST(Scanner, SkipArgumentsAndSemicolons) {
  TestRequest req;
  std::string list = "a [b c] d";
  const char* end = list.data() + list.size();
  // After two arguments the result is the start of the third, the 'd' at 8. A count of 0 leaves
  // the position alone, and a count that uses up the list gives null because no argument follows.
  EXPECT_EQ(Off(SkipArguments(list.data(), end, 2), list), 8);
  EXPECT_EQ(Off(SkipArguments(list.data(), end, 0), list), 0);
  EXPECT_EQ(SkipArguments(list.data(), end, 3), nullptr);
  std::string semi = "[x];[y];z w";
  // Items joined by ';' with no blank between them are one chain, so the scan passes all three and
  // stops at the blank at 9.
  EXPECT_EQ(Off(SkipSemicolons(semi.data(), semi.data() + semi.size()), semi), 9);
}

TEST(Scanner, BlankSkipping) {
  TestRequest req;
  std::string text = "  ab  ";
  const char* end = text.data() + text.size();
  EXPECT_EQ(Off(SkipBlanks(text.data(), end), text), 2);
  // SkipBlanks says "only blanks left" with null, which callers must test before using the result;
  // SkipBlanksOrEnd gives the span end in the same case.
  EXPECT_EQ(SkipBlanks(text.data() + 4, end), nullptr);
  EXPECT_EQ(SkipBlanksOrEnd(text.data() + 4, end), end);
  EXPECT_EQ(Off(SkipNonBlank(text.data() + 2, end), text), 4);
  // The explicit length keeps all three bytes; built from the literal alone, the string would stop
  // at the NUL.
  std::string nul("a\0b", 3);  // NUL is a blank
  EXPECT_EQ(Off(SkipNonBlank(nul.data(), nul.data() + 3), nul), 1);
}

// A line that begins with a blank continues the one before it. In "a\n b\nc" the line feed at 1 is
// followed by a blank, so the next line is the 'c' at 5. Fields differ from tokens in that text
// glued to a group is a field of its own: "{a b}c d" gives 5, the 'c'.
TEST(Scanner, LinesFieldsAndNumbers) {
  TestRequest req;
  struct Case {
    std::string text;
    long line;   // NextLine
    long field;  // NextField with stop LF
  } cases[] = {
      {"a\n b\nc", 5, 1},   // a field stops at the stop byte
      {"a\n", -1, 1},
      {"ab  cd", -1, 4},
      {"{a b} c", -1, 6},
      {"{a b}c d", -1, 5},
      {"\"a b\" c", -1, 6},
      {"ab", -1, -1},
  };
  for (const Case& c : cases) {
    const char* end = c.text.data() + c.text.size();
    EXPECT_EQ(Off(NextLine(c.text.data(), end), c.text), c.line) << c.text;
    EXPECT_EQ(Off(NextField(c.text.data(), end, '\n'), c.text), c.field) << c.text;
  }
  std::string at_stop = "\nx";
  // A field scan that starts on the stop byte does not move, so a caller stepping through fields
  // must pass the stop byte itself.
  EXPECT_EQ(Off(NextField(at_stop.data(), at_stop.data() + 2, '\n'), at_stop), 0);
  std::string behind = "a\nb";  // the next line lies behind the span
  EXPECT_EQ(NextLine(behind.data(), behind.data() + 2), nullptr);
  std::string num = "-1.5e+3x";
  // Sign, fraction and signed exponent all belong to the number, which ends at the 'x' at 7.
  EXPECT_EQ(Off(NumberEnd(num.data(), num.data() + num.size()), num), 7);
}

TEST(Scanner, CharSearches) {
  TestRequest req;
  std::string text = "a\\]b]c";
  const char* end = text.data() + text.size();
  // The backslash at 1 hides the ']' at 2, so the one at 4 is found. A backslash can itself be
  // searched for, since it is compared before it takes effect as an escape.
  EXPECT_EQ(Off(FindCharUnescaped(text.data(), end, ']'), text), 4);
  EXPECT_EQ(Off(FindCharUnescaped(text.data(), end, '\\'), text), 1);
  std::string last = "ab\\";  // a backslash at the last byte
  // Skipping the byte after the backslash must not carry the scan over the span end, which an
  // equality test for the end would then miss.
  EXPECT_EQ(FindCharUnescaped(last.data(), last.data() + 3, 'x'), nullptr);
  std::string escaped = "a\\]";
  EXPECT_EQ(FindCharUnescaped(escaped.data(), escaped.data() + 3, ']'), nullptr);
  EXPECT_EQ(Off(FindChar(text.data(), end, ']'), text), 2);
  EXPECT_EQ(FindChar(text.data(), text.data() + 2, ']'), nullptr);
  std::string back = "a/b/c";
  EXPECT_EQ(Off(FindCharBack(back.data(), back.data() + 4, '/'), back), 3);
  EXPECT_EQ(Off(FindCharBack(back.data(), back.data() + 3, '/'), back), 3);  // at the position
  EXPECT_EQ(Off(FindCharBack(back.data(), back.data() + 2, '/'), back), 1);
  // No end is passed, so a null position makes the search begin at the terminating NUL; the text
  // must have one.
  EXPECT_EQ(Off(FindCharBack(back.c_str(), nullptr, '/'), back), 3);
  EXPECT_EQ(FindCharBack(back.data() + 2, back.data() + 2, '/'), nullptr);
}

TEST(Scanner, FindWordInList) {
  TestRequest req;
  std::string list = "a \"b\" [c d] e";
  const char* entry_end = nullptr;
  // Entries are compared without their quotes or brackets, but both positions take these in: "b"
  // with its quotes covers 2 to 5. The end pointer is optional.
  EXPECT_EQ(Off(FindWordInList("b", list, &entry_end), list), 2);
  EXPECT_EQ(Off(entry_end, list), 5);
  EXPECT_EQ(Off(FindWordInList("c d", list, &entry_end), list), 6);
  EXPECT_EQ(Off(entry_end, list), 11);
  EXPECT_EQ(FindWordInList("E", list), nullptr);
  req.ctx->ignore_case = 1;
  EXPECT_EQ(Off(FindWordInList("E", list), list), 12);
  EXPECT_EQ(FindWordInList("a", kNone), nullptr);
}

TEST(Scanner, FindText) {
  TestRequest req;
  std::string text = "xabcab";
  EXPECT_EQ(FindText("ABC", text), nullptr);
  EXPECT_EQ(Off(FindText("ab", text), text), 1);
  EXPECT_EQ(Off(FindTextBack("ab", text), text), 4);
  EXPECT_EQ(FindText("", text), nullptr);                       // an empty needle finds nothing
  EXPECT_EQ(FindTextBack("", text), nullptr);
  EXPECT_EQ(FindText("xabcabc", text), nullptr);                // longer than the text
  // The span holds only "xa", so a match starting at the 'b' behind it does not count.
  EXPECT_EQ(FindText("bc", Span(text.data(), 2)), nullptr);     // must fit inside the span
  // Five bytes are visible, so the "ab" at 4 would need the byte at 5 and the search falls back to
  // the one at 1.
  EXPECT_EQ(FindTextBack("ab", Span(text.data(), 5)), text.data() + 1);
  req.ctx->ignore_case = 1;
  EXPECT_EQ(Off(FindText("ABC", text), text), 1);
  EXPECT_EQ(Off(FindTextBack("AB", text), text), 4);
  EXPECT_EQ(FindText("\xC9", "\xE9"), nullptr);  // high bytes are never folded
}

// The pair is removed only if the closer of the first byte is the last byte. "[a] [b]" therefore
// stays whole, and a lone quote is not its own partner. The return value tells whether the
// pointers moved, so "[]" gives true with an empty result.
TEST(Scanner, StripEnclosing) {
  TestRequest req;
  struct Case {
    std::string text;
    std::string result;  // the text that remains
  } cases[] = {
      {"\"a b\"", "a b"}, {"[x]", "x"}, {"{y}", "y"}, {"(z)", "z"},
      {"[a] [b]", "[a] [b]"}, {"\"", "\""}, {"[]", ""}, {"{a}b", "{a}b"}, {"abc", "abc"},
  };
  for (const Case& c : cases) {
    const char* s = c.text.data();
    const char* e = s + c.text.size();
    bool stripped = StripEnclosing(&s, &e);
    EXPECT_EQ(std::string(s, e), c.result) << c.text;
    EXPECT_EQ(stripped, c.result != c.text) << c.text;
  }
}

TEST(Scanner, Concat3) {
  TestRequest req;
  // Three parts without text give no value rather than an empty string; a missing part among
  // others is simply left out.
  EXPECT_EQ(Concat3("", kNone, ""), std::nullopt);
  EXPECT_EQ(Concat3("a", kNone, "c"), "ac");
}

// An entity needs its ';' inside the span, no blank, and a name that is not too long. "&lt;" cut
// to three bytes fails for want of the ';'.
TEST(Scanner, Entities) {
  TestRequest req;
  struct Case {
    std::string text;
    size_t span;
    bool entity;
  } cases[] = {
      {"&nbsp;", 0, true}, {"&verylongname;", 0, false}, {"& x;", 0, false},
      {"&amp", 0, false},  {"&lt;", 3, false},           {"&#169;x", 0, true},
  };
  for (const Case& c : cases) {
    const char* end = c.text.data() + (c.span ? c.span : c.text.size());
    EXPECT_EQ(IsEntity(c.text.data(), end), c.entity) << c.text;
  }
}

// Tags count 0 and a numeric reference counts 1, so "<b>ab</b>&#160;" gives 2 + 1 = 3. A named
// entity counts all its bytes, 5 for "&amp;". The result is held at 0 or above, which matters
// because it is unsigned.
TEST(Scanner, VisibleLength) {
  struct Case {
    std::string text;
    size_t length;
  } cases[] = {
      {"<b>ab</b>&#160;", 3}, {"", 0}, {"&amp;", 5}, {"&#169;", 1},
      {"a<b", 0},  // an unclosed tag would go below 0
      {"ab&#12", 2}, {"x&y", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleLength(c.text.data(), c.text.size()), c.length) << c.text;
}

// Every prefix of a few awkward texts, copied into a heap block of exactly its
// size: no scanner routine or encoder may read at or past the span end (the
// sanitizer build turns such a read into a failure). Scans that end the
// request on a missing closer are allowed to.
TEST(Bounds, NothingReadsPastTheSpanEnd) {
  TestRequest req;
  const std::string texts[] = {
      "<a", "<=x>", "<a>=", "(a [b", "\"", "\"ab", "$a<b", "&x;", "a;", "{a}", "{a", "[a]b",
      "a\\", "&#12", "&lt", "%4", "<xmp>a</xmp", "aaaa, bbbb", "a\nb", "x[1 2]y", "HH:@",
  };
  CaptureStdout([&] {
    for (const std::string& text : texts) {
      for (size_t n = 0; n <= text.size(); ++n) {
        // A std::string keeps a readable NUL behind its last byte, which would hide a read one
        // past the end. In this array a non-empty prefix has nothing behind it.
        std::unique_ptr<char[]> block(new char[n ? n : 1]);
        std::memcpy(block.get(), text.data(), n);
        const char* p = block.get();
        const char* end = p + n;
        const Span s(p, n);
        // Each call may end the request, so the globals and the releasing flag are put back
        // afterwards and the next call starts from a usable request.
        auto run = [&](const std::function<void()>& body) {
          EndsRequest(body);
          g_ctx = req.ctx;
          g_out = &req.ctx->out;
          req.ctx->errors.releasing = false;
        };
        for (uint8_t tolerant : {0, 1}) {
          req.ctx->tolerant_scan = tolerant;
          // MatchBracket must start on an opener and TagEnd on '<'. Testing n first keeps the
          // empty prefix from being looked at.
          if (n && (CharClass(*p) & kClsOpener)) run([&] { MatchBracket(p, end); });
          if (n && *p == '<') run([&] { TagEnd(p, end); });
          run([&] { WordLength(p, end); });
          run([&] { ArgumentLength(p, end); });
          run([&] { NameLength(p, end); });
          run([&] { SkipToken(p, end); });
          run([&] { ArgumentEnd(p, end); });
          run([&] { NextToken(p, end); });
          run([&] { SkipArguments(p, end, 3); });
          run([&] { SkipSemicolons(p, end); });
          run([&] {
            const char* a = p;
            const char* b = end;
            StripEnclosing(&a, &b);
          });
          run([&] { FindWordInList("a", s); });
          run([&] { CompareWordsForSort(s, s); });
          run([&] { EmitUnquoted(p, end, false); });
          run([&] { Tagize(s); });
          run([&] { WrapText(s, 3); });
          run([&] { Flatten(s); });
        }
        // The loop leaves tolerant scanning on, so it is switched off for the calls below. Those
        // made outside run have no protection against the error exit and must return normally.
        req.ctx->tolerant_scan = 0;
        NextLine(p, end);
        run([&] { NextField(p, end, '\n'); });
        NumberEnd(p, end);
        FindCharUnescaped(p, end, 'x');
        IsEntity(p, end);
        VisibleLength(p, n);
        FindText("ab", s);
        FindTextBack("ab", s);
        Urlize(s);
        Unurlize(s);
        // Both signs of the field width are tried, and it is set anew before each write.
        for (int16_t width : {-2, 2}) {
          req.ctx->out.field_width = width;
          EmitSpan(s);
        }
        // Squeeze takes a writable buffer, so it gets its own copy, again of the exact size for a
        // non-empty prefix.
        std::unique_ptr<char[]> copy(new char[n ? n : 1]);
        std::memcpy(copy.get(), p, n);
        Squeeze(copy.get(), n);
      }
    }
  });
  g_ctx = req.ctx;
  g_out = &req.ctx->out;
}
