// Path mapping: the path notation cases, the '~any' lookup and its cache,
// bases that form input must not set, containment, and the small routines.
#include "runtime/paths.h"

#include <gtest/gtest.h>

#include "runtime/context.h"
#include "runtime/variables.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

// A page '/s/d/p.vl' of a site with web root /W, global /G, mirror /M and
// its program in /C.
void SetSite(RequestContext* c, const std::string& webroot = "/W") {
  // The fixed roots need not exist for the cases that only compare names; a test that needs real
  // files passes its temporary directory as webroot.
  c->site.webroot = webroot;
  c->site.global_dir = "/G";
  c->site.mirror_dir = "/M";
  c->site.command_dir = "/C";
  // The last five fields must agree with one another: '~dept' is taken from "s/d", '~shop' from
  // "s", a plain relative name from the base directory, and '~this' is the page's own file.
  c->paths.sub_path = "s/d";
  c->paths.shop_dir = "s";
  c->paths.relative_base_dir = webroot + "/s/d";
  c->paths.form_name = webroot + "/s/d/p.vl";
  c->paths.page_dir = webroot + "/s/d";
}

TEST(PathMapTest, Notation) {
  TestRequest t;
  SetSite(t.ctx);
  // These variables supply the bases of '~qmx', '~dir1', '~panels', '~cart' and '~carts'. The
  // variable dir2 stays unset on purpose, so that its row shows a missing base.
  SetVar("qmx", "/Q");
  SetVar("dir1", "/D1");
  SetVar("panels", "/G/panels");
  // The trailing slash is deliberate: '~carts' must lose it and '~carts/x' must not double it.
  SetVar("cartpath", "/M/mall/carts/");
  SetVar("cart", "24C05abc.def");
  // A mapped value of nullopt means that the name is refused, which differs from an empty string.
  struct Case {
    const char* path;
    std::optional<std::string> mapped;
  };
  // Near misses sit next to the notation they resemble. '~webx' is no keyword, so only its '~' is
  // dropped and it maps below the page's directory, while '~cartsale' is '~cart' with "sale"
  // joined on by a slash. '//x' keeps the page's "s/d" below the mirror, but '~//x' starts at the
  // mirror's root.
  const Case cases[] = {
      {"a.lcl", "a.lcl"},
      {"a.LCL", "/W/s/d/a.LCL"},
      {"data/x.vdb", "/W/s/d/data/x.vdb"},
      {"  ~web/x", "/W/x"},
      {"~webx/y", "/W/s/d/webx/y"},
      {"~web", "/W"},
      {"~this/anything", "/W/s/d/p.vl"},
      {"/abs/x", "/abs/x"},
      {"//x", "/M/s/d/x"},
      {"!x", "/G/x"},
      {"/vellweb/x", "/W/x"},
      {"/vellweb/", "/W"},
      {"/vellweb", "/vellweb"},
      {"/mall/x", "/M/mall/x"},
      {"~!x", "/G/x"},
      {"~qmx/x", "/Q/x"},
      {"~temp/x", "/M/temp/x"},
      {"~mall/x", "/M/mall/x"},
      {"~shop/x", "/W/s/x"},
      {"~dept/x", "/W/s/d/x"},
      {"~carts", "/M/mall/carts"},
      {"~carts/x", "/M/mall/carts/x"},
      {"~cart", "/M/mall/carts/24C05abc.def"},
      {"~cart/x", "/M/mall/carts/24C05abc.def/x"},
      {"~cartsale/x", "/M/mall/carts/24C05abc.def/sale/x"},
      {"~global/x", "/G/x"},
      {"~mirror/x", "/M/x"},
      {"~//shop/x", "/M/s/x"},
      {"~//dept/x", "/M/s/d/x"},
      {"~//x", "/M/x"},
      {"~panels/p.gif", "/G/panels/p.gif"},
      {"~cgi-bin/x", "/C/x"},
      {"~cmddir/x", "/C/x"},
      {"~vellroot/x", "/x"},  // no install root outside install mode
      {"~dir1/x", "/D1/x"},
      {"~dir2/x", "/x"},      // unset: the base drops out
      {"~bindir/x", "/G/bin/x"},
      {"~libdir/x", "/G/extra/x"},
      {"~srcdir/x", "/W/s/d/x"},
      {"~other/x", "/W/s/d/other/x"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"~web/..\\x", std::nullopt},
      {"/abs/../etc", "/abs/../etc"},  // absolute names are used as written
      {"//../x", std::nullopt},
      {"/vellweb/../x", std::nullopt},
      {"!../x", std::nullopt},
      {"~any/../x", std::nullopt},
      {"~cart../x", std::nullopt},
      {"~../x", std::nullopt},
      {"~!../x", std::nullopt},
      {"a..b/x", "/W/s/d/a..b/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathMap(c.path), c.mapped) << '"' << c.path << '"';
  // The name has 255 bytes as written and would have 253 once mapped, "/W/" plus 250.
  EXPECT_EQ(PathMap("~web/" + std::string(250, 'x')), std::nullopt);  // over 252 bytes
  // The length is given explicitly, since a string made from the bare literal would end at the NUL
  // and hold just "a".
  EXPECT_EQ(PathMap(std::string("a\0b", 3)), std::nullopt);
  // The span covers the six bytes "~web/x"; reading on to the literal's own end would give
  // "/W/xyz".
  EXPECT_EQ(PathMap(Span("~web/xyz", 6)), "/W/x");  // the name ends at its span's end
}

// The id becomes a directory name below cartpath, so a value of the wrong shape makes the whole
// path fail instead of being joined in.
TEST(PathMapTest, CartIdMustHaveTheIdentifierShape) {
  TestRequest t;
  SetSite(t.ctx);
  SetVar("cartpath", "/M/mall/carts");
  // The first value has the same 12 bytes as a good id but holds parent steps, so length alone
  // cannot decide. The others break one thing each: a slash in place of the dot, a wrong third
  // letter, and a last part of two characters instead of three.
  for (const char* bad : {"/../.abc/def", "24C05abc/def", "24Z05abc.def", "24C05abc.de"}) {
    SetVar("cart", bad);
    EXPECT_EQ(PathMap("~cart/x"), std::nullopt) << bad;
  }
  SetVar("cart", "00A00aaa.aaa");  // the fixed shared id
  EXPECT_EQ(PathMap("~cart"), "/M/mall/carts/00A00aaa.aaa");
  // Without cartpath there is no base and the name is refused, unlike an unset '~dir2', which just
  // drops out and leaves "/x".
  UnsetVar("cartpath");
  EXPECT_EQ(PathMap("~cart/x"), std::nullopt);
  EXPECT_EQ(PathMap("~carts/x"), std::nullopt);
}

TEST(PathMapTest, BasesFromFormInputDoNotCount) {
  TestRequest t;
  SetSite(t.ctx);
  for (const char* base : {"qmx", "panels", "dir1", "dir2"}) {
    FormValue(base, "/etc");
    // The form's "/etc" is treated as if the variable were unset: the base drops out and "/passwd"
    // remains, not "/etc/passwd".
    EXPECT_EQ(PathMap(std::string("~") + base + "/passwd"), "/passwd") << base;
    SetVar(base, "/site");  // a value the page sets itself counts
    EXPECT_EQ(PathMap(std::string("~") + base + "/x"), "/site/x") << base;
  }
}

TEST(PathFindAnyTest, DepartmentThenShopThenWebRootAndCached) {
  TestRequest t;
  TempDir dir;
  SetSite(t.ctx, dir.path);
  // mkdir makes one level at a time, so "s" has to come before "s/d". The files can be empty
  // because the lookup asks only whether they exist.
  mkdir((dir / "s").c_str(), 0755);
  mkdir((dir / "s/d").c_str(), 0755);
  WriteFile(dir / "s/d/dept.gif", "");
  WriteFile(dir / "s/shop.gif", "");
  WriteFile(dir / "s/both.gif", "");
  WriteFile(dir / "s/d/both.gif", "");
  EXPECT_EQ(PathMap("~any/dept.gif"), dir / "s/d/dept.gif");
  EXPECT_EQ(PathMap("~any/shop.gif"), dir / "s/shop.gif");
  EXPECT_EQ(PathMap("~any/both.gif"), dir / "s/d/both.gif");
  // The web root is the last resort and its name is returned although no such file exists there.
  EXPECT_EQ(PathMap("~any/later.gif"), dir / "later.gif");  // not probed
  // The new file lies in the directory that is searched first, so a second search would find it;
  // the unchanged answer below proves that the stored one is used.
  WriteFile(dir / "s/d/later.gif", "");
  EXPECT_EQ(PathMap("~any/later.gif"), dir / "later.gif");  // cached for the request
  EXPECT_EQ(PathMap("~any"), PathMap("~any/"));
}

TEST(PathFindAnyTest, TheCacheIsTheVariableThatThePageButNotTheFormMaySet) {
  TestRequest t;
  TempDir dir;
  SetSite(t.ctx, dir.path);
  // The form plants a value under the very name the cache uses, "xx-ap-" plus the file name. The
  // lookup has to ignore it and then replace it with its own result.
  FormValue("xx-ap-logo.gif", "/etc/passwd");
  EXPECT_EQ(PathMap("~any/logo.gif"), dir / "logo.gif");
  EXPECT_EQ(GetVar("xx-ap-logo.gif"), dir / "logo.gif");  // the lookup's result, for the rest of the request
  // A value set by the page is returned as it stands, even though it lies outside the web root and
  // names no file.
  SetVar("xx-ap-k.gif", "/pre/set");
  EXPECT_EQ(PathMap("~any/k.gif"), "/pre/set");
}

// True means "does not match". A keyword has to be followed by a slash, a blank or the end of the
// text, and its case counts.
TEST(PathRoutinesTest, KeywordBoundary) {
  EXPECT_FALSE(PathKeywordDiffers("web/x", "web"));
  EXPECT_FALSE(PathKeywordDiffers("web x", "web"));
  EXPECT_FALSE(PathKeywordDiffers("web", "web"));
  EXPECT_TRUE(PathKeywordDiffers("webx", "web"));
  EXPECT_TRUE(PathKeywordDiffers("Web/x", "web"));
  EXPECT_TRUE(PathKeywordDiffers("we", "web"));
}

TEST(PathRoutinesTest, IsGlobal) {
  TestRequest t;
  EXPECT_TRUE(IsGlobal("/x/!page.vl"));
  EXPECT_TRUE(IsGlobal("/site/global/a"));
  EXPECT_FALSE(IsGlobal("/site/GLOBAL/a"));
  // The flag loosens only the comparison of letters: "global" must still be a whole path
  // component, so "globals" fails with the flag on as well.
  t.ctx->ignore_case = 1;
  EXPECT_TRUE(IsGlobal("/site/GLOBAL/a"));
  EXPECT_FALSE(IsGlobal("/site/globals"));
}

TEST(PathRoutinesTest, FileName) {
  struct Case {
    const char* text;
    const char* name;
    const char* cut;
  };
  const Case cases[] = {
      {"dir/page.vl?x=1#top", "page.vl", "dir/page.vl"},
      {"a\\b\\c.gif", "c.gif", "a\\b\\c.gif"},
      {"plain", "plain", "plain"},
      {"d/", "", "d/"},
  };
  for (const Case& c : cases) {
    // FileName shortens the string it is given, cutting it at the '?', so each case needs a copy
    // of its own, and both the returned name and the remaining text are checked.
    std::string text = c.text;
    EXPECT_EQ(FileName(text), c.name) << c.text;
    EXPECT_EQ(text, c.cut) << c.text;
  }
}

TEST(PathRoutinesTest, CaseAndSlashes) {
  std::string s = "A\\B/c";
  FwdSlash(s);
  EXPECT_EQ(s, "A/B/c");
  RevSlash(s);
  EXPECT_EQ(s, "A\\B\\c");
  // The range is half open and its end is returned: three bytes cover "A\\B", and the 'c' after
  // them is lower case already.
  EXPECT_EQ(LowerSpan(s.data(), s.data() + 3), s.data() + 3);
  EXPECT_EQ(s, "a\\b\\c");
}

TEST(PathRoutinesTest, CommandDirectory) {
  setenv("SCRIPT_FILENAME", "/srv/cgi-bin/vellcgi", 1);
  EXPECT_EQ(CmdDir(), "/srv/cgi-bin");
  // The directory is the text before the last slash, so a program directly below the root gives an
  // empty string and not "/".
  setenv("SCRIPT_FILENAME", "/vellcgi", 1);
  EXPECT_EQ(CmdDir(), "");
  // With the variable gone CmdDir falls back to the working directory. The last check makes sure
  // that the two equal results were not both empty.
  unsetenv("SCRIPT_FILENAME");
  EXPECT_EQ(CmdDir(), CurrentDir());
  EXPECT_FALSE(CurrentDir().empty());
}

// A backslash counts as a separator, so "a\\..\\b" is caught like "a/../b". Only a component that
// is exactly ".." is refused; "..b" is an ordinary name.
TEST(ComputedPathGuardTest, CleaningRefusesParentsAndNul) {
  struct Case {
    const char* name;
    // Zero means that the name ends at its NUL; the row with a NUL inside has to state its length.
    size_t length;
    std::optional<std::string> clean;
  };
  const Case cases[] = {
      {"a\\b/c.vdb", 0, "a/b/c.vdb"},
      {"../x", 0, std::nullopt},
      {"a/..", 0, std::nullopt},
      {"a\\..\\b", 0, std::nullopt},
      {"a/..b/c", 0, "a/..b/c"},
      {"a\0b", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    Span name = c.length ? Span(c.name, c.length) : Span(c.name);
    EXPECT_EQ(CleanComputedName(name), c.clean) << c.name;
  }
}

// A real site tree: what a computed name may reach.
TEST(ComputedPathGuardTest, InsideTheSiteOnly) {
  TempDir d;
  // Parents are listed before their children, since each mkdir call creates a single level.
  for (const char* dir : {"web", "web/sub", "global", "global/data", "mirror", "cgi", "outside"})
    mkdir((d / dir).c_str(), 0755);
  WriteFile(d / "web/sub/p.vl", "x");
  WriteFile(d / "cgi/vell.cgi.map", "webroot x");
  WriteFile(d / "cgi/setup.vli", "x");
  WriteFile(d / "global/data/order", "7");
  WriteFile(d / "outside/secret", "s");
  // Both links lie inside the web root but point out of it, one to a directory that exists and one
  // to a file that does not, so comparing the names alone would accept them.
  symlink((d / "outside").c_str(), (d / "web/escape").c_str());
  symlink((d / "outside/none").c_str(), (d / "web/dangling").c_str());
  TestRequest t;
  t.ctx->site.webroot = d / "web";
  t.ctx->site.global_dir = d / "global";
  t.ctx->site.mirror_dir = d / "mirror";
  t.ctx->site.command_dir = d / "cgi";
  t.ctx->site.config_paths.push_back(d / "cgi/vell.cgi.map");
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {d / "web/sub/p.vl", true},
      {d / "web/new/deeper/file.txt", true},  // missing components are appended
      {d / "global/lib.vl", true},
      {d / "mirror/temp/x", true},
      {d / "global/data/order", false},       // the engine's own counters, carts, log
      {d / "global/data", false},
      {d / "global/data/new", false},
      {d / "outside/secret", false},
      {d / "web/escape/secret", false},       // a link that leads out
      {d / "web/dangling", false},            // a link to nothing could be created anywhere
      {d / "cgi/setup.vli", true},            // a page file of the command directory
      {d / "cgi/vell.cgi.map", false},
      {d / "cgi/other.txt", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathInsideSite(c.path), c.inside) << c.path;

  // MapComputedName maps the notation first and checks the result afterwards: "!data/order"
  // becomes a name below the global directory and is then refused because it lies in "data".
  t.ctx->paths.relative_base_dir = d / "web/sub";
  EXPECT_EQ(MapComputedName("p.vl"), d / "web/sub/p.vl");
  EXPECT_EQ(MapComputedName("!data/order"), std::nullopt);
  EXPECT_EQ(MapComputedName("/etc/passwd"), std::nullopt);
  EXPECT_EQ(MapComputedName("..\\..\\outside/secret"), std::nullopt);
  EXPECT_EQ(GuardComputedPath(d / "web\\sub\\p.vl"), d / "web/sub/p.vl");
  EXPECT_EQ(GuardComputedPath(d / "outside/secret"), std::nullopt);
}

// Removing a link deletes the link and not its target, so the last component is judged by where it
// stands. Links in the parent are followed, because a removal through them would reach the real
// file.
TEST(ComputedPathGuardTest, RemovalChecksTheParentAndNeverFollowsTheLastLink) {
  TempDir d;
  for (const char* dir : {"web", "web/sub", "global", "global/data", "cgi", "outside"}) mkdir((d / dir).c_str(), 0755);
  WriteFile(d / "outside/secret", "s");
  WriteFile(d / "cgi/vell.cgi.map", "webroot x");
  symlink((d / "outside/secret").c_str(), (d / "web/link").c_str());
  symlink((d / "outside").c_str(), (d / "web/escape").c_str());
  TestRequest t;
  t.ctx->site.webroot = d / "web";
  t.ctx->site.global_dir = d / "global";
  t.ctx->site.command_dir = d / "cgi";
  t.ctx->site.config_paths.push_back(d / "cgi/vell.cgi.map");
  struct Case {
    std::string name;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {d / "web/link", d / "web/link"},          // the link itself, not what it names
      {d / "web\\sub\\", d / "web/sub"},
      {d / "web/sub/new.txt", d / "web/sub/new.txt"},
      {d / "web/escape/secret", std::nullopt},   // the parent is a link that leads out
      {d / "web/../outside/secret", std::nullopt},
      {d / "global/data/order", std::nullopt},
      {d / "cgi/vell.cgi.map", std::nullopt},
      {d / "missing/x", std::nullopt},           // a parent that does not exist
      {"/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GuardComputedRemoval(c.name), c.target) << c.name;
  // The working directory belongs to the whole process, so it is saved here and restored at the
  // end, or later tests would run inside a deleted directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((d / "web").c_str()), 0);
  // EXPECT rather than ASSERT, so that a failure here still reaches the chdir that restores the
  // directory.
  EXPECT_EQ(GuardComputedRemoval("link"), d / "web/link");  // relative: from the working directory
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
