// Form decoding (query text, buttons and defaults, re-emit, multipart
// bodies, the pair walker) and the CGI input of a request (bodies, PUT,
// "noposts", the server name, the script name and the page path).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_test_support.h"
#include "engine_test_support.h"
#include "runtime/cgi_input.h"
#include "test_support.h"

namespace {

// A variable as the tests see it: "-" when not set, its value otherwise
// (the empty text for a variable set to an empty value).
std::string Show(const std::string& name) {
  if (!IsVarSet(name)) return "-";
  Span v = GetVar(name);
  return IsNone(v) ? std::string() : std::string(v);
}

bool FromInput(const std::string& name) { return TestVarFlags(name, kFromInput) == 1; }

struct Expect {
  std::string name;
  std::string value;  // "-" for not set
};

void CheckVars(const std::vector<Expect>& expects, const std::string& context) {
  for (const Expect& e : expects) EXPECT_EQ(Show(e.name), e.value) << context << ": " << e.name;
}

}  // namespace

TEST(UrlToLocal, DecodesPairsByRawSeparators) {
  struct Case {
    std::string query;
    std::vector<Expect> expects;
  };
  const Case cases[] = {
      {"a=1&b=x+y%21&c", {{"a", "1"}, {"b", "x y!"}, {"c", "-"}}},
      // Every raw '=' ends the name again; decoded separators never split.
      {"a=b=c", {{"a=b", "c"}, {"a", "-"}}},
      {"n=%26x%3Dy", {{"n", "&x=y"}}},
      {"&&x=1", {{"x", "1"}}},
      {"v=%4", {{"v", "%4"}}},
      {"v=ab%", {{"v", "ab%"}}},
      // A '%' with two bytes after it is always decoded, hex digits or not.
      {"a=50%&b=1", {{"a=50k", "1"}, {"a", "-"}, {"b", "-"}}},
      {"a+b=1", {{"a b", "1"}}},
      {"=1&e=", {{"e", ""}}},
      // ".@" names are dropped.
      {".@x=1&y=2", {{".@x", "-"}, {"y", "2"}}},
      // Form values are trimmed.
      {"t=+++x+++", {{"t", "x"}}},
  };
  for (const Case& c : cases) {
    TestRequest req;
    UrlToLocal(c.query, false);
    CheckVars(c.expects, c.query);
    EXPECT_EQ(req.ctx->input.input_depth, 0);
  }
}

TEST(UrlToLocal, PairWithoutValueUnsetsVariable) {
  TestRequest req;
  SetVar("c", "old");
  UrlToLocal("c&d=1", false);
  EXPECT_EQ(Show("c"), "-");
  EXPECT_EQ(Show("d"), "1");
}

TEST(UrlToLocal, InputModeMarksValues) {
  TestRequest req;
  req.ctx->input_mode = 1;
  UrlToLocal("a=1&b=2", false);
  req.ctx->input_mode = 0;
  UrlToLocal("c=3", false);
  EXPECT_TRUE(FromInput("a"));
  EXPECT_TRUE(FromInput("b"));
  EXPECT_FALSE(FromInput("c"));
}

TEST(UrlToLocal, CheckboxDefaults) {
  struct Case {
    std::string query;
    std::string opt;
  };
  const Case cases[] = {
      {"bx0.opt=no", "no"},
      {"bx0.opt=no&opt=yes", "yes"},
      // The default is dropped when its box came just before it.
      {"opt=yes&bx0.opt=no", "yes"},
      {"opt=yes&x=1&bx0.opt=no", "no"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    UrlToLocal(c.query, false);
    EXPECT_EQ(Show("opt"), c.opt) << c.query;
  }
}

TEST(UrlToLocal, ButtonExpandsItsVariableOnce) {
  TestRequest req;
  SetVar(".$buy", "qty=2");
  UrlToLocal("..buy.x=5&qty=7&..buy.y=3", false);
  // The x half expands before qty=7 is stored; the y half does not expand.
  EXPECT_EQ(Show("qty"), "7");
  EXPECT_EQ(Show("..buy.x"), "5");
  EXPECT_EQ(Show("..buy.y"), "3");

  TestRequest again;
  SetVar(".$buy", "qty=2");
  UrlToLocal("..buy.x=5", false);
  EXPECT_EQ(Show("qty"), "2");
}

TEST(UrlToLocal, ButtonNamingItselfStopsAtDepthLimit) {
  TestRequest req;
  // ".$a" holds a query that presses "..a" again: without a limit this
  // recursion never ends.
  UrlToLocal(".$a=..a%3D1&..a=1", false);
  EXPECT_EQ(Show("..a"), "1");
  EXPECT_EQ(req.ctx->input.input_depth, 0);
  EXPECT_EQ(req.ctx->input.expand_depth, 0);
}

TEST(UrlToLocal, DefaultButtonRunsWithoutAButton) {
  {
    TestRequest req;
    UrlToLocal(".$x=1&.$default=btn&btn=q%253D2", false);
    EXPECT_EQ(Show("q"), "2");
  }
  {
    // A pressed button suppresses the default.
    TestRequest req;
    SetVar(".$go", "z=1");
    UrlToLocal(".$x=1&.$default=btn&btn=q%253D2&..go=1", false);
    EXPECT_EQ(Show("z"), "1");
    EXPECT_EQ(Show("q"), "-");
  }
  {
    // No ".$" name, no default.
    TestRequest req;
    SetVar(".$default", "btn");
    SetVar("btn", "q%3D2");
    UrlToLocal("a=1", false);
    EXPECT_EQ(Show("q"), "-");
  }
}

TEST(UrlToLocal, ReemitWritesPairsInsteadOfStoring) {
  TestRequest req;
  UrlToLocal("a=1&b=xy&.$c=3&..d=4&e", true);
  EXPECT_EQ(req.Page(), "&a=1&b=xy&e=");
  EXPECT_EQ(Show("a"), "-");
}

TEST(UrlToLocal, TransferKeepsEarlierValuesAndIsClearedAtTheEnd) {
  TestRequest req;
  SetVar("a", "page");
  req.ctx->transfer = 1;
  UrlToLocal("a=form&b=form", false);
  EXPECT_EQ(Show("a"), "page");
  EXPECT_EQ(Show("b"), "form");
  EXPECT_EQ(req.ctx->transfer, 0);
}

TEST(TrimRequestPath, OrderedSteps) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/shop/page.vl///", "/shop/page.vl"}, {"/", "/"},
      {"/a/dn/b/c.vl", "/a"},                {"/a/b//c.vl", "/a/b"},
      {"/a///c.vl", "/a"},                    {"/a/p.vl#top", "/a/p.vl"},
      {"//x", ""},                            {"/a/b.vl", "/a/b.vl"},
  };
  for (const Case& c : cases) {
    std::string path = c.in;
    TrimRequestPath(path);
    EXPECT_EQ(path, c.out) << c.in;
  }
}

TEST(EachPair, RunsTheStatementPerPair) {
  TestRequest req;
  DefinitionTables definitions;
  Span body = KeepText("&i_name &i_value");
  EachPair("a=1&&b=x+y&c&.@d=4", [&] { RunStatement(body); });
  EXPECT_EQ(req.Page(), "a1bx yc.@d4");
  // The last pair leaves its values behind.
  EXPECT_EQ(Show("i_name"), ".@d");
  EXPECT_EQ(req.ctx->input.input_depth, 0);
}

TEST(EachPair, RawModePicksThePlainStore) {
  struct Case {
    uint8_t raw;
    std::string value;
  };
  const Case cases[] = {{0, "A"}, {1, "HH:@@41 "}};
  for (const Case& c : cases) {
    TestRequest req;
    DefinitionTables definitions;
    req.ctx->raw_mode = c.raw;
    EachPair("v=HH:@@41+", nullptr);
    EXPECT_EQ(Show("i_value"), c.value) << int(c.raw);
  }
}

TEST(PopNvp, DecodesFirstBlock) {
  struct Case {
    std::string text;
    std::optional<std::string> rest;
    std::vector<Expect> expects;
  };
  const std::vector<Case> cases = {
      {"a=1&&b=2", "&b=2", {{"a", "1"}, {"b", "-"}}},
      {"a=1&c=3", "", {{"a", "1"}, {"c", "3"}}},
      {"&&b=2", std::nullopt, {{"b", "-"}}},
      {"", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    TestRequest req;
    EXPECT_EQ(PopNvp(c.text), c.rest) << c.text;
    CheckVars(c.expects, c.text);
  }
}

namespace {

const char kMultipart[] =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\0world\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"note\"\r\n"
    "\r\n"
    "  hi there  \r\n"
    "--XyZ--\r\n";

std::string MultipartBody() { return std::string(kMultipart, sizeof kMultipart - 1); }

}  // namespace

TEST(Multipart, FileAndTextFields) {
  TestRequest req;
  req.ctx->input_mode = 1;
  std::string query = MultipartToQuery(MultipartBody());
  req.ctx->input_mode = 0;
  EXPECT_EQ(Show("doc_filename"), "a.txt");
  // File contents are stored byte for byte, and they are form input.
  EXPECT_EQ(Show("doc"), std::string("hello\0world", 11));
  EXPECT_TRUE(FromInput("doc"));
  EXPECT_EQ(Show("note"), "hi there");
  EXPECT_TRUE(FromInput("note"));
  EXPECT_NE(query.find("&doc_filename=a.txt"), std::string::npos) << query;
  EXPECT_NE(query.find("&doc=hello"), std::string::npos) << query;
  EXPECT_NE(query.find("&note="), std::string::npos) << query;
}

TEST(Multipart, NoCacheLeavesFileOutOfTheQuery) {
  TestRequest req;
  SetVar("MultiNoCache", "1");
  std::string query = MultipartToQuery(MultipartBody());
  EXPECT_EQ(query.find("&doc="), std::string::npos) << query;
  EXPECT_NE(query.find("&doc_filename=a.txt"), std::string::npos) << query;
  EXPECT_EQ(Show("doc"), std::string("hello\0world", 11));
}

TEST(Multipart, EmptyFileNameAndPreset) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n\r\n  text  \r\n--b--";
  {
    // No preset: a text field (trimmed, an input variable).
    TestRequest req;
    req.ctx->input_mode = 1;
    MultiToLocal(body, false);
    EXPECT_EQ(Show("f"), "text");
    EXPECT_EQ(Show("f_filename"), "");
    EXPECT_TRUE(FromInput("f"));
  }
  {
    TestRequest req;
    SetVar("f_filename_pr", "up.bin");
    MultiToLocal(body, false);
    EXPECT_EQ(Show("f_filename"), "up.bin");
    EXPECT_EQ(Show("f"), "  text  ");
  }
}

TEST(Multipart, BoundaryAndBoundsEdgeCases) {
  struct Case {
    const char* label;
    std::string body;
    std::vector<Expect> expects;
  };
  const std::vector<Case> cases = {
      // Only blanks and control bytes: an empty boundary decodes nothing.
      {"empty boundary", std::string("\r\n\r\n\x01\x02 \r\n", 9), {}},
      // Without a closing delimiter the last part runs to the body's end.
      {"no closing delimiter", "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv1", {{"x", "v1"}}},
      // LF-only line ends.
      {"lf lines", "--b\nContent-Disposition: form-data; name=\"x\"\n\nv2\n--b--\n", {{"x", "v2"}}},
      // A header without its blank line and nothing after it.
      {"headers only", "--b\r\nContent-Disposition: form-data; name=\"x\"", {}},
      {"boundary only", "--b", {}},
      // An unquoted name; a bracket that never closes stays inside the header.
      {"unquoted name", "--b\r\nContent-Disposition: form-data; name=y; z=[q\r\n\r\nv3\r\n--b--", {{"y", "v3"}}},
  };
  for (const Case& c : cases) {
    TestRequest req;
    MultiToLocal(c.body, false);
    CheckVars(c.expects, c.label);
  }
}

TEST(Multipart, ButtonFieldExpandsAndIsNotStored) {
  TestRequest req;
  SetVar(".$go", "z=1");
  MultiToLocal("--b\r\nContent-Disposition: form-data; name=\"..go\"\r\n\r\nGo\r\n--b--", false);
  EXPECT_EQ(Show("z"), "1");
  EXPECT_EQ(Show("..go"), "-");
}

TEST(Multipart, UrlToLocalHandsDashTextToMultipart) {
  TestRequest req;
  UrlToLocal("--b\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nval\r\n--b--", false);
  EXPECT_EQ(Show("k"), "val");
}

// The CGI input of whole requests. Bodies come from standard input, which a
// process reads once, so each of these runs in a child process.
namespace {

struct CgiCase {
  const char* label;
  std::vector<std::pair<const char*, const char*>> env;
  std::string stdin_text;
  std::vector<std::string> show;  // variables to report
  std::string expect;             // "name=value;" for each, then "body=<post body>"
};

std::string RunCgiCase(const CgiCase& c) {
  TempTree tree;
  tree.Write("example.com.map", "webroot /srv/web\n");
  return RunInChild(c.stdin_text, [&]() {
    ScopedEnv env({});
    ClearCgiEnv(env);
    env.Set("SERVER_NAME", "example.com");
    env.Set("SCRIPT_NAME", "/cgi-bin/vell");
    env.Set("PATH_INFO", "/p.vl");
    env.Set("PATH_TRANSLATED", "/srv/web/p.vl");
    for (const auto& [name, value] : c.env) env.Set(name, value);
    std::string length = std::to_string(c.stdin_text.size());
    if (const char* cl = std::getenv("CONTENT_LENGTH"); cl && std::string(cl) == "*") env.Set("CONTENT_LENGTH", length.c_str());
    TestRequest req;
    req.ctx->site.command_dir = tree.root();
    req.ctx->path_info = std::getenv("PATH_INFO");
    ReadCgiInput();
    std::string report;
    for (const std::string& name : c.show) report += name + "=" + Show(name) + ";";
    report += "body=" + req.ctx->input.post_body;
    return report;
  });
}

}  // namespace

TEST(ReadCgiInput, BodiesByContentType) {
  const std::vector<CgiCase> cases = {
      {"urlencoded",
       {{"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "7"}},
       "a=1&b=2",
       {"a", "b"},
       "a=1;b=2;body=a=1&b=2"},
      {"query before body",
       {{"QUERY_STRING", "a=q&c=3"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "3"}},
       "a=b",
       {"a", "c"},
       "a=b;c=3;body=a=b"},
      {"multipart replaced by its query",
       {{"CONTENT_TYPE", "multipart/form-data; boundary=b"}, {"CONTENT_LENGTH", "*"}},
       "--b\r\nContent-Disposition: form-data; name=\"m\"\r\n\r\nmv\r\n--b--",
       {"m"},
       "m=mv;body=&m=mv"},
      {"put upload",
       {{"CONTENT_TYPE", "text/plain"}, {"CONTENT_LENGTH", "5"}, {"REQUEST_METHOD", "put"}},
       "bytes",
       {"UPLOAD_CONTENT", "BROWSER_UPLOAD"},
       "UPLOAD_CONTENT=bytes;BROWSER_UPLOAD=y;body=bytes"},
      {"other type stays undecoded",
       {{"CONTENT_TYPE", "text/plain"}, {"CONTENT_LENGTH", "3"}, {"REQUEST_METHOD", "POST"}},
       "a=1",
       {"a", "UPLOAD_CONTENT"},
       "a=-;UPLOAD_CONTENT=-;body=a=1"},
      // A claimed length beyond what arrives reads what arrives.
      {"length beyond data",
       {{"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "99999999999"}},
       "a=1",
       {"a"},
       "a=1;body=a=1"},
      // A length that is not a 64-bit number means no body.
      {"length overflow",
       {{"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "99999999999999999999999"}},
       "a=1",
       {"a"},
       "a=-;body="},
      {"length zero", {{"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "0"}}, "a=1",
       {"a"}, "a=-;body="},
      // The body bytes are kept whole, NULs included.
      {"binary body",
       {{"CONTENT_TYPE", "application/octet-stream"}, {"CONTENT_LENGTH", "3"}},
       std::string("x\0y", 3),
       {},
       std::string("body=x\0y", 8)},
  };
  for (const CgiCase& c : cases) EXPECT_EQ(RunCgiCase(c), c.expect) << c.label;
}

TEST(ReadCgiInput, NoPostsSwitch) {
  const std::vector<CgiCase> cases = {
      {"noposts l: read, not decoded",
       {{"QUERY_STRING", "noposts=l"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "3"}},
       "a=1",
       {"a"},
       "a=-;body=a=1"},
      {"noposts other: not read",
       {{"QUERY_STRING", "noposts=y"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "3"}},
       "a=1",
       {"a"},
       "a=-;body="},
      {"noposts empty: not read",
       {{"QUERY_STRING", "noposts="}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "3"}},
       "a=1",
       {"a"},
       "a=-;body="},
      {"hftp page: read, not decoded",
       {{"QUERY_STRING", "noposts=y"},
        {"PATH_INFO", "/x/hftp.vl"},
        {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
        {"CONTENT_LENGTH", "3"}},
       "a=1",
       {"a"},
       "a=-;body=a=1"},
  };
  for (const CgiCase& c : cases) EXPECT_EQ(RunCgiCase(c), c.expect) << c.label;
}

namespace {

// Runs ReadCgiInput in-process (no body) and returns the information page
// code it ended with, or 0.
int InfoCode(const std::string& out, int status) {
  if (status < 0) return 0;
  for (int code : {26, 27, 28})
    if (out.find("Exit: " + std::to_string(code)) != std::string::npos) return code;
  return -1;
}

}  // namespace

TEST(ReadCgiInput, RequiredServerScriptAndPath) {
  struct Case {
    const char* label;
    const char* server;
    const char* script;
    const char* path_info;
    const char* translated;
    int code;
  };
  const Case cases[] = {
      {"no server name", nullptr, "/cgi-bin/v", "/p.vl", "/srv/p.vl", 26},
      {"empty server name", "", "/cgi-bin/v", "/p.vl", "/srv/p.vl", 26},
      // The script-name check comes before the page-path check.
      {"no script name", "example.com", nullptr, "", nullptr, 27},
      {"no page path", "example.com", "", "", "/srv/p.vl", 28},
      {"path info empty, translated not ending in script", "example.com", "/cgi-bin/v", "", "/srv/p.vl", 28},
      {"complete", "example.com", "/cgi-bin/v", "/p.vl", "/srv/p.vl", 0},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.Write("example.com.map", "webroot /srv\n");
    ScopedEnv env({});
    ClearCgiEnv(env);
    env.Set("SERVER_NAME", c.server);
    env.Set("SCRIPT_NAME", c.script);
    env.Set("PATH_INFO", c.path_info);
    env.Set("PATH_TRANSLATED", c.translated);
    TestRequest req;
    req.ctx->site.command_dir = tree.root();
    req.ctx->path_info = c.path_info ? c.path_info : "";
    int status = -1;
    std::string out = CaptureStdout([&] { status = EndsRequest([] { ReadCgiInput(); }); });
    EXPECT_EQ(InfoCode(out, status), c.code) << c.label << "\n" << out;
  }
}

TEST(GetPathInfo, PageUrlPathFromCgiVariables) {
  struct Case {
    const char* label;
    const char* script;
    const char* path_info;
    const char* translated;
    std::string page_url_path;
    std::string path_translated;  // "<cwd>" for the working directory
  };
  const Case cases[] = {
      {"path info", "/cgi-bin/vell", "/shop/page.vl", "/srv/web/shop/page.vl", "/shop/page.vl",
       "/srv/web/shop/page.vl"},
      // Run as a handler: the script name is the page.
      {"script is the page", "/shop/page.vl", "", "/srv/web/shop/page.vl", "/shop/page.vl",
       "/srv/web/shop/page.vl"},
      {"no script name", nullptr, "/p.vl", "/srv/web/p.vl", "/p.vl", "/srv/web/p.vl"},
      {"no translated path", "/cgi-bin/vell", "/p.vl", nullptr, "/p.vl", "<cwd>"},
      {"backslashes", "\\cgi-bin\\vell", "/p.vl", "C:\\web\\p.vl", "/p.vl", "C:/web/p.vl"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    ScopedEnv env({});
    ClearCgiEnv(env);
    env.Set("SCRIPT_NAME", c.script);
    env.Set("PATH_INFO", c.path_info);
    env.Set("PATH_TRANSLATED", c.translated);
    TestRequest req;
    req.ctx->path_info = c.path_info;
    GetPathInfo();
    std::string translated = c.path_translated == "<cwd>" ? tree.root() : c.path_translated;
    EXPECT_EQ(req.ctx->paths.page_url_path, c.page_url_path) << c.label;
    EXPECT_EQ(req.ctx->paths.request_path, c.page_url_path) << c.label;
    EXPECT_EQ(req.ctx->paths.path_translated, translated) << c.label;
    // The environment is updated by copy: pages see the same texts.
    EXPECT_STREQ(std::getenv("PATH_TRANSLATED"), translated.c_str()) << c.label;
    if (c.script && *c.script == '\\') {
      EXPECT_STREQ(std::getenv("SCRIPT_NAME"), "/cgi-bin/vell");
    }
  }
}

TEST(GetPathInfo, XPathInfoOnlyWhenTheSiteSetIt) {
  ScopedEnv env({});
  ClearCgiEnv(env);
  env.Set("SCRIPT_NAME", "/cgi-bin/vell");
  env.Set("PATH_INFO", "/public.vl");
  env.Set("PATH_TRANSLATED", "/srv/web/public.vl");
  {
    // From the request: ignored, the request cannot choose its page.
    TestRequest req;
    req.ctx->path_info = "/public.vl";
    req.ctx->input_mode = 1;
    UrlToLocal("X_PATH_INFO=/admin/secret.vl", false);
    req.ctx->input_mode = 0;
    GetPathInfo();
    EXPECT_EQ(req.ctx->paths.page_url_path, "/public.vl");
  }
  {
    TestRequest req;
    req.ctx->path_info = "/public.vl";
    SetVar("X_PATH_INFO", "/other.vl");
    GetPathInfo();
    EXPECT_EQ(req.ctx->paths.page_url_path, "/other.vl");
    EXPECT_EQ(req.ctx->paths.path_translated, "");
  }
}
