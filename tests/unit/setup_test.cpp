// The request set-up: the request-path split, the script pieces, the server
// URL, the web root, the file-creation mask, and a whole set-up with its
// request-proof variables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cgi_test_support.h"
#include "runtime/setup.h"
#include "test_support.h"

namespace {

// An unset optional comes out as "(null)", so a case table can tell it from a set but empty
// string: "/" gives the shop directory "", while "/page.vl" gives "(null)".
std::string Opt(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace

// Each case splits one path in a new request whose extension and plain flag already hold values,
// so the checks also show which fields the split leaves alone.
TEST(SplitRequestPath, PiecesOfThePath) {
  struct Case {
    std::string path;
    // In `ext`, "(old)" means that the earlier extension was kept and "(null)" that it was unset.
    // A `form_dir` that begins with '/' names no directory below the web root; `relative` is then
    // just "/w" and `department` is unset. Otherwise `relative` is "/w/" plus `form_dir`, and
    // `department` is its last component.
    std::string page, ext, sub, shop, form_dir, relative, department;
    // Stays 1 for an ordinary path and drops to 0 when the page was found through '!' or
    // "/global/".
    uint8_t plain;
  };
  // Traced for the first row: the last '/' cuts off "page.vl", the rest without its leading '/' is
  // the sub path "shop1/dept", and the first component of that, "shop1", is the shop directory.
  const std::vector<Case> cases = {
      {"/shop1/dept/page.vl", "page.vl", "vl", "shop1/dept", "shop1", "shop1/dept", "/w/shop1/dept", "dept", 1},
      // The first "/global/": the name may contain '/'; the form directory
      // is cut only at '!'.
      {"/x/global/menu.vl", "menu.vl", "vl", "x", "x", "x/global", "/w/x/global", "global", 0},
      {"/x/global/a/global/b.vl", "a/global/b.vl", "vl", "x", "x", "x/global/a/global", "/w/x/global/a/global",
       "global", 0},
      {"/x!menu.vl", "menu.vl", "vl", "x", "x", "/x", "/w", "(null)", 0},
      // The last '!'.
      {"/a!b!c.vls", "c.vls", "vls", "a!b", "a!b", "/a!b", "/w", "(null)", 0},
      // The form directory, cut at the last '!', then loses its last component.
      {"/s/d!sub/p.vl", "sub/p.vl", "vl", "s/d", "s", "s", "/w/s", "s", 0},
      // A last component without '.' names no page.
      {"/shop1/dept", "", "(old)", "shop1/dept", "shop1", "shop1", "/w/shop1", "shop1", 1},
      {"/page.vl", "page.vl", "vl", "(null)", "(null)", "/page.vl", "/w", "(null)", 1},
      {"/", "", "(old)", "(null)", "", "/", "/w", "(null)", 1},
      // The remaining path "/" gives an empty shop directory.
      {"/!x.vl", "x.vl", "vl", "(null)", "", "/", "/w", "(null)", 0},
      {"/a/b.c/page", "", "(old)", "a/b.c/page", "a", "a/b.c", "/w/a/b.c", "b.c", 1},
      {"/a/noext!", "", "(null)", "a/noext", "a", "a", "/w/a", "a", 0},
  };
  for (const Case& c : cases) {
    TestRequest req;
    PathState& ps = req.ctx->paths;
    req.ctx->site.webroot = "/w";
    // These two values are set before the split: "old" shows whether the extension is touched, and
    // 1 shows whether the plain flag is cleared.
    ps.page_ext = "old";
    ps.plain_path = 1;
    ps.request_path = c.path;
    SplitRequestPath(c.path);
    // The seeded value gets its own mark, so that "kept" cannot be mistaken for an extension read
    // from the path.
    std::string ext = ps.page_ext ? (*ps.page_ext == "old" ? "(old)" : *ps.page_ext) : "(null)";
    EXPECT_EQ(ps.page_name, c.page) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
    EXPECT_EQ(Opt(ps.sub_path), c.sub) << c.path;
    EXPECT_EQ(Opt(ps.shop_dir), c.shop) << c.path;
    EXPECT_EQ(ps.form_dir, c.form_dir) << c.path;
    EXPECT_EQ(ps.relative_base_dir, c.relative) << c.path;
    EXPECT_EQ(Opt(ps.department), c.department) << c.path;
    EXPECT_EQ(ps.plain_path, c.plain) << c.path;
    // The shop path is derived here, not listed in the table. An unset or empty shop directory
    // gives the web root alone, so "/!x.vl" expects "/w" and not "/w/".
    EXPECT_EQ(ps.shop_path, ps.shop_dir && !ps.shop_dir->empty() ? "/w/" + *ps.shop_dir : "/w") << c.path;
  }
}

// The flag depends on the whole page name, in either case of letters: "ftp.vl" and "HFTP.VL" set
// it, "ftp.vls" does not, and a path without a page leaves it 0.
TEST(SplitRequestPath, FtpPage) {
  const std::pair<const char*, uint8_t> cases[] = {
      {"/x!ftp.vl", 1}, {"/x!HFTP.VL", 1}, {"/x!ftp.vls", 0}, {"/x/dir", 0}};
  for (const auto& [path, ftp] : cases) {
    TestRequest req;
    req.ctx->paths.request_path = path;
    SplitRequestPath(path);
    EXPECT_EQ(req.ctx->paths.ftp_page, ftp) << path;
  }
}

// The 300-byte directory name makes the joined path too long. The split must then end the request,
// seen as exit status 0, and not go on with a cut path.
TEST(SplitRequestPath, PathTooLongToJoinIsRefused) {
  TestRequest req;
  req.ctx->site.webroot = "/w";
  std::string path = "/" + std::string(300, 'd') + "/page.vl";
  req.ctx->paths.request_path = path;
  EXPECT_EQ(EndsRequest([&] { CaptureStdout([&] { SplitRequestPath(path); }); }), 0);
}

// Both pieces lose the leading '/' and gain a trailing one, so they can be joined directly:
// "cgi-bin/" and "shop.cgi/" give "cgi-bin/shop.cgi/". A script directly under the root has a base
// name but no directory.
TEST(ScriptPathPieces, FromTheScriptName) {
  struct Case {
    const char* script;
    // When this equals the script name, the server ran the page itself, and neither piece is set.
    const char* page_url_path;
    std::string dir, base;
  };
  const Case cases[] = {
      {"/cgi-bin/shop.cgi", "/p.vl", "cgi-bin/", "shop.cgi/"},
      {"/a/b/shop.cgi", "/p.vl", "a/b/", "shop.cgi/"},
      {"/shop.cgi", "/p.vl", "(null)", "shop.cgi/"},
      {"shop.cgi", "/p.vl", "(null)", "(null)"},
      {"//x.cgi", "/p.vl", "(null)", "(null)"},
      // The script is the page itself.
      {"/shop/page.vl", "/shop/page.vl", "(null)", "(null)"},
      {"/page.vl", "/page.vl", "(null)", "(null)"},
      // An empty script name has no pieces.
      {"", "/p.vl", "(null)", "(null)"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->site.script_name = c.script;
    req.ctx->paths.page_url_path = c.page_url_path;
    ScriptPathPieces();
    EXPECT_EQ(Opt(req.ctx->paths.script_dir_path), c.dir) << c.script;
    EXPECT_EQ(Opt(req.ctx->paths.script_base_name), c.base) << c.script;
  }
}

TEST(ComputeServerUrl, SchemeAndHost) {
  struct Case {
    const char* server_url;
    // Compared with `https_port` as text, not as a number: "0443" does not match "443" and gives
    // http.
    const char* server_port;
    const char* https_domain;
    const char* https_port;
    std::string url;
  };
  const Case cases[] = {
      {"https://example.com/x", nullptr, "secure.example.com", "443", "https://secure.example.com"},
      {"HTTPS://example.com", nullptr, "secure.example.com", "443", "HTTPS://secure.example.com"},
      {"https://example.com", nullptr, nullptr, "443", "https://shop.example"},
      {"http://example.com", nullptr, "secure.example.com", "443", "http://shop.example"},
      // The ':' must have five characters before it for the https domain.
      {"htps://x", nullptr, "secure.example.com", "443", "htps://shop.example"},
      {"https:", nullptr, "secure.example.com", "443", "https:/secure.example.com"},
      {"", "443", nullptr, "443", "https://shop.example"},
      {nullptr, "443", nullptr, "443", "https://shop.example"},
      {nullptr, "80", nullptr, "443", "http://shop.example"},
      {nullptr, "8443", nullptr, "8443", "https://shop.example"},
      {nullptr, "0443", nullptr, "443", "http://shop.example"},
      {nullptr, nullptr, nullptr, "443", "http://shop.example"},
  };
  for (const Case& c : cases) {
    // A null entry stands for an unset variable, which keeps values from the environment of the
    // test run out of the result.
    ScopedEnv env({{"SERVER_URL", c.server_url}, {"SERVER_PORT", c.server_port}});
    TestRequest req;
    // The trailing '/' is deliberate: the expected URLs end in "shop.example", so the slash must
    // be dropped.
    req.ctx->site.domain = "shop.example/";
    // Left unset for a null entry; an https URL then falls back to the ordinary domain.
    if (c.https_domain) req.ctx->site.https_domain = c.https_domain;
    req.ctx->site.https_port = c.https_port;
    ComputeServerUrl();
    EXPECT_EQ(Opt(req.ctx->site.server_url), c.url) << (c.server_url ? c.server_url : "(unset)");
  }
}

// The old URL is set first to show that a failed build clears it, so that no stale address remains
// in use.
TEST(ComputeServerUrl, DomainTooLongLeavesItUnset) {
  ScopedEnv env({{"SERVER_URL", nullptr}, {"SERVER_PORT", nullptr}});
  TestRequest req;
  req.ctx->site.domain = std::string(300, 'a');
  req.ctx->site.server_url = "http://old";
  ComputeServerUrl();
  EXPECT_FALSE(req.ctx->site.server_url);
}

namespace {

// A site in a temporary tree: the map file "example.com.map" in the
// command directory (the working directory) with the given extra lines.
struct SiteRequest {
  // Members are destroyed in reverse order, so the request goes first, then the environment, and
  // the directory tree last.
  TempTree tree;
  ScopedEnv env{};
  // Created by `Run`, not by the constructor, so a test can still change `env` before the set-up
  // reads it.
  std::unique_ptr<TestRequest> req;
  mode_t saved_mask = 0;

  // The "global" line ends in '/' so that the removal of a trailing slash is exercised too.
  // `map_lines` follow it and must each end in a newline.
  explicit SiteRequest(const std::string& map_lines, const char* path_info = "/shop1/dept/page.vl") {
    tree.Write("example.com.map", "global " + tree.Path("global") + "/\n" + map_lines);
    tree.Write("web/shop1/dept/page.vl", "page");
    // Must come before the `Set` calls below, which supply just the variables that the site needs.
    ClearCgiEnv(env);
    env.Set("SERVER_NAME", "example.com");
    env.Set("SCRIPT_NAME", "/cgi-bin/vell.cgi");
    env.Set("PATH_INFO", path_info);
    // Built as the web directory plus the URL path, so the set-up can recover the web root by
    // taking the URL path off the end.
    env.Set("PATH_TRANSLATED", (tree.Path("web") + path_info).c_str());
    // The mask can be read only by setting one, so it is changed for a moment and put straight
    // back.
    saved_mask = umask(077);
    umask(saved_mask);
  }
  // The mask and the two globals belong to the whole process; without this reset, a site with an
  // "access" line would change the files that later tests create.
  ~SiteRequest() {
    umask(saved_mask);
    g_file_creation_mask = 077;
    g_new_file_mode = 0600;
  }
  // Runs the set-up; returns the exit status when it ended the request, else -1.
  int Run() {
    req = std::make_unique<TestRequest>();
    req->ctx->path_info = std::getenv("PATH_INFO");
    // -1 means that the set-up returned normally. Callers assert it before they look at the
    // context, since a request that ended early may be only partly set up.
    int status = -1;
    CaptureStdout([&] { status = EndsRequest([] { SetupRequest(); }); });
    return status;
  }
  // Valid only once `req` exists, through `Run` or by direct assignment; before that it would
  // dereference a null pointer.
  RequestContext& ctx() { return *req->ctx; }
};

}  // namespace

// The map file has just its "global" line here, so the mirror and library directories fall back to
// that directory, and the data files and cart path lie below it.
TEST(SetupRequest, SiteDirectoriesAndDefaults) {
  SiteRequest site("");
  ASSERT_EQ(site.Run(), -1);
  RequestContext& c = site.ctx();
  const std::string root = site.tree.root();
  EXPECT_EQ(c.site.command_dir, root);
  EXPECT_EQ(c.site.global_dir, root + "/global");  // one trailing '/' removed
  EXPECT_EQ(c.site.mirror_dir, root + "/global");
  EXPECT_EQ(c.site.library_dir, root + "/global");
  EXPECT_EQ(c.site.webroot, root + "/web");  // from PATH_TRANSLATED
  EXPECT_EQ(c.site.cart_file, root + "/global/data/cart");
  EXPECT_EQ(c.site.uni_file, root + "/global/data/uni");
  EXPECT_EQ(c.site.order_file, root + "/global/data/order");
  EXPECT_EQ(c.site.domain_tag_file, "domain.tag");
  EXPECT_EQ(Opt(c.site.server_url), "http://example.com");
  EXPECT_EQ(c.paths.page_name, "page.vl");
  EXPECT_EQ(Opt(c.paths.shop_dir), "shop1");
  EXPECT_EQ(c.paths.script_url_path, "cgi-bin/vell.cgi/");
  EXPECT_EQ(std::string(GetVar("opsys")), "UNIX");
  EXPECT_EQ(std::string(GetVar("cartpath")), root + "/global/mall/carts");
  EXPECT_EQ(c.response.http_status, "200 OK");
  EXPECT_EQ(c.response.content_type, "text/html");
  EXPECT_EQ(c.paths.plain_path, 1);
  // The three definition tables exist in memory.
  ASSERT_TRUE(c.objects.formtags && c.objects.alltags && c.objects.static_tags);
  EXPECT_EQ(c.objects.formtags->name, "formtags");
  EXPECT_EQ(c.objects.alltags->name, "alltags");
  EXPECT_EQ(c.objects.static_tags->name, "static_tags");
  EXPECT_EQ(c.objects.static_tags->Text(), "VIRTUAL");
  EXPECT_NE(c.objects.alltags->definitions, nullptr);
  // The request brought no cart, so the set-up must have made an identifier itself.
  EXPECT_NE(c.carts.cart_id, "");
}

// The set-up removes trailing slashes from either source of the web root, but never reduces "/" to
// an empty string.
TEST(SetupRequest, MapWebRootAndTrailingSlashes) {
  struct Case {
    const char* label;
    std::string map_lines;
    const char* translated;  // nullptr: unset
    std::string webroot;
  };
  const std::vector<Case> cases = {
      {"from PATH_TRANSLATED", "", "/srv/web/shop1/dept/page.vl", "/srv/web"},
      {"map web root, all slashes off", "webroot /srv/site///\n", "/x/shop1/dept/page.vl", "/srv/site"},
      {"root web root keeps its slash", "webroot /\n", nullptr, "/"},
      {"URL path longer than PATH_TRANSLATED", "", "/p.vl", "/p.vl"},
  };
  for (const Case& c : cases) {
    SiteRequest site(c.map_lines);
    // Replaces the value from the constructor; null unsets the variable, which is allowed in the
    // row where the map file gives the root.
    site.env.Set("PATH_TRANSLATED", c.translated);
    ASSERT_EQ(site.Run(), -1) << c.label;
    EXPECT_EQ(site.ctx().site.webroot, c.webroot) << c.label;
  }
}

// A root from the map file wins. Otherwise the URL path is cut from the end of the translated
// path, keeping the '/' between them: 21 characters less 13, plus 1, leaves the 9 of "/srv/web/".
// A translated path shorter than the URL path, or an empty URL path, leaves the translated path
// whole.
TEST(DefaultWebRoot, FromTranslatedPathOrError29) {
  struct Case {
    std::string map_root, translated, url_path;
    std::string webroot;  // "error 29" when the request ends
  };
  const std::vector<Case> cases = {
      {"", "/srv/web/shop/page.vl", "/shop/page.vl", "/srv/web/"},
      {"/map/root", "/srv/web/shop/page.vl", "/shop/page.vl", "/map/root"},
      {"", "/p.vl", "/shop/page.vl", "/p.vl"},
      {"", "/srv/x", "", "/srv/x"},
      // No web root from the map file and no translated path (a page path
      // from "X_PATH_INFO").
      {"", "", "/shop/page.vl", "error 29"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->site.webroot = c.map_root;
    req.ctx->paths.path_translated = c.translated;
    req.ctx->paths.page_url_path = c.url_path;
    int status = -1;
    CaptureStdout([&] { status = EndsRequest([] { DefaultWebRoot(); }); });
    // The error ends the request with exit status 0, so 0 and -1 tell the two outcomes apart.
    if (c.webroot == "error 29") {
      EXPECT_EQ(status, 0) << c.translated;
    } else {
      EXPECT_EQ(status, -1) << c.translated;
      EXPECT_EQ(req.ctx->site.webroot, c.webroot) << c.translated;
    }
  }
}

// Each letter opens one class of users: "g" clears 070 from the mask and "o" clears 007. The file
// mode is 0666 without the mask's bits, so mask 007 goes with mode 0660.
TEST(SetupRequest, AccessModeWidensMaskAndMode) {
  struct Case {
    const char* access;
    mode_t mask, mode;
  };
  const Case cases[] = {{nullptr, 077, 0600}, {"g", 007, 0660}, {"o", 070, 0606}, {"go", 0, 0666}};
  for (const Case& c : cases) {
    SiteRequest site(c.access ? std::string("access ") + c.access + "\n" : std::string());
    ASSERT_EQ(site.Run(), -1);
    EXPECT_EQ(g_file_creation_mask, c.mask) << (c.access ? c.access : "none");
    EXPECT_EQ(g_new_file_mode, c.mode) << (c.access ? c.access : "none");
    // Reads the mask of the process itself, to show that the set-up installed it and did not just
    // record it in the global.
    mode_t installed = umask(0);
    umask(installed);
    EXPECT_EQ(installed, c.mask);
  }
}

// The query tries to set names that the engine sets itself; the set-up must overwrite or unset
// them after the form input is decoded.
TEST(SetupRequest, RequestCannotSetEngineVariables) {
  SiteRequest site("");
  site.env.Set("QUERY_STRING", "cartpath=/tmp/evil&REMOTE_HOST=trusted.example&opsys=x&cart=../01abc/abc");
  ASSERT_EQ(site.Run(), -1);
  RequestContext& c = site.ctx();
  EXPECT_EQ(std::string(GetVar("cartpath")), site.tree.root() + "/global/mall/carts");
  // No REMOTE_HOST from the server: the form's value is gone.
  EXPECT_FALSE(IsVarSet("REMOTE_HOST"));
  EXPECT_EQ(std::string(GetVar("opsys")), "UNIX");
  // A cart identifier of the wrong shape is replaced by a new one.
  EXPECT_NE(c.carts.cart_id, "../01abc/abc");
  // The page variable is checked as well as the context field, since pages could otherwise still
  // see the rejected identifier.
  EXPECT_NE(std::string(GetVar("cart")), "../01abc/abc");
}

// With both sources present the server's value wins, and the variable must also lose its mark as
// form input, or it would still count as the visitor's.
TEST(SetupRequest, RemoteHostFromTheEnvironment) {
  SiteRequest site("");
  site.env.Set("QUERY_STRING", "REMOTE_HOST=trusted.example");
  site.env.Set("REMOTE_HOST", "client.example.net");
  ASSERT_EQ(site.Run(), -1);
  EXPECT_EQ(std::string(GetVar("REMOTE_HOST")), "client.example.net");
  EXPECT_EQ(TestVarFlags("REMOTE_HOST", kFromInput), 0);
}

// `Run` is not used, because this mode depends on the program name in `argv`. The last component
// of "/cgi-bin/vellx" leads to the map file "vellx.map.x", although "example.com.map" is there
// too.
TEST(SetupRequest, XModeDomainTagFile) {
  SiteRequest site("");
  site.tree.Write("vellx.map.x", "global " + site.tree.Path("global") + "\n");
  site.req = std::make_unique<TestRequest>();
  // `argv` needs a writable buffer, and this string must outlive the set-up, which reads through
  // the pointer.
  std::string program = "/cgi-bin/vellx";
  char* argv[] = {program.data(), nullptr};
  site.req->ctx->argc = 1;
  site.req->ctx->argv_ref = argv;
  site.req->ctx->path_info = "/shop1/dept/page.vl";
  int status = -1;
  CaptureStdout([&] { status = EndsRequest([] { SetupRequest(); }); });
  ASSERT_EQ(status, -1);
  EXPECT_EQ(site.ctx().site.map_file_name, "vellx.map.x");
  EXPECT_EQ(site.ctx().site.x_mode, 1);
  EXPECT_EQ(site.ctx().site.domain_tag_file, "domain.tag.x");
}

// The set-up enters install mode whatever the page; which pages may run
// (the install-kind pages and the ftp page) is the driver's choice.
TEST(SetupRequest, InstallModeTakesTheCommandDirectoryForEveryPage) {
  for (const char* path_info : {"/!install.vli", "/!ftp.vl", "/x/global/install.vli", "/!other.vli",
                                "/!sub/install.vli", "/!INSTALL.VLI"}) {
    // A new, empty tree for each path: there is no map file for the server name, and the command
    // directory is known.
    TempTree tree;
    ScopedEnv env({});
    ClearCgiEnv(env);
    env.Set("VELL_INSTALL", "1");
    env.Set("SERVER_NAME", "nomap.local");
    env.Set("SCRIPT_NAME", "/cgi-bin/vell.cgi");
    env.Set("PATH_INFO", path_info);
    // The request offers another root, yet the check below expects the global directory to be the
    // command directory.
    env.Set("QUERY_STRING", "vellroot=/tmp");
    TestRequest req;
    req.ctx->path_info = path_info;
    int status = -1;
    CaptureStdout([&] { status = EndsRequest([] { SetupRequest(); }); });
    EXPECT_EQ(status, -1) << path_info;
    EXPECT_EQ(req.ctx->site.install_mode, 1) << path_info;
    EXPECT_EQ(req.ctx->site.global_dir, tree.root()) << path_info;
  }
}

// The cart path lies below the mirror directory; 251 characters plus "/mall/carts" come to 262,
// which is too long. The variable must then be unset, since leaving it alone would let the value
// from the query stand.
TEST(SetupRequest, CartPathThatDoesNotFitIsUnsetNotTakenFromTheRequest) {
  SiteRequest site("mirror /" + std::string(250, 'm') + "\n");
  site.env.Set("QUERY_STRING", "cartpath=/tmp/evil");
  ASSERT_EQ(site.Run(), -1);
  EXPECT_FALSE(IsVarSet("cartpath"));
}
