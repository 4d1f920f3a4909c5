// The programs behind real web servers: lighttpd and Apache, each with
// mod_cgi on a free loopback port, serve a copy of the request fixture site
// through the built program, and each case sends a real HTTP request over a
// socket. The server (and every CGI process it started) is stopped after
// each case.
#include <gtest/gtest.h>

#include <memory>

#include "../e2e/cgi_run.h"
#include "lighttpd.h"
#include "server_site.h"

namespace {

// What a case expects of the body.
enum class Body { kFile, kNone, kContains, kNoBody };

struct ServerCase {
  const char* name;
  const char* method;
  const char* path;  // below the script's URL
  int status;
  const char* content_type;
  Body body;
  const char* body_arg;  // kFile, kNone: the file, from web/; kContains: a text in the body; kNoBody: -
  const char* pending;   // what it waits for, or null
  const char* location = nullptr;  // the whole "Location" header expected, or null
  const char* post_body = nullptr; // the POST body, when not "a=1"
};

const ServerCase kCases[] = {
    {"server_runs_the_program", "GET", "/index.vl", 200, "text/html", Body::kContains, "", nullptr},
    {"gif_get", "GET", "/img/dot.gif", 200, "image/gif", Body::kFile, "img/dot.gif", nullptr},
    {"gif_head", "HEAD", "/img/dot.gif", 200, "image/gif", Body::kNone, "img/dot.gif", nullptr},
    {"text_get", "GET", "/global/notes", 200, "text/plain", Body::kFile, "../global/notes", nullptr},
    {"text_head", "HEAD", "/global/notes", 200, "text/plain", Body::kNone, "../global/notes", nullptr},
    {"gif_post_gets_no_body", "POST", "/img/dot.gif", 200, "image/gif", Body::kNone, "img/dot.gif", nullptr},
    {"page_get", "GET", "/index.vl", 200, "text/html", Body::kContains, "<h1>Request fixture</h1>", nullptr},
    // A download by sendfile.: exactly as many body bytes as its Content-Length says.
    {"download_get", "GET", "/output/download.vl", 200, "text/html", Body::kFile, "output/file.txt", nullptr},
    {"download_head", "HEAD", "/output/download.vl", 200, "text/html", Body::kNone, "output/file.txt", nullptr},
    // A page streamed by write and print, behind one header.
    {"stream_get", "GET", "/output/stream.vl", 200, "text/html", Body::kContains,
     "<p>first</p><p>second</p><p>third</p><p>last</p>", nullptr},
    {"stream_head", "HEAD", "/output/stream.vl", 200, "text/html", Body::kNoBody, "", nullptr},
    // A link built from a form value stays one header line; the page's own
    // server URL is the address the server was asked for. (The server
    // refuses control bytes in the request line, so the value is posted.)
    {"redirect_to_a_form_value", "POST", "/redirect.vl", 200, "text/html", Body::kContains, "http://127.0.0.1/",
     nullptr, "http://127.0.0.1/cgi-bin/vell.cgi/p2.vl%0D%0ASet-Cookie: sid=1",
     "next=p2.vl%0D%0ASet-Cookie:%20sid%3D1"},
    // A search page: a WGREP query over a data file, words from the query string.
    {"wgrep_search_page", "GET", "/search/find.vl?q=berry", 200, "text/html", Body::kContains,
     "<ul><li>b2 blue berry</li><li>c3 black berry</li></ul>9", nullptr},
    // Document mode: the site's class turns the document's element into a paragraph.
    {"document_get", "GET", "/docs/catalog.xml", 200, "text/html", Body::kContains, "<p>Document mode</p>", nullptr},
};

// The parameters: the web server ("lighttpd" or "apache"), the program, the case.
class ServerTest : public testing::TestWithParam<std::tuple<const char*, const char*, ServerCase>> {
 protected:
  void SetUp() override {
    apache_ = std::string(std::get<0>(GetParam())) == "apache";
    std::string server_program = apache_ ? FindApache() : FindLighttpd();
    if (server_program.empty())
      GTEST_SKIP() << std::get<0>(GetParam()) << " is not installed (scripts/setup installs it)";
    ASSERT_FALSE(tree_.root.empty());
    const std::string& root = tree_.root;
    ASSERT_EQ(MakeSite(tree_, "request", std::get<1>(GetParam())), "");
    if (apache_)
      server_ = std::make_unique<ApacheServer>();
    else
      server_ = std::make_unique<LighttpdServer>();
    std::string error = server_->Start(server_program, root);
    ASSERT_EQ(error, "");
  }

  TempTree tree_{"vell-server-"};
  bool apache_ = false;
  std::unique_ptr<WebServer> server_;
};

TEST_P(ServerTest, Replies) {
  const ServerCase& c = std::get<2>(GetParam());
  HttpOptions options;
  if (c.post_body)
    options.body = c.post_body;
  else if (std::string(c.method) == "POST")
    options.body = "a=1";
  HttpReply r = HttpRequest(server_->port(), c.method, std::string("/cgi-bin/vell.cgi") + c.path, options);
  std::vector<std::string> failures;
  if (!r.error.empty()) failures.push_back(r.error);
  // Apache answers a CGI reply that carries a Location and status 200 with
  // "302 Found" and a page of its own: there only the Location is compared.
  bool apache_redirect = apache_ && c.location && c.status == 200;
  int status = apache_redirect ? 302 : c.status;
  if (r.status != status)
    failures.push_back("status " + std::to_string(r.status) + ", expected " + std::to_string(status));
  if (!apache_redirect && r.headers["content-type"] != c.content_type)
    failures.push_back("Content-Type '" + r.headers["content-type"] + "', expected '" + c.content_type + "'");
  if (apache_redirect) {
    // (its own page, not the program's)
  } else if (c.body == Body::kNoBody) {
    if (!r.body.empty()) failures.push_back("a body of " + std::to_string(r.body.size()) + " bytes, expected none");
  } else if (c.body != Body::kContains) {
    std::string file = ReadFile(tree_.root + "/web/" + c.body_arg).value_or("(missing fixture)");
    // Apache does not pass on a CGI program's Content-Length: it counts the
    // body it forwards itself, and sends none when it streams the body.
    bool counted = !apache_ || (r.headers.count("content-length") && c.body == Body::kFile);
    if (counted && r.headers["content-length"] != std::to_string(file.size()))
      failures.push_back("Content-Length '" + r.headers["content-length"] + "', expected " +
                         std::to_string(file.size()));
    if (c.body == Body::kFile && r.body != file) failures.push_back("the body is not the file's bytes");
    if (c.body == Body::kNone && !r.body.empty())
      failures.push_back("a body of " + std::to_string(r.body.size()) + " bytes, expected none");
  } else if (r.body.find(c.body_arg) == std::string::npos) {
    failures.push_back("the body lacks '" + std::string(c.body_arg) + "'");
  }
  if (c.location) {
    if (r.headers["location"] != c.location)
      failures.push_back("Location '" + r.headers["location"] + "', expected '" + c.location + "'");
    if (r.headers.count("set-cookie")) failures.push_back("a Set-Cookie header line was added");
  }
  if (c.pending) {
    if (failures.empty()) FAIL() << c.name << " passes now: remove its pending mark";
    GTEST_SKIP() << "pending, waits for " << c.pending << " (" << failures.front() << ")";
  }
  for (const std::string& f : failures) ADD_FAILURE() << c.name << ": " << f;
}

std::string CaseName(const testing::TestParamInfo<ServerTest::ParamType>& info) {
  std::string program = std::get<1>(info.param);
  return std::string(std::get<2>(info.param).name) + (program == "vellcgi" ? "_sql" : "_nosql");
}

INSTANTIATE_TEST_SUITE_P(Lighttpd, ServerTest,
                         testing::Combine(testing::Values("lighttpd"), testing::Values("vellcgi-nosql", "vellcgi"),
                                          testing::ValuesIn(kCases)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Apache, ServerTest,
                         testing::Combine(testing::Values("apache"), testing::Values("vellcgi-nosql", "vellcgi"),
                                          testing::ValuesIn(kCases)),
                         CaseName);

}  // namespace
