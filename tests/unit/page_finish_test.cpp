// The HTTP header and the page finish: exact header lines, the header
// written once, insert placement, Content-Length of the final reply, HEAD.
#include <gtest/gtest.h>

#include "runtime/page_finish.h"
#include "test_support.h"

namespace {

// The page text goes in through EmitRaw, not through the page runner, and the capture covers the
// finish alone. The result is therefore the complete reply, header first.
std::string Finish(TestRequest& req, const std::string& page) {
  req.DefineFinishRoutines();
  EmitRaw(page);
  return CaptureStdout([] { FinishPage(); });
}

}  // namespace

TEST(PageFinish, HeaderAndBodyWithContentLength) {
  TestRequest req;
  // The leading blanks and the line break are dropped before counting, which leaves the 5 bytes of
  // "hello".
  EXPECT_EQ(Finish(req, " \r\n hello"),
            "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello");
}

TEST(PageFinish, HeaderIsWrittenOnce) {
  TestRequest req;
  std::string out = CaptureStdout([] {
    PrintHttpHeader();
    PrintHttpHeader();
  });
  EXPECT_EQ(out, "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n");
}

TEST(PageFinish, NphFormWithNoCacheLines) {
  TestRequest req;
  // A script name starting with "nph-" selects the full form, with an HTTP/1.0 status line and
  // Server and Date lines in place of "Status:".
  req.ctx->paths.script_base_name = "nph-vell.cgi/";
  req.ctx->response.no_cache = 1;
  // Both dates are expected one day before this time: 90000 - 86400 = 3600 seconds, which is 01:00
  // on 1 January 1970.
  req.ctx->dates.request_time = 86400 + 3600;  // one day and an hour after the epoch
  setenv("SERVER_SOFTWARE", "test-server", 1);
  std::string out = CaptureStdout([] { PrintHttpHeader(); });
  // The environment belongs to the whole process, so the variable is removed before later tests
  // can see it.
  unsetenv("SERVER_SOFTWARE");
  const char* date = "Thu, 01 Jan 1970 01:00:00 GMT";
  EXPECT_EQ(out, std::string("HTTP/1.0 200 OK\r\nServer: test-server\r\nDate: ") + date +
                     "\r\nContent-Type: text/html\r\nExpires: " + date + "\r\npragma: no-cache\r\n\r\n");
}

TEST(PageFinish, NphServerLineEndsAtAControlByte) {
  TestRequest req;
  req.ctx->paths.script_base_name = "nph-vell.cgi/";
  setenv("SERVER_SOFTWARE", "srv/1\r\n\r\n<html>x", 1);
  std::string out = CaptureStdout([] { PrintHttpHeader(); });
  unsetenv("SERVER_SOFTWARE");
  // The status line takes 17 bytes and "Server: srv/1" with its line end 15, so the first 32 bytes
  // must end right after the cut value.
  EXPECT_EQ(out.substr(0, 32), "HTTP/1.0 200 OK\r\nServer: srv/1\r\n");
  EXPECT_EQ(out.find("<html>"), std::string::npos);
}

TEST(PageFinish, MalformedHeaderLinesAreDropped) {
  TestRequest req;
  // An empty line would end the header early and turn the rest into body text. Lines without a
  // colon or without a name are dropped one by one, whether they end in "\r\n" or "\n", and the
  // cookie lines below follow the same rule.
  req.ctx->response.extra_headers = "X-Good: yes\r\n\r\n<html>injected\nbad line\nX-Also: ok";
  SetVar("cookie", "Set-Cookie: a=b\r\n: no name\r\nSet-Cookie: c=d");
  std::string out = CaptureStdout([] { PrintHttpHeader(); });
  EXPECT_EQ(out,
            "Status: 200 OK\r\nContent-Type: text/html\r\nX-Good: yes\r\nX-Also: ok"
            "\r\nSet-Cookie: a=b\r\nSet-Cookie: c=d\r\n\r\n");
}

// A null insert leaves its variable unset; body is the expected reply without its header.
struct InsertCase {
  const char* page;
  const char* head_top;
  const char* body_top;
  const char* body_end;
  const char* body;
};

// Tags are matched in any letter case and with attributes. body_end goes before the last closing
// body tag, as the third page with two of them shows. Without tags, the head and body texts go to
// the front and body_end to the end.
TEST(PageFinish, InsertsLandWhereTheyBelong) {
  const InsertCase cases[] = {
      {"<html><HEAD x=1><title>t</title></head><body a=b>x</body></html>", "[H]", "[T]", "[E]",
       "<html><HEAD x=1>[H]<title>t</title></head><body a=b>[T]x[E]</body></html>"},
      {"plain", "[H]", "[T]", "[E]", "[H][T]plain[E]"},
      {"a</body>b</BODY>c", nullptr, nullptr, "[E]", "a</body>b[E]</BODY>c"},
      {"<body>x", nullptr, "[T]", nullptr, "<body>[T]x"},
  };
  for (const InsertCase& tc : cases) {
    TestRequest req;
    if (tc.head_top) SetVar("head_top", tc.head_top);
    if (tc.body_top) SetVar("body_top", tc.body_top);
    if (tc.body_end) SetVar("body_end", tc.body_end);
    std::string out = Finish(req, tc.page);
    std::string body = tc.body;
    EXPECT_EQ(out, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body)
        << tc.page;
  }
}

TEST(PageFinish, BodyTopMakesABlankPageNonEmpty) {
  TestRequest req;
  SetVar("body_top", "top");
  EXPECT_EQ(Finish(req, "   \n"), "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\ntop");
}

TEST(PageFinish, HeadRequestGetsTheHeaderOnly) {
  TestRequest req;
  req.ctx->request_method = "HEAD";
  EXPECT_EQ(Finish(req, "hello"), "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n");
}

TEST(PageFinish, VscriptPageGetsNoHeader) {
  TestRequest req;
  // This page extension makes the reply the bare page text, with neither header nor length.
  req.ctx->paths.page_ext = "VScript";
  EXPECT_EQ(Finish(req, "data"), "data");
}

TEST(PageFinish, EmptyPageIsErrorZeroButNotInTheErrorPage) {
  {
    TestRequest req;
    int status = 0;
    // Finishing an empty page raises error 0, which ends the request, so the call has to run
    // inside EndsRequest.
    CaptureStdout([&] { status = EndsRequest([] { FinishPage(); }); });
    EXPECT_EQ(status, 0);
  }
  {
    TestRequest req;
    // A nonzero depth means an error page is already being made. Raising error 0 again would nest,
    // so only the header goes out.
    req.ctx->errors.error_depth = 1;
    EXPECT_EQ(Finish(req, " \n"), "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n");
  }
}

TEST(PageFinish, ResetDiscardsPageMarksAndInserts) {
  TestRequest req;
  EmitRaw("gone");
  PushOutputMark(nullptr, "m");
  SetVar("head_top", "h");
  ResetPageOutput();
  EXPECT_EQ(req.Page(), "");
  EXPECT_EQ(req.ctx->out.mark_top, 0);
  EXPECT_TRUE(IsNone(GetVar("head_top")));
}

TEST(PageFinish, TextTheHooksWriteIsCountedInTheLength) {
  TestRequest req;
  // One hook writes to the page and the other only sets body_end. Both must run before the inserts
  // are placed and the length is counted, or the reply would be longer than its Content-Length.
  req.Run("define! make_body_top \"<!--top-->\"");
  req.Run("define! make_body_end &body_end = \"[end]\"");
  EmitRaw("<body>x</body>");
  std::string out = CaptureStdout([] { FinishPage(); });
  // What the hook writes follows the page text; body_end goes before </body>.
  std::string body = "<body>x[end]</body><!--top-->";
  EXPECT_EQ(out, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
}

TEST(PageFinish, HeadRequestStillFillsFileMarks) {
  TestRequest req;
  req.ctx->request_method = "HEAD";
  FILE* f = std::tmpfile();
  PushOutputMark(f, kNone);
  EmitRaw("kept in the file");
  // 'w' writes the marked text to the stream but leaves it open, so the test can read it back and
  // has to close it.
  std::string out = CaptureStdout([] { PopOutputMark('w'); });
  EXPECT_EQ(out, "");
  std::rewind(f);
  char buf[64] = {0};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  EXPECT_EQ(std::string(buf, n), "kept in the file");
  std::fclose(f);
}

TEST(PageFinish, InsertsNeverGoIntoFileMarks) {
  TestRequest req;
  SetVar("head_top", "[H]");
  SetVar("body_top", "[T]");
  FILE* f = std::tmpfile();
  PushOutputMark(f, kNone);
  // The text contains head and body tags, so the inserts would have places to go if file text were
  // treated like the final page.
  EmitRaw("<head></head><body>file text</body>");
  PopOutputMark('w');
  std::rewind(f);
  char buf[128] = {0};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  EXPECT_EQ(std::string(buf, n), "<head></head><body>file text</body>");
  std::fclose(f);
}
