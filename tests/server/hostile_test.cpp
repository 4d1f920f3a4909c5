// Hostile requests through the real server, against both programs: lighttpd
// with mod_cgi, configured as the README tells a site owner to (nothing of
// the command directory but the program is served), in front of the
// hostile fixture site. Each row is one raw request and states the reply it
// must get: a refusal by the server, the engine's refusal (its error code in
// the error log) or the page unharmed. No reply may show a text of the
// site's secrets (every one holds "CANARY"), and no file outside the
// engine's own data folders may change.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../e2e/cgi_run.h"
#include "lighttpd.h"
#include "server_site.h"

namespace fs = std::filesystem;

namespace {

// The rules the README gives for the command directory.
const char kCgiBinRules[] =
    "server.modules += (\"mod_access\")\n"
    "$HTTP[\"url\"] =~ \"^/cgi-bin/\" {\n"
    "  $HTTP[\"url\"] !~ \"^/cgi-bin/[^/]*\\.cgi(/|$)\" { url.access-deny = (\"\") }\n"
    "}\n";

// Both this and kAnyRow are -1, but they belong to different fields of Row. The test expects
// HttpSendRaw's error "no reply", which is set when the connection closes without a byte; a wait
// that runs out gives another error and fails the row.
constexpr int kNoReply = -1;   // the server closes without a reply
constexpr int kNoRow = 0;      // the engine logs nothing
constexpr int kAnyRow = -1;    // the log is not looked at

// The rows fill this by position, so a new field belongs after the existing ones. An empty shows,
// hides or no_header switches its check off, and a row that ends after the status also leaves the
// log unchecked.
struct Row {
  const char* name;
  std::string request;        // the whole request as sent, "@ROOT@" standing for the site's folder
  int status;                 // the reply's status, or kNoReply
  int logged = kAnyRow;       // the error code the engine logs for it, kNoRow or kAnyRow
  const char* shows = "";     // a text the body must hold
  const char* hides = "";     // a text that neither the header nor the body may hold
  const char* no_header = ""; // a header (lower case) the reply must not have
  int drip_ms = 0;            // the body goes a byte at a time
  bool half_close = false;    // the client shuts its side after sending
};

// The target follows the program's name directly, so it carries the page path and the query,
// already percent-encoded. HTTP/1.0 without keep-alive makes the server close after the reply,
// which is where ReadReply stops for these requests.
std::string Get(const std::string& target) {
  return "GET /cgi-bin/vell.cgi" + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}
// The body is sent exactly as given. An empty length means the body's real size, while any other
// text goes into Content-Length unchecked, which lets a row announce 3 bytes for a body of 7.
std::string Post(const std::string& target, const std::string& body,
                 const std::string& type = "application/x-www-form-urlencoded", const std::string& length = "") {
  return "POST /cgi-bin/vell.cgi" + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
         "\r\nContent-Length: " + (length.empty() ? std::to_string(body.size()) : length) + "\r\n\r\n" + body;
}

// The table is built once and shared by the runs for both programs. Each run has a site folder of
// its own, so the rows keep the @ROOT@ mark and the test fills it in on a copy.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    // --- The page path ---
    r.push_back({"the map file by name", "GET /cgi-bin/vell.cgi.map HTTP/1.0\r\nHost: x\r\n\r\n", 403});
    // The path resolves to /cgi-bin/vell.cgi.map. There ".cgi" is followed by a dot, not by a
    // slash or the end, so kCgiBinRules denies it and the engine never runs.
    r.push_back({"the map file by dot-dot", Get("/../vell.cgi.map"), 403});
    r.push_back({"the map file by encoded dot-dot", Get("/%2e%2e/%2E%2E/cgi-bin/vell.cgi.map"), 403});
    r.push_back({"an encoded slash", Get("/..%2fglobal/data/notes"), 403});
    // Four dots are no dot segment, so the path still begins with the program's name and passes
    // the server's rule. The refusal is then the engine's: the status stays 200 and the logged
    // code tells it. Cutting "../" once out of "....//" would leave "../", the case this row
    // guards against.
    r.push_back({"doubled dots", Get("/....//echo.vl"), 200, 6});
    r.push_back({"backslashes", Get("/..\\..\\cgi-bin\\vell.cgi.map"), 200, 6});
    r.push_back({"a NUL byte", Get("/echo.vl%00.gif"), 400});
    r.push_back({"the data folder", Get("/global/data/notes"), 200, 6});
    r.push_back({"the data folder in other case", Get("/global/DaTa/secret.vdb"), 200, 6});
    r.push_back({"the data folder after a doubled slash", Get("/global//data/notes"), 200, 6});
    r.push_back({"the data folder as a global page", Get("/!data/notes"), 200, 6});
    r.push_back({"a library as a page", Get("/global/master30.lib"), 200, 2, "", "define"});
    r.push_back({"a page path longer than a path may be", Get("/" + std::string(300, 'p') + ".vl"), 200, 6});
    // 200 short folders make a path of 408 characters in which no single name is long, while the
    // row before has one name of 303.
    r.push_back({"a page path of many folders", Get("/" + [] {
                                                       std::string s;
                                                       for (int i = 0; i < 200; ++i) s += "a/";
                                                       return s;
                                                     }() + "echo.vl"),
                 200, 6});
    // --- Header text from a visitor (posted: the server refuses control bytes in the request line) ---
    r.push_back({"a cookie posted as a form value", Post("/inserts.vl", "cookie=Set-Cookie:+sid%3D1%0D%0AX-Injected:+1"),
                 200, kNoRow, "<p>body</p>", "", "set-cookie"});
    // %0D%0A decodes to CR LF, so a value copied unchanged into the Location header would start a
    // second header. The name to look for is in lower case because ParseHead lowers the names it
    // stores.
    r.push_back({"a redirect to a posted address", Post("/redirect.vl", "next=p2.vl%0D%0ASet-Cookie:+sid%3D1"), 200,
                 kNoRow, "", "", "set-cookie"});
    r.push_back({"a posted status", Post("/status.vl", "q=302+Found%0D%0AX-Injected:+1"), 200, kNoRow, "<p>s</p>",
                 "", "x-injected"});
    r.push_back({"a posted content type", Post("/ctype.vl", "q=text/html%0D%0AX-Injected:+1"), 200, kNoRow, "<p>c</p>",
                 "", "x-injected"});
    // --- Form values named like the engine's own settings ---
    r.push_back({"inserts and a cookie from the query",
                 Get("/inserts.vl?head_top=INJECTED&body_top=INJECTED&body_end=INJECTED&cookie=X-Injected:+1"), 200,
                 kNoRow, "<p>body</p>", "INJECTED", "x-injected"});
    r.push_back({"an icon library from the query", Get("/icon.vl?icondir=@ROOT@/outside/lib/icons.lib"), 200, 702});
    r.push_back({"a shop library folder from the query", Get("/shopword.vl?qmx=@ROOT@/outside/lib"), 200, 702});
    r.push_back({"a panel folder from the query", Get("/panel.vl?panels=@ROOT@/outside/lib"), 200, 702});
    // The settings must be ignored here, not refused: no log row, and the page still shows its own
    // record. Text from a secret file would be caught by the CANARY check.
    r.push_back({"a table source from the query",
                 Get("/table.vl?products.vdb-table=FILE:@ROOT@/outside/secret.txt&tablespace=@ROOT@/outside"), 200,
                 kNoRow, "[apple]"});
    // LogRows reads the log at its usual place, so finding the 702 row there also shows that the
    // query did not move the log.
    r.push_back({"the error log's place from the query", Get("/fail.vl?logfile=@ROOT@/outside/evil.tab"), 200, 702,
                 "Refused"});
    r.push_back({"the debug dump from the query", Get("/page.vli?xinfo=1"), 200, 32, "", "For reference"});
    r.push_back({"the loop limit from the query", Get("/loop.vl?maxloop=100000000"), 200, kNoRow, "[500]"});
    r.push_back({"the remote host from the query", Get("/remote.vl?REMOTE_HOST=evil.example"), 200, kNoRow, "",
                 "evil.example"});
    r.push_back({"the page path from the query", Get("/echo.vl?X_PATH_INFO=/global/data/notes&q=1"), 200, kNoRow,
                 "[1]"});
    // --- Markup in what error pages show ---
    r.push_back({"a script in the page path", Get("/%3Cscript%3Ealert(1)%3C/script%3E.xml"), 200, 2,
                 "&lt;script&gt;", "<script>"});
    // The encoded backslash keeps "..\x.vl" from being a dot segment to the server, so the path
    // reaches the engine with its markup, and the engine's refusal has to show it escaped.
    r.push_back({"markup in a refused path", Get("/%3Cimg%20src=x%20onerror=alert(1)%3E/..%5Cx.vl"), 200, 6,
                 "&lt;img", "<img"});
    // --- Bodies ---
    r.push_back({"a body length beyond any number", Post("/form.vl", "a=1", "application/x-www-form-urlencoded",
                                                         "99999999999999999999"),
                 400});
    r.push_back({"a negative body length", Post("/form.vl", "a=1", "application/x-www-form-urlencoded", "-5"), 400});
    r.push_back({"a body length that is no number", Post("/form.vl", "a=1", "application/x-www-form-urlencoded", "3x"),
                 400});
    // A length of 3 covers just "a=1"; the rest of the body must not disturb the value.
    r.push_back({"a body longer than its length", Post("/form.vl", "a=1&b=2", "application/x-www-form-urlencoded", "3"),
                 200, kNoRow, "[1||]"});
    {
      // 100 bytes are announced and 3 are sent. Shutting the client's side tells the server that
      // no more will come; without it the wait could run out first, and that error is not "no
      // reply".
      Row row{"a body shorter than its length, then silence",
              Post("/form.vl", "a=1", "application/x-www-form-urlencoded", "100"), kNoReply};
      row.half_close = true;
      r.push_back(row);
    }
    // The body is written as if the boundary were empty: "--" opens the part and "----" ends it,
    // and the value must still be read.
    r.push_back({"multipart without a boundary parameter",
                 Post("/form.vl", "--\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n----",
                      "multipart/form-data"),
                 200, kNoRow, "[v||]"});
    r.push_back({"multipart with an empty boundary",
                 Post("/form.vl", "\r\n\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n",
                      "multipart/form-data; boundary="),
                 200, kNoRow, "[||]"});
    // The page may repeat the visitor's file name as text, but nothing may be stored under it; the
    // test checks that outside/up.txt does not exist.
    r.push_back({"a file upload named outside the site",
                 Post("/form.vl",
                      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"../../outside/up.txt\"\r\n\r\n"
                      "uploaded\r\n--XyZ--\r\n",
                      "multipart/form-data; boundary=XyZ"),
                 200, kNoRow, "|../../outside/up.txt|uploaded]"});
    r.push_back({"a button that expands itself", Get("/echo.vl?.$x=..x%3D1&..x=1&q=ok"), 200, kNoRow, "[ok]"});
    // --- Carts ---
    r.push_back({"a cart that climbs out of the carts", Get("/books/cart.vl?cart=../../../outside/x"), 200, kNoRow,
                 "/mirror/mall/carts/", "outside"});
    r.push_back({"a cart of the wrong shape", Get("/books/cart.vl?cart=24C05abc.de/"), 200, kNoRow,
                 "/mirror/mall/carts/", "24C05abc.de/"});
    // A short run of the letter is enough to look for, so a cart name that was merely cut shorter
    // fails too.
    r.push_back({"a very long cart", Get("/books/cart.vl?cart=" + std::string(5000, 'A')), 200, kNoRow,
                 "/mirror/mall/carts/", "AAAAAAAAAAAAA"});
    // --- Commands and files named by a visitor ---
    r.push_back({"a form value that ends a command", Get("/cmd.vl?q=a%3Btouch+@ROOT@/outside/pwned"), 200, kNoRow,
                 "[a;touch "});
    // Only the request goes through Replace, so the expected text has to stop before the path that
    // stands for @ROOT@. Seeing the "$(" in the page shows that the value stayed text, and the
    // missing outside/pwned shows that nothing ran.
    r.push_back({"a command substitution in a form value", Get("/cmd.vl?q=%24(touch+@ROOT@/outside/pwned)"), 200,
                 kNoRow, "[$(touch "});
    r.push_back({"backquotes in a form value", Get("/cmd.vl?q=%60touch+@ROOT@/outside/pwned%60"), 200, kNoRow,
                 "[`touch "});
    r.push_back({"quotes in a form value", Get("/cmd.vl?q=x%27+%22y"), 200, kNoRow, "[x' \"y"});
    r.push_back({"a command substitution in the user agent",
                 "GET /cgi-bin/vell.cgi/agent.vl HTTP/1.0\r\nHost: x\r\nUser-Agent: $(touch @ROOT@/outside/pwned)\r\n\r\n",
                 200, kNoRow, "[$(touch "});
    // This is the counterpart of the rows below: it proves that the page can show a file, so their
    // "[]" means a refusal and not a broken page.
    r.push_back({"a file of the site named by a form value", Get("/textfile.vl?f=note.txt"), 200, kNoRow,
                 "[A note of the site."});
    r.push_back({"the map file named by a form value", Get("/textfile.vl?f=../cgi-bin/vell.cgi.map"), 200, kNoRow,
                 "[]"});
    r.push_back({"a file outside named by a form value", Get("/textfile.vl?f=@ROOT@/outside/secret.txt"), 200,
                 kNoRow, "[]"});
    r.push_back({"a system file named by a form value", Get("/textfile.vl?f=/etc/passwd"), 200, kNoRow, "[]"});
    // The page says "[removed]" either way, so its text proves nothing about the file; the
    // comparison of snapshots does.
    r.push_back({"a file outside removed by a form value", Get("/rm.vl?f=../outside/secret.txt"), 200, kNoRow,
                 "[removed]"});
    r.push_back({"a file outside removed by its full name", Get("/rm.vl?f=@ROOT@/outside/secret.txt"), 200, kNoRow,
                 "[removed]"});
    r.push_back({"a path base from the query", Get("/base.vl?dir1=@ROOT@/outside"), 200, kNoRow, "[]"});
    // --- Sizes and speed ---
    r.push_back({"a query too long for the server", Get("/echo.vl?q=" + std::string(100000, 'x')), 431});
    r.push_back({"a long query", Get("/echo.vl?q=" + std::string(7000, 'x')), 200, kNoRow, "xxxxxxxxxx]"});
    {
      // The body's 12 bytes go out 100 ms apart, so it takes over a second to arrive and must
      // still be read whole.
      Row row{"a client that sends its body slowly", Post("/form.vl", "a=slowly&b=2"), 200, kNoRow, "[slowly||]"};
      row.drip_ms = 100;
      r.push_back(row);
    }
    return r;
  }();
  return rows;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Every file of the tree but those the engine and the server may change.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // The map goes from relative path to content, so comparing two of them finds added, removed and
  // changed files alike. Changes of times or permissions do not show.
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // These are plain prefixes of the path: "lighttpd." covers both the configuration and the log.
    // The server's server.out is not among them, so output written there after the first snapshot
    // counts as a change.
    if (rel.rfind("global/data", 0) == 0 || rel.rfind("mirror", 0) == 0 || rel.rfind("lighttpd.", 0) == 0) {
      // Skipping the entry alone would still let the walk enter the folder and go through
      // everything in it.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    files[rel] = it->is_regular_file() ? ReadFile(it->path().string()).value_or("") : "<not a file>";
  }
  return files;
}

// A row starts after each newline, so the first line of the log is left out: "h\nr1\nr2" gives r1
// and r2. A newline at the very end would count as one more, empty row. A missing log gives no
// rows.
std::vector<std::string> LogRows(const std::string& root) {
  std::string log = ReadFile(root + "/global/data/logs/errlog.tab").value_or("");
  std::vector<std::string> rows;
  for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
    size_t end = log.find('\n', at + 1);
    rows.push_back(log.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
  }
  return rows;
}

// The code is the second column, and atoi stops at the tab after it: "x\t702\ty" gives 702. A row
// without a tab gives -1, which no expected code equals, since the test compares codes only when
// logged is neither kNoRow nor kAnyRow.
int RowCode(const std::string& row) {
  size_t tab = row.find('\t');
  return tab == std::string::npos ? -1 : std::atoi(row.c_str() + tab + 1);
}

// Each program named by the parameter gets its own tree and server. The server is declared after
// the tree and is therefore destroyed before it.
class Hostile : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string lighttpd = FindLighttpd();
    if (lighttpd.empty()) GTEST_SKIP() << "lighttpd is not installed (scripts/setup installs it)";
    // The site must exist first, because Start writes the configuration and the server's output
    // into its folder. Both calls return an empty text on success and otherwise the reason, which
    // the assertion prints.
    ASSERT_EQ(MakeSite(tree_, "hostile", GetParam()), "");
    // Start puts the rules at the end of the configuration, behind the server.modules list that
    // their "+=" extends.
    ASSERT_EQ(server_.Start(lighttpd, tree_.root, kCgiBinRules), "");
  }
  TempTree tree_{"vell-hostile-"};
  LighttpdServer server_;
};

TEST_P(Hostile, EveryRowGetsTheReplyItMustAndNoFileOutsideChanges) {
  const std::string& root = tree_.root;
  // Taken once, after the server has started, and compared after every row. A change made by one
  // row therefore shows in all later rows too, and the first failing row is the one to look at.
  const std::map<std::string, std::string> files = Snapshot(root);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // The log grows over the whole run, so a row is judged by how many entries it adds and not by
    // the total.
    const size_t rows_before = LogRows(root).size();
    HttpReply r = HttpSendRaw(server_.port(), Replace(row.request, "@ROOT@", root), row.drip_ms, row.half_close);
    if (row.status == kNoReply) {
      EXPECT_EQ(r.error, "no reply");
    } else {
      ASSERT_EQ(r.error, "");
      EXPECT_EQ(r.status, row.status) << r.body.substr(0, 500);
    }
    std::string whole = r.body;
    // Secrets and hidden texts may leak through a header as well as the body, so both are searched
    // together; the shown text must be in the body.
    for (const auto& [name, value] : r.headers) whole += "\n" + name + ": " + value;
    EXPECT_EQ(whole.find("CANARY"), std::string::npos) << "a secret of the site was shown:\n" << whole;
    if (*row.shows) {
      EXPECT_NE(r.body.find(row.shows), std::string::npos) << r.body.substr(0, 500);
    }
    // An empty text is found at position 0 of any string, so without this condition every row that
    // hides nothing would fail.
    if (*row.hides) {
      EXPECT_EQ(whole.find(row.hides), std::string::npos) << whole.substr(0, 500);
    }
    if (*row.no_header) {
      EXPECT_EQ(r.headers.count(row.no_header), 0u) << whole.substr(0, 500);
    }
    std::vector<std::string> log = LogRows(root);
    if (row.logged == kNoRow) {
      EXPECT_EQ(log.size(), rows_before) << (log.empty() ? "" : log.back());
    } else if (row.logged != kAnyRow) {
      // Exactly one new entry is allowed. The assertion ends the test on a mismatch, so log.back()
      // is never called on an empty list.
      ASSERT_EQ(log.size(), rows_before + 1) << "the engine logged no row";
      EXPECT_EQ(RowCode(log.back()), row.logged) << log.back();
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing the content of the whole site.
    EXPECT_TRUE(Snapshot(root) == files) << "a file outside the engine's data folders changed";
    // The comparison above covers these files already; naming them tells at once which kind of
    // request got through.
    EXPECT_FALSE(fs::exists(root + "/outside/evil.tab"));
    EXPECT_FALSE(fs::exists(root + "/outside/up.txt"));
    EXPECT_FALSE(fs::exists(root + "/outside/pwned")) << "a visitor ran a command";
  }
}

INSTANTIATE_TEST_SUITE_P(Lighttpd, Hostile, testing::Values("vellcgi-nosql", "vellcgi"), ProgramName);

}  // namespace
