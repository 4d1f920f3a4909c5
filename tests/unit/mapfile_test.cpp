// The map file: its name from the program or the server, the entry format
// (keys as prefixes, values, comments, environment lines, "usefile"), and
// install mode when no map file exists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cgi_test_support.h"
#include "runtime/mapfile.h"
#include "test_support.h"

namespace {

// Gives the test request a program name (its first argument).
struct ProgramName {
  // argv[0] points into this string's own buffer and the request points at the argv member, so the
  // object must stay where it was built and outlive the calls that read the program name. A copy
  // or move would leave both pointers aimed at the old object.
  std::string name;
  char* argv[2];
  explicit ProgramName(RequestContext* ctx, std::string program) : name(std::move(program)) {
    argv[0] = name.data();
    argv[1] = nullptr;
    ctx->argc = 1;
    ctx->argv_ref = argv;
  }
};

}  // namespace

// One table covers two results of a call: the returned file name and the x_mode flag it leaves in
// the site state. The suffix follows the flag, ".map" or ".map.x", while the stem comes from the
// name passed in.
TEST(MapFileName, FromProgramAndServerNames) {
  struct Case {
    const char* program;
    const char* name;
    bool strip;
    std::optional<std::string> file;
    bool x_mode;
  };
  const std::vector<Case> cases = {
      {"/usr/lib/cgi-bin/shop.cgi", "shop.cgi", false, "shop.cgi.map", false},
      {"shopx.cgi", "shopx.cgi", false, "shopx.cgi.map.x", true},
      {"/cgi/SHOPX", "SHOPX", false, "SHOPX.map.x", true},
      // x-mode comes from the program even for the server's name.
      {"shopx.CGI", "www.shop:8080", true, "shop.map.x", true},
      {"shop.cgi", "WWW.shop:8080", true, "shop.map", false},
      {"shop.cgi", "shop:8080", false, "shop:8080.map", false},
      // The program's name is cut at '#' and '?' before the test.
      {"d/shopx.cgi?q=1", "shop", false, "shop.map.x", true},
      {"shop.cgi", nullptr, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    TestRequest req;
    ProgramName prog(req.ctx, c.program);
    // A null name in the table becomes kNone, for which no file name comes back. x_mode is still
    // checked for that row.
    EXPECT_EQ(MapFileName(c.name ? Span(c.name) : kNone, c.strip), c.file) << c.program << " " << (c.name ? c.name : "");
    EXPECT_EQ(req.ctx->site.x_mode, c.x_mode ? 1 : 0) << c.program;
    // The cut at '?' must not be done in place: "d/shopx.cgi?q=1" has to be whole in argv[0] after
    // the call.
    EXPECT_EQ(std::string(prog.argv[0]), c.program);
  }
}

TEST(MapFileName, HostNameTest) {
  struct Case {
    const char* name;
    bool host;
  };
  // Dots may only separate non-empty labels, so a leading, trailing or doubled dot fails. A port
  // is optional, but once a ':' appears it needs digits alone up to the end: "a:", "a:80x" and
  // "a:80:90" are refused.
  const Case cases[] = {
      {"example.com", true},   {"www.shop-1.example.com:8080", true}, {"localhost", true},
      {"a", true},             {"../x", false},  {"a/b", false},  {"a..b", false},
      {".a", false},           {"a.", false},    {"", false},     {"a:", false},
      {"a:80x", false},        {"a:80:90", false}, {"sh op", false}, {"a_b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHostName(c.name), c.host) << c.name;
}

TEST(MapText, SettingsKeywordsAndValues) {
  struct Case {
    const char* label;
    std::string text;
    // A row reads a single field through this function, so a text that should affect two settings
    // appears in two rows, as with the bracket and bare keyword texts.
    std::function<std::string(const SiteState&)> field;
    std::string value;
  };
  auto webroot = [](const SiteState& s) { return s.webroot; };
  auto global = [](const SiteState& s) { return s.global_dir; };
  auto domain = [](const SiteState& s) { return s.domain; };
  auto cart = [](const SiteState& s) { return s.cart_file; };
  // The "-" stands for an optional that was never set, which keeps it apart from one set to empty
  // text.
  auto pvt = [](const SiteState& s) { return s.cipher_key.value_or("-"); };
  auto uni = [](const SiteState& s) { return s.uni_file; };
  auto port = [](const SiteState& s) { return s.https_port; };
  auto https = [](const SiteState& s) { return s.https_domain.value_or("-"); };
  auto script = [](const SiteState& s) { return s.script_name.value_or("-"); };
  // Keys match by their beginning, so "globalroot" lands in global_dir. Values keep their braces
  // or brackets, and a bracketed value may run over a line end. A ';' ends a value only after a
  // blank: "/a;b ; c" yields "/a;b".
  const std::vector<Case> cases = {
      {"plain and comment", "webroot /srv/web\n# webroot /other\n", webroot, "/srv/web"},
      {"semicolon comment", "; webroot /other\nwebroot /w\n", webroot, "/w"},
      {"later replaces earlier", "webroot /a\nwebroot /b\n", webroot, "/b"},
      {"prefix: globalroot counts as global", "globalroot /g\n", global, "/g"},
      {"prefix: cartx counts as cart", "cartx /data/c\n", cart, "/data/c"},
      {"prefix: unicorn counts as uni", "unicorn /u\n", uni, "/u"},
      {"case-sensitive", "Domain x\n", domain, "orig"},
      {"braces kept", "webroot {/srv/my web}\n", webroot, "{/srv/my web}"},
      {"bracket over lines", "webroot [/a\n b]\nglobal /g2\n", webroot, "[/a\n b]"},
      {"line after bracket", "webroot [/a\n b] x\nglobal /g2\n", global, "/g2"},
      {"word ends at ; blank", "webroot /a;b ; c\n", webroot, "/a;b"},
      {"crlf lines", "webroot /w\r\nglobal /g\r\n", webroot, "/w"},
      {"leading blanks", "   \t webroot /w\n", webroot, "/w"},
      // A keyword whose line ends without a value is ignored; the next
      // line is an entry of its own.
      {"bare keyword ignored", "pvt\nwebroot /srv\n", pvt, "-"},
      {"bare keyword next line applies", "pvt\nwebroot /srv\n", webroot, "/srv"},
      {"bare keyword at end", "webroot", webroot, ""},
      {"https-port", "https-port 8443\n", port, "8443"},
      {"https-domain before https-port", "https-domain secure.example\n", https, "secure.example"},
      {"script-name", "script-name /cgi-bin/v\n", script, "/cgi-bin/v"},
      {"unknown key", "colour blue\n", webroot, ""},
  };
  for (const Case& c : cases) {
    TestRequest req;
    // The preset lets the "Domain x" row show that a key in the wrong case neither sets nor clears
    // the field.
    req.ctx->site.domain = "orig";
    Span kept = KeepText(c.text);
    ApplyMapText(kept);
    EXPECT_EQ(c.field(req.ctx->site), c.value) << c.label;
  }
}

TEST(MapText, EnvironmentLines) {
  // VELL_T2 starts with a value so that its empty result proves a write. VELL_T3 starts unset so
  // that the commented-out line can be seen to leave it alone.
  ScopedEnv env({{"VELL_T1", nullptr}, {"VELL_T2", "old"}, {"VELL_T3", nullptr}, {"VELL_T4", nullptr}});
  TestRequest req;
  // This has to come before the map text is applied, because {&x} is evaluated while its line is
  // being read.
  SetVar("x", "42");
  // The value is evaluated as markup: a braced statement gives its output.
  ApplyMapText(KeepText("$VELL_T1 /usr/local/bin\n$VELL_T2\n#$VELL_T3 x\n$VELL_T4 {&x}\n"));
  EXPECT_STREQ(std::getenv("VELL_T1"), "/usr/local/bin");
  EXPECT_STREQ(std::getenv("VELL_T4"), "42");
  // Without a value the variable is set to the empty text.
  EXPECT_STREQ(std::getenv("VELL_T2"), "");
  EXPECT_EQ(std::getenv("VELL_T3"), nullptr);
}

TEST(MapText, UseFile) {
  TempTree tree;
  tree.Write("other.map", "webroot /from-other\n");
  tree.Write("etc/x.map", "global /from-etc\n");
  // Each replacement meets the "usefile" line again first. Once the limit is reached that line no
  // longer replaces the text, and the "webroot" line after it finally applies.
  tree.Write("loop.map", "usefile loop.map\nwebroot /loop\n");
  // These two texts alternate: a.map is loaded first, third and so on, b.map second, fourth and so
  // on. The expected "/b" with no global value therefore relies on an even limit; an odd one would
  // end in a.map and set global to "/a".
  tree.Write("a.map", "usefile b.map\nglobal /a\n");
  tree.Write("b.map", "usefile a.map\nwebroot /b\n");
  tree.Write("sub/c.map", "webroot /from-sub\n");
  struct Case {
    const char* label;
    std::string text;
    // Both settings are compared in every row, so a row also shows which of them its text must
    // leave untouched.
    std::string webroot, global;
  };
  const std::vector<Case> cases = {
      // The rest of the first text is dropped.
      {"replaces the text", "usefile other.map\nwebroot /first\n", "/from-other", ""},
      {"earlier lines stay", "global /g\nusefile other.map\n", "/from-other", "/g"},
      // Names are joined to the command directory, a leading '/' dropped.
      {"absolute name under command dir", "usefile /etc/x.map\n", "", "/from-etc"},
      {"unreadable is ignored", "usefile missing.map\nwebroot /kept\n", "/kept", ""},
      // A chain that names itself ends after the limit of replacements.
      {"self loop", "usefile loop.map\n", "/loop", ""},
      {"two-file loop", "usefile a.map\n", "/b", ""},
      // "cgi-bin" changes the directory for later "usefile" lines.
      {"cgi-bin then usefile", "cgi-bin " + tree.Path("sub") + "\nusefile c.map\n", "/from-sub", ""},
  };
  for (const Case& c : cases) {
    TestRequest req;
    // "usefile" names are resolved against this directory, so it is set before the text is
    // applied. The request is new for each row, which keeps the directory change of the "cgi-bin"
    // row from reaching another one.
    req.ctx->site.command_dir = tree.root();
    ApplyMapText(KeepText(c.text));
    EXPECT_EQ(req.ctx->site.webroot, c.webroot) << c.label;
    EXPECT_EQ(req.ctx->site.global_dir, c.global) << c.label;
  }
}

namespace {

// Bundles what ReadMapFile takes from a request. The member order matters: prog is built from
// req.ctx, so req must be declared first.
struct MapRequest {
  TestRequest req;
  ProgramName prog;
  MapRequest(const TempTree& tree, const char* program, const char* server, const char* path_info)
      : prog(req.ctx, program) {
    req.ctx->site.command_dir = tree.root();
    req.ctx->input.server_name = server;
    req.ctx->path_info = path_info;
  }
};

}  // namespace

// All four files exist at once, so the rows show precedence. The program's own map wins although
// example.com.map is there too; "vell.cgi" and "vellx" have none and fall back to the server's
// name. The x in the program name picks the ".map.x" file in both steps.
TEST(ReadMapFile, FoundByProgramThenServerName) {
  TempTree tree;
  tree.Write("shop.cgi.map", "webroot /by-program\n");
  tree.Write("example.com.map", "webroot /by-server\n");
  tree.Write("shopx.cgi.map.x", "webroot /by-program-x\n");
  tree.Write("example.com.map.x", "webroot /by-server-x\n");
  struct Case {
    const char* program;
    const char* server;
    std::string map_name, webroot;
  };
  const std::vector<Case> cases = {
      {"/cgi-bin/shop.cgi", "example.com", "shop.cgi.map", "/by-program"},
      {"/cgi-bin/vell.cgi", "www.example.com:8080", "example.com.map", "/by-server"},
      {"/cgi-bin/shopx.cgi", "example.com", "shopx.cgi.map.x", "/by-program-x"},
      {"/cgi-bin/vellx", "example.com", "example.com.map.x", "/by-server-x"},
  };
  for (const Case& c : cases) {
    MapRequest r(tree, c.program, c.server, "/p.vl");
    ReadMapFile();
    EXPECT_EQ(r.req.ctx->site.map_file_name, c.map_name) << c.program;
    EXPECT_EQ(r.req.ctx->site.webroot, c.webroot) << c.program;
    EXPECT_EQ(r.req.ctx->site.install_mode, 0);
  }
}

TEST(ReadMapFile, ProvisionalModeFromPathInfo) {
  TempTree tree;
  tree.Write("example.com.map", "webroot /w\n");
  struct Case {
    const char* path_info;
    uint8_t document;
  };
  // Document mode is chosen by the extension: ".vl" and no extension at all give 0, another one
  // gives 1. "/a/x." counts as having an extension, an empty one, and so gives 1.
  const Case cases[] = {{"/a/page.vl", 0}, {"/a/doc.xml", 1}, {"/a/page", 0}, {"/a/x.", 1}, {"", 0}};
  for (const Case& c : cases) {
    MapRequest r(tree, "vell.cgi", "example.com", c.path_info);
    ReadMapFile();
    EXPECT_EQ(r.req.ctx->document_mode, c.document) << c.path_info;
  }
}

namespace {

// How a map-file read ended: "map", "install" (install mode entered),
// "form" (the install form) or "error20".
std::string MapOutcome(MapRequest& r) {
  int status = -1;
  std::string out = CaptureStdout([&] { status = EndsRequest([] { ReadMapFile(); }); });
  // A negative status means ReadMapFile returned normally instead of ending the request, so the
  // outcome is read from the site state and not from the output.
  if (status < 0) return r.req.ctx->site.install_mode ? "install" : "map";
  // The form is looked for before "20", because that second test is loose and would match those
  // digits anywhere in the output.
  if (out.find("<FORM METHOD=POST") != std::string::npos) return "form";
  if (out.find("20") != std::string::npos) return "error20";
  return "other: " + out;
}

}  // namespace

TEST(ReadMapFile, ServerNameMustBeAHostName) {
  TempTree tree;
  // The file really exists below the command directory, so simply joining the server name to the
  // path would find it. The empty webroot checked below shows that it was not read.
  tree.Write("sub/evil.map", "webroot /evil\n");
  // With install mode off, a missing map ends in error 20 and not in the install form.
  ScopedEnv env({{"VELL_INSTALL", nullptr}});
  // "../x" would name "cmd/../x.map"; it is not tried at all.
  MapRequest r(tree, "vell.cgi", "sub/evil", "/p.vl");
  EXPECT_EQ(MapOutcome(r), "error20");
  EXPECT_EQ(r.req.ctx->site.webroot, "");
  // The program's name is the last one recorded, since the server's name was turned down before it
  // became a file name.
  EXPECT_EQ(r.req.ctx->site.map_file_name, "vell.cgi.map");
}

TEST(ReadMapFile, InstallMode) {
  struct Case {
    const char* label;
    const char* enable;   // VELL_INSTALL
    const char* query;    // form input
    const char* path_info;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"disabled", nullptr, "", "/install", "error20"},
      {"disabled with vellroot", nullptr, "vellroot=/tmp/x", "/!install.vli", "error20"},
      {"disabled ftp page", nullptr, "", "/!ftp.vl", "error20"},
      {"disabled by 0", "0", "vellroot=/tmp/x", "/!install.vli", "error20"},
      {"install form", "1", "", "/install", "form"},
      {"no root, other page", "1", "", "/!page.vl", "error20"},
      {"root from the form", "1", "vellroot=/tmp/x", "/!install.vli", "install"},
      {"ftp page without root", "1", "", "/!ftp.vl", "install"},
  };
  for (const Case& c : cases) {
    // The tree stays empty, so no map can be found and every row reaches the decision about
    // install mode.
    TempTree tree;
    ScopedEnv env({{"VELL_INSTALL", c.enable}});
    MapRequest r(tree, "vell.cgi", "example.com", c.path_info);
    // The input mode is raised only around the two UrlToLocal calls, so that their values arrive
    // as form input, and is put back before the map file is read.
    r.req.ctx->input_mode = 1;
    UrlToLocal(c.query, false);
    // Sent in every row, so that the global_dir check below proves a directory from the form does
    // not replace the command directory.
    UrlToLocal("globalroot=/tmp/evil", false);
    r.req.ctx->input_mode = 0;
    EXPECT_EQ(MapOutcome(r), c.outcome) << c.label;
    if (c.outcome == "error20") {
      EXPECT_EQ(r.req.ctx->paths.request_path, c.path_info) << c.label;
    }
    if (c.outcome == "install") {
      // Pages and libraries of install mode come from the command
      // directory; the form's directories are data only.
      const SiteState& s = r.req.ctx->site;
      // In the row that sends vellroot=/tmp/x this shows that the form's root merely permits
      // install mode; the root in use is still the command directory.
      EXPECT_EQ(s.install_root.value_or("-"), tree.root()) << c.label;
      EXPECT_EQ(s.global_dir, tree.root()) << c.label;
      EXPECT_EQ(s.mirror_dir, tree.root()) << c.label;
    }
  }
}
