// The error exit in-process: the built-in error page byte for byte, the
// choice of the site's "handle-error", re-entry, the debug dumps, and the
// information pages and install form.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <regex>

#include "runtime/error_log.h"
#include "runtime/file_objects.h"
#include "engine_test_support.h"
#include "request_fixtures.h"
#include "runtime/files.h"
#include "temp_dir.h"
#include "test_support.h"

extern char** environ;

namespace {

constexpr char kHeaderStart[] = "Status: 200 OK\r\nContent-Type: text/html\r\n";
constexpr char kHeader[] = "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n";

// The head of the information page, with "STAMP" for the compile stamp.
std::string Head(int code) {
  return std::string("<html><head><title>Vell</title></head><body bgcolor=\"#DACBB7\"><h2>VELL&#153;</h2>\r\n") +
         " Linux" + (VELL_WITH_SQL ? " MySQL" : "") + " QUARTZFEN SV CPS 1000000 Exit: " + std::to_string(code) +
         "<br>\r\nCompiled: STAMP Release 4.105\r\n<p>";
}

// Replaces the compile stamp ("Dec 21 2026 04:11:00") after checking its form.
std::string Normalize(std::string page) {
  static const std::regex stamp("Compiled: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} Release");
  return std::regex_replace(page, stamp, "Compiled: STAMP Release");
}

std::string WorkingDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : ".";
}

// A request whose log goes to a scratch directory, with no CGI variables set.
struct ErrorRequest : TestRequest {
  ScratchDir dir;
  ErrorRequest() {
    dir.MakeDir("data/logs");
    ctx->site.global_dir = dir.path;
    ctx->request_method = "GET";
    for (const char* name : {"SERVER_NAME", "SERVER_SOFTWARE", "SCRIPT_NAME", "PATH_TRANSLATED", "PATH_INFO",
                             "QUERY_STRING", "VELLMAP", "HTTP_USER_AGENT"})
      unsetenv(name);
  }
  // Runs the body (which ends the request) and returns standard output.
  std::string Ends(const std::function<void()>& body) {
    int status = -2;
    std::string out = CaptureStdout([&] { status = EndsRequest(body); });
    EXPECT_EQ(status, 0);
    return Normalize(out);
  }
  size_t LogRows() const {
    std::string log = dir.Read("data/logs/errlog.tab");
    size_t n = 0;
    for (char c : log) n += c == '\n';
    return n;
  }
};

}  // namespace

TEST(ErrorPage, BuiltInPageForEachMessage) {
  struct Case {
    const char* name;
    int code;
    int err;
    std::function<void(RequestContext&)> setup;
    std::string messages;  // what follows the head
  };
  const std::vector<Case> cases = {
      {"out of memory", 30, 0, [](RequestContext& c) { c.paths.request_path = "/shop/x.vl"; },
       "<ul><li>ERROR ACCESSING \"/shop/x.vl\"\r\n<li>Out of memory.\r\n</ul>"},
      // The log's counter bump must not replace the file that failed.
      {"new file", 55, 0, [](RequestContext& c) { c.files.last_open_file = "/site/data/t.vdb"; },
       "<ul><li>Can't open new file <b>/site/data/t.vdb</b>\r\n</ul>"},
      // The log's failing counter open changes errno; the page tests the copy taken at entry.
      {"page missing", 1, ENOENT,
       [](RequestContext& c) {
         c.paths.page_name = "a.vl";
         std::filesystem::create_directories(c.site.global_dir + "/data/logs/errlog.num");
       },
       "<ul><li>File <b>a.vl</b> cannot be found!\n</ul>"},
      {"page rights", 1, EACCES, [](RequestContext& c) { c.paths.request_path = "/a.vl"; },
       "<ul><li>ERROR ACCESSING \"/a.vl\"\r\n<li>File \"/a.vl\" has wrong 'rwx' status</ul>"},
      {"lock", 4, 0,
       [](RequestContext&) {
         SetVar("FILE", "t.vdb");
         SetVar("xb-openwait", "4000 0 13 t.vdb");
       },
       "<ul><li>Can't unlock file <b>t.vdb</b>\r\n<li>4000 0 13 t.vdb\r\n</ul>"},
      {"lock, nothing known", 4, 0, [](RequestContext&) {}, "<ul><li>Can't unlock file <b></b>\r\n</ul>"},
      {"installed", 32, 0, [](RequestContext&) {},
       "<ul><li>Map file already installed.<li>To rerun wizard, delete map file.\r\n</ul>"},
      {"clause", 11, 0, [](RequestContext& c) { c.interp.clause_start = "{a b"; },
       "<ul></ul><xmp>{a b</xmp>"},
      {"clause with its end", 12, 0,
       [](RequestContext& c) {
         static const char text[] = "[x y] rest";
         c.interp.clause_start = text;
         c.interp.clause_end = text + 5;
       },
       "<ul></ul><xmp>[x y]</xmp>"},
      {"no clause for 10", 10, 0, [](RequestContext& c) { c.interp.clause_start = "<a b"; }, "<ul></ul>"},
      {"escaped request text", 702, 0, [](RequestContext& c) { c.paths.request_path = "/<script>&\".vl"; },
       "<ul><li>ERROR ACCESSING \"/&lt;script&gt;&amp;&quot;.vl\"\r\n</ul>"},
  };
  for (const Case& c : cases) {
    ErrorRequest req;
    c.setup(*req.ctx);
    std::string out = req.Ends([&] {
      errno = c.err;
      ErrorExit(c.code);
    });
    EXPECT_EQ(out, kHeader + Head(c.code) + c.messages) << c.name;
    EXPECT_EQ(req.LogRows(), 1u) << c.name;
  }
}

TEST(ErrorPage, MapFileMissingListsTheReferenceValues) {
  ErrorRequest req;
  req.ctx->site.map_file_name = "shop.map";
  req.ctx->site.command_dir = "/srv/cgi";
  req.ctx->path_info = "/x.vl";
  setenv("SERVER_NAME", "shop.example", 1);
  std::string out = req.Ends([] { ErrorExit(20); });
  unsetenv("SERVER_NAME");
  std::string reference = "<u>For reference</u><ul><li>Current dir: " + WorkingDir() +
                          "<li>Command dir: /srv/cgi<li>global dir: " + req.dir.path +
                          "<li>mirror dir: (null)<li>SERVER_SOFTWARE: (null)<li>SERVER_NAME: shop.example"
                          "<li>SCRIPT_NAME: (null)<li>PATH_TRANSLATED: (null)<li>PATH_INFO: /x.vl"
                          "<li>VELLMAP: (null)<li>&vellroot: (null)\r\n<p>";
  EXPECT_EQ(out, kHeader + Head(20) + "<ul><li>Can't find <b>shop.map</b> file in <b>/srv/cgi</b>\r\n<p>" +
                     reference + "</ul>");
}

TEST(ErrorPage, HeadRequestGetsTheHeaderAndTheMessagesOnly) {
  ErrorRequest req;
  req.ctx->request_method = "HEAD";
  std::string out = req.Ends([] { ErrorExit(30); });
  EXPECT_EQ(out, std::string(kHeader) + "<ul><li>Out of memory.\r\n</ul>");
}

TEST(ErrorPage, PendingOutputIsShownWithPasswordsMasked) {
  ErrorRequest req;
  EmitRaw("page text that is dropped");
  PushSink(100);
  EmitRaw("partial SQL:[mysql://shop:s3cret@db/sales]");
  std::string out = req.Ends([] { ErrorExit(702); });
  EXPECT_EQ(out, kHeader + Head(702) + "<ul></ul><hr>partial SQL:[mysql://shop:***@db/sales]");
}

TEST(ErrorPage, CallFramesAreShownInnermostFirstAndPopped) {
  ErrorRequest req;
  static const std::string outer = "outer", middle = "middle", inner(300, 'i');
  InterpState& in = req.ctx->interp;
  const std::string* texts[] = {&outer, &middle, &inner};
  for (int i = 0; i < 3; ++i) {
    in.frames[i + 1].start = texts[i]->data();
    in.frames[i + 1].end = texts[i]->data() + texts[i]->size();
  }
  in.frame_top = 3;
  std::string out = req.Ends([] { ErrorExit(702); });
  auto doing = [](const std::string& text) { return "<b>DOING:</b><ul><xmp>" + text + "\n\n</xmp></ul>"; };
  EXPECT_EQ(out, kHeader + Head(702) + "<ul></ul>" + doing(std::string(256, 'i')) + doing("middle") +
                     doing("outer"));
  EXPECT_EQ(req.ctx->interp.frame_top, 0);
}

TEST(ErrorPage, XinfoDumpsOnlyWhenTheSiteSetIt) {
  setenv("VELL_TEST_MARK", "<b>mysql://u:pw@h</b>", 1);
  {
    ErrorRequest req;
    req.ctx->envp_ref = environ;
    StoreFormInput("xinfo", "1");
    std::string out = req.Ends([] { ErrorExit(702); });
    EXPECT_EQ(out.find("For reference"), std::string::npos);
    EXPECT_EQ(out.find("VELL_TEST_MARK"), std::string::npos);
  }
  {
    ErrorRequest req;
    req.ctx->envp_ref = environ;
    SetVar("xinfo", "1");
    std::string out = req.Ends([] { ErrorExit(702); });
    EXPECT_NE(out.find("<u>For reference</u><ul><li>Current dir: "), std::string::npos);
    EXPECT_NE(out.find("<xmp>"), std::string::npos);
    EXPECT_NE(out.find("VELL_TEST_MARK=&lt;b&gt;mysql://u:***@h&lt;/b&gt;\r\n"), std::string::npos);
    EXPECT_EQ(out.find("pw@"), std::string::npos);
    // The environment is shown once, inside the dump.
    EXPECT_EQ(out.find("VELL_TEST_MARK"), out.rfind("VELL_TEST_MARK"));
    EXPECT_EQ(out.substr(out.size() - 15), "</xmp><ul></ul>");
  }
  unsetenv("VELL_TEST_MARK");
}

TEST(ErrorPage, SiteHandlerMakesThePageForItsCodes) {
  FileObject master;
  struct Case {
    const char* name;
    int code;
    bool ftp_page;
    bool in_capture;  // the error happens while a value is being captured
    bool handler;
  };
  const Case cases[] = {
      {"702", 702, false, false, true},      {"29", 29, false, false, true},
      {"50", 50, false, false, true},        {"in a capture", 702, false, true, true},
      {"30", 30, false, false, false},       {"46", 46, false, false, false},
      {"ftp page", 702, true, false, false},
  };
  for (const Case& c : cases) {
    ErrorRequest req;
    DefinitionTables definitions;
    RunPageText("{define: handle-error <p>Site error page</p>}");
    req.ctx->objects.master_library_ran = &master;
    req.ctx->paths.ftp_page = c.ftp_page;
    // A pending return and break would make the handler write nothing.
    req.ctx->return_count = 3;
    req.ctx->break_count = 1;
    if (c.in_capture) {
      PushSink(100);
      EmitRaw("partial");
    }
    std::string out = req.Ends([&] { ErrorExit(c.code); });
    if (c.handler)
      EXPECT_EQ(out, std::string(kHeaderStart) + "Content-Length: 22\r\n\r\n<p>Site error page</p>") << c.name;
    else
      EXPECT_EQ(out.rfind(kHeader + Head(c.code), 0), 0u) << c.name;
    EXPECT_EQ(req.LogRows(), 1u) << c.name;
  }
}

TEST(ErrorPage, ErrorInsideTheSiteHandlerGetsTheBuiltInPage) {
  FileObject master;
  ErrorRequest req;
  DefinitionTables definitions;
  RunPageText("{define: handle-error <p>before</p>{undefined-routine}}");
  req.ctx->objects.master_library_ran = &master;
  std::string out = req.Ends([] { ErrorExit(3); });
  // The handler's own output is dropped; its call frame is shown.
  EXPECT_EQ(out, kHeader + Head(702) + "<ul></ul><b>DOING:</b><ul><xmp>handle-error\n\n</xmp></ul>");
  EXPECT_EQ(req.LogRows(), 1u);  // no second row
  EXPECT_EQ(req.ctx->errors.error_depth, 2);
}

TEST(ErrorPage, ErrorWhileHandlingAnErrorGetsTheBuiltInPageAndNoSecondRow) {
  FileObject master;
  ErrorRequest req;
  req.ctx->objects.master_library_ran = &master;
  req.ctx->errors.error_depth = 1;  // inside "handle-error"
  std::string out = req.Ends([] { ErrorExit(702); });
  EXPECT_EQ(out, kHeader + Head(702) + "<ul></ul>");
  EXPECT_EQ(req.LogRows(), 0u);
}

TEST(ErrorPage, ReentryWritesNothingMore) {
  {
    ErrorRequest req;
    req.ctx->errors.error_depth = 2;  // the built-in page itself failed
    EXPECT_EQ(req.Ends([] { ErrorExit(30); }), "");
    EXPECT_EQ(req.LogRows(), 0u);
  }
  {
    ErrorRequest req;
    req.ctx->errors.releasing = true;  // saving the tables failed
    EXPECT_EQ(req.Ends([] { ErrorExit(4); }), "");
    EXPECT_EQ(req.LogRows(), 0u);
    EXPECT_EQ(req.ctx->errors.error_depth, 0);
  }
}

TEST(ErrorPage, QuietOpenTurnsErrorFourIntoAFailedOpen) {
  ErrorRequest req;
  {
    QuietOpenScope quiet;
    EXPECT_THROW(ErrorExit(4), QuietOpenFailed);
  }
  EXPECT_EQ(req.ctx->errors.error_depth, 0);
  EXPECT_EQ(req.LogRows(), 0u);
}

// The log exists but cannot be opened (no permission): the file layer retries
// and would end the request with error 4; the error exit shows its own error.
TEST(ErrorPage, UnavailableLogNeverTurnsTheErrorIntoErrorFour) {
  ScratchDir dir;
  dir.MakeDir("data/logs");
  dir.Write("data/logs/errlog.tab", "");
  for (const char* d : {"", "/data", "/data/logs"}) chmod((dir.path + d).c_str(), 0755);
  chmod((dir / "data/logs/errlog.tab").c_str(), 0);
  Child child([&] {
    if (geteuid() == 0 && setuid(65534) != 0) return std::string("no setuid");
    g_open_attempts = 5;
    ErrorRequest req;
    req.ctx->site.global_dir = dir.path;
    std::string out = req.Ends([] { ErrorExit(30); });
    return out + "|" + std::to_string(req.ctx->errors.error_rows);
  });
  std::string report = child.Wait();
  EXPECT_NE(report.find(" Exit: 30<br>"), std::string::npos) << report;
  EXPECT_NE(report.find("<li>Out of memory.\r\n</ul>|1"), std::string::npos) << report;
  EXPECT_EQ(report.find("Exit: 4"), std::string::npos) << report;
}

TEST(InfoPage, CgiChecksEndWithTheInformationPageAndNoRow) {
  for (int code : {26, 27, 28}) {
    ErrorRequest req;
    std::string out = req.Ends([&] { InfoPageExit(code); });
    EXPECT_EQ(out, kHeader + Head(code) + "</body></html>");
    EXPECT_FALSE(req.dir.Exists("data/logs/errlog.tab"));
  }
  ErrorRequest head;
  head.ctx->request_method = "HEAD";
  EXPECT_EQ(head.Ends([] { InfoPageExit(26); }), std::string(kHeader) + "</body></html>");
}

TEST(InfoPage, InstallFormPostsTheRootToTheInstallPage) {
  ErrorRequest req;
  req.ctx->site.global_dir.clear();
  req.ctx->site.command_dir = "/srv/cgi";
  StoreFormInput("vellroot", "/srv/<x>");
  std::string out = req.Ends([] { InstallForm(); });
  EXPECT_EQ(out, kHeader + Head(0) +
                     "<FORM METHOD=POST ACTION=\"!install.vli?begin=y\"><P>Enter full path to vellroot directory<BR>"
                     "<INPUT TYPE=TEXT NAME=\"vellroot\" SIZE=40> <INPUT TYPE=SUBMIT VALUE=\"Submit\"><P>"
                     "<u>For reference</u><ul><li>Current dir: " +
                     WorkingDir() +
                     "<li>Command dir: /srv/cgi<li>global dir: (null)<li>mirror dir: (null)"
                     "<li>SERVER_SOFTWARE: (null)<li>SERVER_NAME: (null)<li>SCRIPT_NAME: (null)"
                     "<li>PATH_TRANSLATED: (null)<li>PATH_INFO: <li>VELLMAP: (null)<li>&vellroot: /srv/&lt;x&gt;"
                     "\r\n<p></ul></body></html>");
}
