// The output and HTML verbs as pages use them: fixed characters, the page
// and its output marks, escaping for HTML, attributes and table cells,
// markup runs, the header values and output straight to the client.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/verbs/families.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/output.h"
#include "runtime/page_finish.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"

namespace {

struct PageCase {
  const char* page;
  const char* result;
};

// A page that ends in an error is compared the same way, because PageResult then returns text such
// as "error 16". Printing the page's source on failure tells the cases apart, since they share one
// assertion.
void ExpectPages(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) EXPECT_EQ(PageResult(c.page), c.result) << c.page;
}

TEST(OutputCharacters, EachWritesItsBytes) {
  ExpectPages({
      {"a{lf}b", "a\nb"},
      {"a{cr}b", "a\nb"},  // a line feed, not a carriage return
      {"a{rt}b", "a\rb"},
      {"a{nl}b", "a\nb"},
      {"a{crlf}b", "a\r\nb"},
      {"a{tab}b", "a\tb"},
      {"{lf \"x\"}", "\nx"},  // whole words: what follows is the next operand
  });
}

// --- The page and its marks ---

TEST(OutputMarks, CloseMovesTheTextAfterAVariableMarkIntoTheVariable) {
  TestRequest req;
  DefinitionTables definitions;
  // This text lies before the mark, so it has to stay on the page when the mark is closed.
  RunPageText("before ");
  PushOutputMark(nullptr, "captured");
  // RunPageText returns just what this run left on the page, so "before " is missing here while
  // PageSoFar still shows it.
  EXPECT_EQ(RunPageText("inside{close}after"), "after");
  EXPECT_EQ(PageSoFar(), "before after");
  EXPECT_EQ(GetVar("captured"), "inside");
}

TEST(OutputMarks, CloseWritesTheTextAfterAFileMarkAndClosesTheStream) {
  TestRequest req;
  DefinitionTables definitions;
  TempDir dir;
  const std::string path = dir / "out.txt";
  // The file has to exist first, because the stdio mode "r+" does not create one.
  WriteFile(path, "");
  FILE* f = FileOpen(path.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  // With a stream and kNone as the name, closing the mark writes to the file instead of a
  // variable. The stream is handed over: {close} closes it, so the test must not close f itself.
  PushOutputMark(f, kNone);
  EXPECT_EQ(RunPageText("to file{close}"), "");
  EXPECT_EQ(req.ctx->out.mark_top, 0);
  EXPECT_EQ(ReadFile(path), "to file");
  EXPECT_TRUE(LockIsFree(path));  // closing released the file's lock
}

TEST(OutputMarks, CloseWithoutAMarkDoesNothing) { EXPECT_EQ(PageResult("a{close}b"), "ab"); }

TEST(OutputMarks, ClearDropsThePageTheMarksAndTheInsertTexts) {
  TestRequest req;
  DefinitionTables definitions;
  PushOutputMark(nullptr, "v");
  // The three insert texts are set by the page itself ahead of {clear}, so the checks below show
  // that variables set in the same run are unset too. Only "kept", written after the clear,
  // survives.
  RunPageText("{&head_top = \"h\"}{&body_top = \"t\"}{&body_end = \"e\"}gone{clear}kept");
  EXPECT_EQ(PageSoFar(), "kept");
  EXPECT_EQ(req.ctx->out.mark_top, 0);
  for (const char* name : {"head_top", "body_top", "body_end"}) EXPECT_FALSE(IsVarSet(name)) << name;
  EXPECT_FALSE(IsVarSet("v"));  // the mark's variable is left alone
}

TEST(OutputMarks, PagebuffWritesACopyOfThePageSoFar) {
  ExpectPages({{"ab{pagebuff}c", "ababc"}, {"{pagebuff}x", "x"}});
  // A page that makes the buffer grow (and move) while its copy is written.
  TestRequest req;
  DefinitionTables definitions;
  // The page ends ten bytes short of kPageBufferSize, so the copy passes that size after its first
  // ten bytes. A source pointer taken before the growth would then point into the old buffer.
  const std::string big(kPageBufferSize - 10, 'x');
  RunPageText(big + "{pagebuff}");
  EXPECT_EQ(PageSoFar(), big + big);
}

// --- Literal text ---

TEST(OutputXmp, AnyStatementRunningXmpCopiesTextUntilTheCloseMark) {
  ExpectPages({
      {"{&y = 2}{ xmp}{&y}<b>{/xmp}{&y}", "{&y}<b>2"},
      {"{\"a\" xmp}{&y}{/xmp}", "a{&y}"},
  });
}

TEST(OutputXmp, TheLiteralDepthSaturates) {
  TestRequest req;
  DefinitionTables definitions;
  // (A statement under a literal depth is copied, not run: call the verb.)
  req.ctx->out.literal_depth = INT16_MAX - 1;
  // The depth starts at 32766, so the first call reaches the limit of 32767 and the second must
  // leave it there.
  VerbXmp(VerbCall{});
  EXPECT_EQ(req.ctx->out.literal_depth, INT16_MAX);
  VerbXmp(VerbCall{});
  EXPECT_EQ(req.ctx->out.literal_depth, INT16_MAX);
  // The markup runner's own count of "{xmp}" saturates as well.
  req.ctx->out.literal_depth = 0;
  std::string page;
  // This makes 32770 opening marks, three more than the limit. After the first one the rest are
  // literal text, yet the runner still counts them so that closing marks can be paired.
  for (int i = 0; i < INT16_MAX + 3; ++i) page += "{xmp}";
  RunPage(KeepText(page));
  EXPECT_EQ(req.ctx->out.literal_depth, INT16_MAX);
}

// --- htmlize ---

TEST(OutputHtmlize, EscapesEveryByteThatHtmlReads) {
  ExpectPages({
      {"{htmlize: a  b}", "a&nbsp;&nbsp;b"},
      {"{htmlize: a\tb}", "a&nbsp;&nbsp;b"},
      {"{htmlize: \"q\" a>b 'c'}", "&quot;q&quot;&nbsp;a&gt;b&nbsp;'c'"},
      {"{htmlize: x&y <b>}", "x&amp;y&nbsp;&lt;b&gt;"},
      {"{htmlize: {&x} }", "&#123;&amp;x&#125;"},  // ':' takes the text as written
      {"{htmlize: a\r\nb\nc}", "a<br>\r\nb<br>\r\nc"},
      {"{htmlize: \xc3\xa9}", "\xc3\xa9"},
      {"{&t = \"<i>&amp;\"}{htmlize! &t}", "&lt;i&gt;&amp;amp;"},
      {"{htmlize.}x", "x"},
  });
}

// The flag set by {soft} is used up by the next htmlize, so in the second case the first "a b"
// keeps its blank and the second gets &nbsp;. A tab still widens to two blanks.
TEST(OutputHtmlize, SoftWritesBlanksPlainlyForOneHtmlize) {
  ExpectPages({
      {"{soft}{htmlize: a  b\tc}", "a  b  c"},
      {"{soft}{htmlize: a b}{htmlize: a b}", "a ba&nbsp;b"},
      {"{soft}{htmlize.}{htmlize: a b}", "a&nbsp;b"},  // cleared with no argument too
  });
}

// One line break between words becomes a blank, but two in a row, or one followed by a blank, are
// kept as <br>. An ampersand that begins an entity is kept, while one followed by a blank is
// escaped. A '>' inside a quoted attribute does not end the tag.
TEST(OutputHtmlize, UserlyKeepsTagsAndEntitiesAndJoinsSingleLineBreaks) {
  ExpectPages({
      {"{userly}{htmlize: a\nb}", "a b"},
      {"{userly}{htmlize: a\n\nb}", "a<br>\r\n<br>\r\nb"},
      {"{userly}{htmlize: a\n b}", "a<br>\r\n&nbsp;b"},
      {"{&t = \"x &amp; y <b>z</b>\"}{userly}{htmlize! &t}", "x&nbsp;&amp;&nbsp;y&nbsp;<b>z</b>"},
      {"{userly}{htmlize: a & b}", "a&nbsp;&amp;&nbsp;b"},
      {"{userly}{htmlize: a < b}", "a&nbsp;&lt;&nbsp;b"},
      {"{userly}{htmlize: <a href=\"x>y\">t</a>}", "<a href=\"x>y\">t</a>"},
      {"{userly}{htmlize: a\nb}{htmlize: a\nb}", "a ba<br>\r\nb"},
  });
  // Visitor text: a tag whose bracket or string is unclosed is no tag, and
  // once a search ran to the end no later '<' is searched again.
  struct Case {
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {"<b", "&lt;b"},
      {"<i {x> ok", "&lt;i&nbsp;&#123;x&gt;&nbsp;ok"},
      {"<i [x> ok <b>y</b>", "&lt;i&nbsp;[x&gt;&nbsp;ok&nbsp;&lt;b&gt;y&lt;/b&gt;"},
      {"<i \"x> <b>", "&lt;i&nbsp;&quot;x&gt;&nbsp;&lt;b&gt;"},
      {"<a <b>", "&lt;a&nbsp;&lt;b&gt;"},
      {"<b>x</b> <i", "<b>x</b>&nbsp;&lt;i"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    DefinitionTables definitions;
    // The text goes in through a variable because a brace such as the one in "<i {x> ok" would be
    // read as markup if it stood in the page. In "<a <b>" the only '>' closes the inner bracket,
    // so the outer search reaches the end and <b> is escaped as well.
    SetVar("t", c.text);
    EXPECT_EQ(RunPageText("{userly}{htmlize! &t}"), c.result) << c.text;
  }
}

TEST(OutputHtmlize, LinearOnManyUnclosedTags) {
  TestRequest req;
  DefinitionTables definitions;
  std::string text;
  // Searching to the end from every '<' in these 60000 bytes would take about 20000 x 30000 = 600
  // million steps. The assertion checks only the size, so a return to that cost would show as a
  // slow test.
  for (int i = 0; i < 20000; ++i) text += "<a ";
  SetVar("t", text);
  std::string out = RunPageText("{userly}{htmlize! &t}");
  // Each "<a " becomes "&lt;" (4 bytes), "a" (1) and "&nbsp;" (6), so 11 bytes per tag and 220000
  // in all.
  EXPECT_EQ(out.size(), 20000u * (4 + 1 + 6));
}

// The difference lies in where the braces come from. Those written after "htmlize:" run, but the
// value of &v is escaped as text, and the empty brackets at the end show that "ran" was never set.
TEST(OutputHtmlize, EvaluateRunsBracesOnlyInThePagesOwnText) {
  ExpectPages({
      {"{&x = 1}{evaluate}{htmlize: a {&x} <b>}", "a&nbsp;1&nbsp;&lt;b&gt;"},
      {"{evaluate}{htmlize: {\"<\"}}", "<"},  // the statement's output goes out as it is
      {"{&v = \"{set! ran 1}\"}{evaluate}{htmlize! &v}[{&ran}]", "&#123;set!&nbsp;ran&nbsp;1&#125;[]"},
      {"{evaluate}{htmlize.}{htmlize: {&x}}", "&#123;&amp;x&#125;"},  // cleared with no argument
  });
  TestRequest req;
  DefinitionTables definitions;
  // Both flags are one-shot. A flag left at 1 would change how the next escaping verb in the
  // request treats its text.
  RunPageText("{literal}{evaluate}{htmlize: x}");
  EXPECT_EQ(req.ctx->evaluate, 0);
  EXPECT_EQ(req.ctx->raw_mode, 0);
}

// --- The other escapers ---

TEST(OutputEscapers, EditizeQuoteValueAttrizeTagizeCellize) {
  ExpectPages({
      {"{editize: a\tb\r\nc\"&<>\xc3\xa9}", "a  b\r\nc&quot;&amp;&lt;&gt;\xc3\xa9"},
      {"{&t = \"l1\r\nl2\r\n\"}{editize! &t}", "l1\r\nl2\r\n"},
      {"{editize. &none}x", "x"},
      {"{quote_value: a\"b'c}", "a&#34;b'c"},
      {"{attrize: a\"b%c}[{&x-attrize}]", "a%22b%25c[y]"},
      {"{&x-attrize = \"y\"}{attrize: abc}{exists. &x-attrize then \"set\"; else \"unset\"}", "abcunset"},
      {"{&t = \"&lt;b&GT; <xmp>&lt;</xmp>\"}{tagize! &t}", "<lt/>b<gt/> <xmp>&lt;</xmp>"},
      {"{cellize: plain}", "plain"},
      {"{cellize: two words}", "\"two words\""},
  });
  TestRequest req;
  DefinitionTables definitions;
  // editize uses up the evaluate flag just as htmlize does.
  RunPageText("{evaluate}{editize: x}");
  EXPECT_EQ(req.ctx->evaluate, 0);
}

// The first argument lists the opening brackets to drop, so "(f)" stays when only '<' and '[' are
// named. Nested pairs are counted: in "a<b<i>>c" the first '>' closes the inner group and the
// second the outer one, leaving "ac".
TEST(OutputEscapers, StripTagsDropsGroupsAndCountsUnclosedOnes) {
  ExpectPages({
      {"{strip_tags! \"<[\" \"a<b>c[d]e(f)\"}", "ace(f)"},
      {"{strip_tags! \"<\" \"a<b<i>>c\"}", "ac"},
      {"{strip_tags! \"(\" \"x(y(z))w\"}", "xw"},
  });
  TestRequest req;
  DefinitionTables definitions;
  SetVar("t", "a<b c");
  // The group that opens at '<' never closes, so everything after it is dropped and one missing
  // end is counted.
  EXPECT_EQ(RunPageText("{strip_tags! \"<\" &t}"), "a");
  EXPECT_EQ(GetVar("x-missing-ends"), "1");
  // Stored text with a stray brace: counted, never error 11.
  SetVar("t", "a{b c");
  // {char! 123} supplies '{', which would start a statement if written in the page. The count
  // rises from 1 to 2 because it adds up over the request instead of starting again with each
  // call.
  EXPECT_EQ(RunPageText("{strip_tags! {char! 123} &t}"), "a");
  EXPECT_EQ(GetVar("x-missing-ends"), "2");
  EXPECT_EQ(req.ctx->tolerant_scan, 0);
  // The explicit length of 6 keeps the bytes after the NUL; building the string from the bare
  // literal would stop at "a".
  SetVar("t", std::string("a\0b<c>", 6));
  EXPECT_EQ(RunPageText("{strip_tags! \"<\" &t}"), std::string("a\0b", 3));  // NUL is no opener
}

// Letters are lowered and the slash of a closing tag is kept, while an empty tag ends in error 16.
// The literal is split before "A" because a C++ hex escape would otherwise take that letter as
// another digit.
TEST(OutputTags, TagnameAndTagContent) {
  ExpectPages({
      {"{tagname: <DIV class=x>}", "div"},
      {"{tagname: </P>}", "/p"},
      {"{tagname: <>}", "error 16"},
      {"{tagname: <\xc3\x89" "A>}", "\xc3\x89" "a"},  // ASCII only
      {"{define! mytag \"a\" &x}{tag_content: mytag}", "\"a\" &x"},
      {"{tag_content: nothere}x", "x"},
  });
}

// --- Markup runs ---

TEST(OutputHtml, RunsTheValueAsPageMarkup) {
  ExpectPages({
      {"{&m = \"<i>{&x}</i>\"}{&x = 1}{html! &m}", "<i>1</i>"},
      {"{html: <b>{\"x\"}</b>}", "<b>x</b>"},
      {"{html. &none}x", "x"},
  });
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->echo_mode = 1;
  req.ctx->lookup_only = 1;
  // The call is built by hand to control the flags around it. start and end bound the whole
  // statement, and suffix points at the '!' after the four letters of "html". All three point into
  // op, which must outlive the call.
  VerbCall call;
  const std::string op = "html! \"[{&y}]\"";
  call.start = op.data();
  call.end = op.data() + op.size();
  call.suffix = op.data() + 4;
  SetVar("y", "Y");
  req.ctx->echo_mode = 0;  // the argument is read plainly
  // The flag is on when the verb starts, yet "[Y]" must reach the page. The verb therefore has to
  // set the flag aside while the value runs and restore it afterwards.
  req.ctx->lookup_only = 1;
  VerbHtml(call);
  EXPECT_EQ(PageSoFar(), "[Y]");
  EXPECT_EQ(req.ctx->lookup_only, 1);  // given back
}

// Each page reaches itself by a different route: a value run by html!, or a definition called
// through htmlize, win! or eachattr. Either error number passes, since the point is that the
// nesting ends in a reported error instead of a crash.
TEST(OutputHtml, AValueThatRunsItselfEndsInAStackError) {
  for (const char* page : {"{&c = \"{html! &c}\"}{html! &c}", "{&c = \"<b>{html! &c}\"}{html! &c}",
                           "{define! r {evaluate}{htmlize: {r}}}{r}", "{define! r {win! 3 {r}}}{r}",
                           "{define! r {eachattr: [a] {r}}}{r}"}) {
    std::string result = PageResult(page);
    EXPECT_TRUE(result == "error 41" || result == "error 62") << page << ": " << result;
  }
}

// An attribute with a leading '-' is skipped, and one without a value reads as "y". Blanks around
// '=' are allowed, and brackets or quotes around a value are removed. {exit} in the body ends the
// whole loop, so only "a" is written.
TEST(OutputEachattr, RunsTheBodyOncePerAttribute) {
  ExpectPages({
      {"{eachattr: [size=3 -skip selected alt=\"two words\"] <{&attr_name}|{&attr_value}>}",
       "<size|3><selected|y><alt|two words>"},
      {"{eachattr: [a =1 b= [x y] c] <{&attr_name}|{&attr_value}>}", "<a|1><b|x y><c|y>"},
      {"{eachattr: [] x}|", "|"},
      {"{eachattr: [a]}|", "|"},  // no body: nothing
      {"{eachattr! \"a=1 b\" {&attr_name \"-\"}}", "a-b-"},
      {"{eachattr: [a b c] {&attr_name}{exit}}", "a"},
  });
}

// --- win! ---

TEST(OutputWin, PadsOrCutsToTheWidth) {
  ExpectPages({
      {"{win! 5 \"ab\"}|", "ab   |"},
      {"{win! -5 \"ab\"}|", "   ab|"},
      {"{win! 2 \"abcd\"}|", "ab|"},
      {"{win! -2 \"abcd\"}|", "ab|"},
      {"{win! 4}|", "    |"},
      {"{win! -3}|", "   |"},
      {"{win! 4 \"<b>ab</b>\"}|", "<b>ab</b>  |"},  // tags show nothing
      {"{&w = 3}{win! &w \"a\"}|", "a  |"},
      {"{win! 3 \"a\"}{\"b\"}|", "a  b|"},  // for that one write only
  });
  // Widths are limited to 32767 in either direction, so 40000, -40000 and 99999 all end at that
  // size.
  EXPECT_EQ(PageResult("{win! 40000}"), std::string(32767, ' '));
  EXPECT_EQ(PageResult("{win! -40000}"), std::string(32767, ' '));
  EXPECT_EQ(PageResult("{win! 99999 \"a\"}").size(), 32767u);
}

// --- Header values ---

std::string HeaderAfter(const std::string& page) {
  TestRequest req;
  DefinitionTables definitions;
  RunPageText(page);
  return CaptureStdout([] { PrintHttpHeader(); });
}

// A refused value leaves the earlier one in place: after "404 Gone" a malformed status changes
// nothing. An empty argument or &none, by contrast, restores the default. Header lines are judged
// one by one, so "broken" is dropped while its neighbours stay, and a content-length line from the
// page is not passed on.
TEST(OutputHeader, StatusContentTypeAndExtraLines) {
  struct Case {
    const char* page;
    const char* header;
  };
  const Case cases[] = {
      {"", "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n"},
      {"{Status: 404 Not Found}", "Status: 404 Not Found\r\nContent-Type: text/html\r\n\r\n"},
      {"{Status: 304}", "Status: 304\r\nContent-Type: text/html\r\n\r\n"},
      // Only three digits and a reason without control bytes are taken.
      {"{Status: 4040}", "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n"},
      {"{Status: OK}", "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n"},
      {"{Status! \"302 Found\nLocation: x\"}", "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n"},
      {"{Status: 404 Gone}{Status! \"404\tx\"}", "Status: 404 Gone\r\nContent-Type: text/html\r\n\r\n"},
      {"{Status: 404 Gone}{Status! &none}", "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n"},
      {"{Content-type! \"text/plain; charset=utf-8\"}",
       "Status: 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"},
      {"{Content-type: text/plain}{Content-type! \"text/html\r\nX: y\"}",
       "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n"},
      {"{Content-type: text/plain}{Content-type.}", "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n"},
      {"{Header: X-A: 1}", "Status: 200 OK\r\nContent-Type: text/html\r\nX-A: 1\r\n\r\n"},
      {"{Header! \"X-A: 1\r\nbroken\r\nX-B: 2\"}",
       "Status: 200 OK\r\nContent-Type: text/html\r\nX-A: 1\r\nX-B: 2\r\n\r\n"},
      {"{Header! \"content-length: 5\r\nX-A: 1\"}", "Status: 200 OK\r\nContent-Type: text/html\r\nX-A: 1\r\n\r\n"},
      {"{Header: X-A: 1}{Header! &none}", "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n"},
      {"{browser_nocache}{Header: X-A: 1}",
       "Status: 200 OK\r\nContent-Type: text/html\r\nExpires: {{DATE}}\r\nX-A: 1\r\npragma: no-cache\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::string got = HeaderAfter(c.page);
    std::string want = c.header;
    // The Expires value depends on the clock, so it is replaced by the placeholder before
    // comparing. An HTTP date is 29 characters long, and its offset in the expected text also
    // holds for the output because everything before it must be equal.
    size_t date = want.find("{{DATE}}");
    if (date != std::string::npos) {
      // std::string::replace throws if the offset lies past the end, so a header that is too short
      // has to stop the test here.
      ASSERT_GT(got.size(), date + 29) << c.page;
      got.replace(date, 29, "{{DATE}}");
    }
    EXPECT_EQ(got, want) << c.page;
  }
  EXPECT_EQ(HeaderAfter("{nohead}"), "");
}

// --- Output straight to the client ---

struct ClientRequest : TestRequest {
  DefinitionTables definitions;
  ClientRequest() { DefineFinishRoutines(); }
  // Sending output leaves the termination signals held. Releasing them here lets the next test in
  // this process start with them free, which PrintHoldsTheTerminationSignals checks first.
  ~ClientRequest() { ReleaseTerminationSignals(); }
  // Runs the page and finishes it as the driver does: what the client gets.
  std::string Reply(const std::string& page) {
    // The capture spans both the run and the finish, because print, write and sendfile send bytes
    // while the page is still running.
    return CaptureStdout([&] {
      RunPageText(page);
      FinishPage();
    });
  }
};

// No Content-Length appears here, since the header leaves before the full length of the page is
// known.
constexpr const char* kHead = "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n";
constexpr const char* kPageOfThree = "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\n[n]";

// Text already on the page goes out ahead of the printed text, so "ab" precedes "cd", and the
// finish sends only what is left. An ordinary page loses its leading blanks at the finish, but a
// page that has been partly sent keeps them. A HEAD request gets no body even from print.
TEST(OutputDirect, PrintAndWriteSendTheHeaderFirst) {
  {
    ClientRequest r;
    EXPECT_EQ(r.Reply("ab{print: cd}ef"), std::string(kHead) + "abcdef");
  }
  {
    ClientRequest r;
    EXPECT_EQ(r.Reply("ab{write}cd{write}"), std::string(kHead) + "abcd");
    EXPECT_EQ(r.ctx->response.body_sent, 1);
  }
  {
    // The rest of the page continues the text sent: its blanks stay.
    ClientRequest r;
    EXPECT_EQ(r.Reply("  a{write}\n b"), std::string(kHead) + "  a\n b");
  }
  {
    // Sent text makes the page not empty: no error 0 at the finish.
    ClientRequest r;
    EXPECT_EQ(r.Reply("{print: x}"), std::string(kHead) + "x");
  }
  {
    // Header values set after the header went out change nothing.
    ClientRequest r;
    EXPECT_EQ(r.Reply("a{write}{Status: 404 Gone}b"), std::string(kHead) + "ab");
  }
  {
    ClientRequest r;
    r.ctx->request_method = "HEAD";
    EXPECT_EQ(r.Reply("ab{print: cd}ef"), kHead);
  }
}

TEST(OutputDirect, WriteToAFileMarkWritesTheFile) {
  ClientRequest r;
  TempDir dir;
  const std::string path = dir / "mark.txt";
  WriteFile(path, "");
  std::string out = CaptureStdout([&] {
    RunPageText("page ");
    // With this mark on top, {write} goes to the file and not to the client, so not even a header
    // is sent. {close} then adds "two" to the same stream and closes it, and "page " stays on the
    // page.
    PushOutputMark(FileOpen(path.c_str(), "r+"), kNone);
    RunPageText("one{write}two{close}");
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(ReadFile(path), "onetwo");
  EXPECT_EQ(PageSoFar(), "page ");
}

struct FileCase {
  std::string body;
  std::string reply;
};

TEST(OutputSendfile, SendsTheFileAsTheWholeReply) {
  TempDir dir;
  const std::string path = dir / "f.bin";
  std::string bytes;
  // Since 7 is odd, i * 7 runs through all 256 byte values, so the file holds NUL, line breaks,
  // braces and angle brackets. Any text handling on the way out would change the reply.
  for (int i = 0; i < 12345; ++i) bytes += static_cast<char>(i * 7);
  WriteFile(path, bytes);
  {
    ClientRequest r;
    // The text before the verb is dropped because printout is not set, and whatever the page
    // writes afterwards is ignored.
    std::string reply = r.Reply("skipped{sendfile. \"" + path + "\"}{print: more}{write}after");
    EXPECT_EQ(reply, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 12345\r\n\r\n" + bytes);
  }
  {
    ClientRequest r;
    std::string reply = r.Reply("{sendfile. \"" + path + "\"}{then \"y\"; else \"n\"}");
    // The reply must end with the file's own last ten bytes, so neither branch of the condition
    // added anything.
    EXPECT_EQ(reply.substr(reply.size() - 10), bytes.substr(bytes.size() - 10));
  }
  {
    // printout: the page so far first, counted in Content-Length.
    ClientRequest r;
    // The length is 4 for "page" plus 12345 for the file, which makes 12349. The printout flag is
    // used up by this one call.
    std::string reply = r.Reply("page{printout}{sendfile. \"" + path + "\"}tail");
    EXPECT_EQ(reply, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 12349\r\n\r\npage" + bytes);
    EXPECT_EQ(r.ctx->printout, 0);
  }
  {
    // printout with an empty page so far: no error 0.
    ClientRequest r;
    std::string reply = r.Reply("{printout}{sendfile. \"" + path + "\"}");
    EXPECT_EQ(reply, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 12345\r\n\r\n" + bytes);
  }
  {
    ClientRequest r;
    r.ctx->request_method = "HEAD";
    std::string reply = r.Reply("{sendfile. \"" + path + "\"}");
    EXPECT_EQ(reply, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 12345\r\n\r\n");
  }
}

// Only the names that cannot be sent leave the page alive, so that "[n]" goes out as a normal
// three-byte reply. For the empty file the header alone is sent and neither mark appears.
TEST(OutputSendfile, TheConditionTellsWhetherBytesWentOut) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "one", "1");
  mkdir((dir / "sub").c_str(), 0700);
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
  mkfifo((dir / "fifo").c_str(), 0600);
  struct Case {
    std::string name;
    std::string reply;  // after the page's own "[y]" or "[n]"
  };
  const Case cases[] = {
      {"one", "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1\r\n\r\n1"},
      {"empty", kHead},
      {"missing", kPageOfThree},
      {"sub", kPageOfThree},   // a directory is not opened
      {"fifo", kPageOfThree},  // nor a FIFO (and the open never waits)
  };
  for (const Case& c : cases) {
    ClientRequest r;
    std::string reply = r.Reply("{sendfile. \"" + (dir / c.name) + "\"}{then \"[y]\"; else \"[n]\"}");
    EXPECT_EQ(reply, c.reply) << c.name;
  }
}

// The page reads the name from &p, which makes it computed. "web/../outside.txt" starts with the
// web root's path but leads out of it, so comparing prefixes alone would let it through. The cart
// file is refused although it lies below global_dir.
TEST(OutputSendfile, AComputedNameMustLieInsideTheSite) {
  TempDir site;
  mkdir((site / "web").c_str(), 0700);
  mkdir((site / "global").c_str(), 0700);
  mkdir((site / "global/data").c_str(), 0700);
  WriteFile(site / "web/doc.txt", "doc");
  WriteFile(site / "global/data/cart", "secret");
  WriteFile(site / "outside.txt", "outside");
  struct Case {
    std::string name;
    const char* body;  // null: refused, nothing written
  };
  const Case cases[] = {
      {site / "web/doc.txt", "doc"},
      {site / "web\\doc.txt", "doc"},  // '\' is read as '/'
      {site / "web/./doc.txt", "doc"},
      {site / "web/../outside.txt", nullptr},
      {site / "outside.txt", nullptr},
      {site / "global/data/cart", nullptr},
  };
  for (const Case& c : cases) {
    ClientRequest r;
    r.ctx->site.webroot = site / "web";
    r.ctx->site.global_dir = site / "global";
    SetVar("p", c.name);
    std::string reply = r.Reply("{sendfile. &p}{then \"\"; else \"refused\"}");
    if (c.body) {
      EXPECT_EQ(reply, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\n" + std::string(c.body))
          << c.name;
    } else {
      EXPECT_EQ(reply, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 7\r\n\r\nrefused") << c.name;
    }
  }
  // The page's own name is used as written, inside the site or not.
  ClientRequest r;
  EXPECT_EQ(r.Reply("{sendfile. \"" + (site / "outside.txt") + "\"}"),
            "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 7\r\n\r\noutside");
}

TEST(OutputSendfile, NothingFollowsTheReplyNotEvenTheErrorPage) {
  TempDir dir;
  WriteFile(dir / "f", "file");
  ClientRequest r;
  SetVar("logfile", dir / "log.tab");  // the error log is still written
  int status = 0;
  std::string out = CaptureStdout([&] {
    status = EndsRequest([&] {
      // The unknown word after sendfile raises an error once the reply is complete. EndsRequest
      // catches the end of the request so that the test can go on to check the output and the log.
      RunPageText("{sendfile. \"" + (dir / "f") + "\"}{undefined_word}");
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\nfile");
  EXPECT_NE(ReadFile(dir / "log.tab").find("undefined_word"), std::string::npos);
  // Both globals are pointed at this request again, so that r's destructor runs with its own
  // context in place.
  g_ctx = r.ctx;
  g_out = &r.ctx->out;
}

TEST(OutputSendfile, AChangeThatCannotBeSavedEndsInError4BeforeAnyByte) {
  TempDir dir;
  WriteFile(dir / "f", "file");
  ClientRequest r;
  r.ctx->request_method = "GET";
  SetVar("logfile", dir / "log.tab");
  const std::string lost = dir / "no-such-dir/t.vdb";
  FileObject* t = FileObjectOpen(lost, true);
  // Setting the fields by hand makes a changed table whose directory does not exist, so saving it
  // must fail. Because sendfile saves before it sends the header, an error page can still take the
  // place of the file.
  t->text = "k 1\n";
  t->has_text = true;
  t->modified = 1;
  int status = 0;
  std::string out = CaptureStdout([&] {
    status = EndsRequest([&] { RunPageText("{sendfile. \"" + (dir / "f") + "\"}"); });
  });
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Exit: 4<br>"), std::string::npos) << out;
  EXPECT_EQ(out.find("Content-Length: 4"), std::string::npos) << out;  // the file never went out
  g_ctx = r.ctx;
  g_out = &r.ctx->out;
}

TEST(OutputSendfile, SavesTheRequestsChangesBeforeItsFirstByte) {
  TempDir dir;
  const std::string table = dir / "t.vdb";
  WriteFile(table, "k 1\n");
  WriteFile(dir / "f", "file");
  ClientRequest r;
  FileObject* t = FileObjectOpenWritable(table, true);
  t->text = "k 2\n";
  t->modified = 1;
  // FinishPage is never called here, so both the saved table and the freed lock must come from
  // sendfile itself.
  std::string out = CaptureStdout([&] { RunPageText("{sendfile. \"" + (dir / "f") + "\"}"); });
  EXPECT_EQ(out, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\nfile");
  EXPECT_EQ(ReadFile(table), "k 2\n");
  EXPECT_TRUE(LockIsFree(table));
  EXPECT_TRUE(TerminationSignalsHeld());
}

TEST(OutputDirect, PrintHoldsTheTerminationSignals) {
  ClientRequest r;
  EXPECT_FALSE(TerminationSignalsHeld());
  CaptureStdout([&] { RunPageText("{print: x}"); });
  EXPECT_TRUE(TerminationSignalsHeld());
}

// --- Document markup ---

TEST(OutputDocument, DoxmlAndXmlCopyTheAttributesOfAVisitorsDocument) {
  // The attribute holds a statement that sets "ran", so whether that variable exists afterwards
  // tells if the attribute was run.
  const char* doc = "<p a=\"{set! ran 1}\">x</p>";
  struct Case {
    const char* page;
    bool from_form;
    bool runs;
  };
  const Case cases[] = {
      {"{doxml! &d}", true, false},  // a visitor's document: its attributes are data
      {"{xml! &d}", true, false},
      {"{doxml: [{&d}]}", true, false},
      {"{doxml! &d}", false, true},  // the site's own document runs them
      {"{xml! &d}", false, true},
  };
  for (const Case& c : cases) {
    TestRequest req;
    DefinitionTables definitions;
    // FormValue and SetVar store the same text but give it a different origin, and that origin
    // decides the outcome. It also counts when the value is only embedded in the page's own text,
    // as in the third case.
    if (c.from_form)
      FormValue("d", doc);
    else
      SetVar("d", doc);
    RunPageText(c.page);
    EXPECT_EQ(IsVarSet("ran"), c.runs) << c.page << (c.from_form ? " (form value)" : "");
  }
}

TEST(OutputDocument, XmlWithAColonTakesItsTextAsWritten) {
  TestRequest req;
  DefinitionTables definitions;
  EXPECT_EQ(RunPageText("{xml: <class><item><rule>[I]</rule></item></class><item>z</item>}"), "[I]");
  EXPECT_EQ(RunPageText("{&x = 1}{doxml! \"<b>{&x}</b>\"}"), "<b>1</b>");
}

TEST(OutputDocument, UnusedAttributesWritesWhatTheRuleDidNotRead) {
  TestRequest req;
  DefinitionTables definitions;
  req.ctx->document_mode = 1;
  // The rule is chosen by type and reads color, so both are left out of the list. -skip is
  // omitted, selected gets the value "y", and the quote inside alt is escaped to keep the written
  // attribute well formed.
  const std::string doc =
      "<class><item><rule type=t>[{&.color}]({unused_attributes})</rule></item></class>"
      "<item type=t color=red size=3 alt=[a\"b] -skip selected>x</item>";
  EXPECT_EQ(RunPageText("{xml: " + doc + "}"), "[red](size=\"3\" alt=\"a&quot;b\" selected=\"y\")");
  EXPECT_EQ(PageResult("a{unused_attributes}b"), "ab");  // no rule running: nothing
}

TEST(OutputDocument, RunsNestedThroughTheDocumentVerbsAreBounded) {
  for (const char* page : {"{&c = \"{doxml! &c}\"}{doxml! &c}", "{&c = \"{xml! &c}\"}{xml! &c}"}) {
    std::string result = PageResult(page);
    EXPECT_TRUE(result == "error 41" || result == "error 62") << page << ": " << result;
  }
}

}  // namespace
