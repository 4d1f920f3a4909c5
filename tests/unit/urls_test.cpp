// URL building and resolving: links of every form against the script's URL,
// the fragment, query and outside marks, image URLs by the page's place, and
// file paths written as site paths.
#include "runtime/urls.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/context.h"
#include "runtime/output.h"
#include "runtime/variables.h"
#include "request_fixtures.h"
#include "test_support.h"

namespace {

// A page "s1/d2/p.vl" of the site www.shop.example behind the script
// "/cgi-bin/vellcgi", web root /srv/web, global directory /srv/global.
void SetSite(RequestContext* c) {
  c->site.domain = "www.shop.example";
  c->site.https_domain = "secure.shop.example";
  c->site.webroot = "/srv/web";
  c->site.global_dir = "/srv/global";
  c->paths.script_url_path = "cgi-bin/vellcgi/";
  c->paths.sub_path = "s1/d2";
  c->paths.page_path = "/srv/web/s1/d2/p.vl";
  c->paths.path_prefix = "!";
}

std::string Written(const std::function<void()>& body) {
  OutputSink* sink = PushSink(100);
  body();
  return PopSink(sink);
}

std::string VarOr(const char* name, const char* fallback) {
  Span v = GetVar(name);
  return IsNone(v) ? fallback : std::string(v);
}

}  // namespace

TEST(UrlDomain, HostAfterTheScheme) {
  TestRequest t;
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"http://www.shop.example/a/b", "www.shop.example"},
      {"https://h.example:8443/x", "h.example:8443"},
      {"h.example/x", "h.example"},
      {"http://only.host", "only.host"},
      {"/path/only", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlDomain(c.url), c.host) << c.url;
}

TEST(ResolveUrl, LinksOfEveryForm) {
  TestRequest t;
  SetSite(t.ctx);
  struct Case {
    const char* link;
    const char* base;  // null: none
    const char* result;
    const char* query;     // "url?", "-" for none
    const char* fragment;  // "url#", "-" for none
  };
  const Case cases[] = {
      {"page.vl?x=1#top", nullptr, "cgi-bin/vellcgi/s1/d2/page.vl", "x=1", "#top"},
      {"../p.vl", nullptr, "cgi-bin/vellcgi/s1/p.vl", "-", "-"},
      {"/other/p.vl", "/", "/cgi-bin/vellcgi/other/p.vl", "-", "-"},
      {"p.vl", "http://www.shop.example", "http://www.shop.example/cgi-bin/vellcgi/s1/d2/p.vl", "-", "-"},
      {"http://else.example/x?q#f", "/", "http://else.example/x", "q", "#f"},
      // A scheme is looked for in the first eight characters only.
      {"mailto:x", "/", "/cgi-bin/vellcgi/s1/d2/mailto:x", "-", "-"},
      // "/global/..." goes on as a relative link, "/GLOBAL" is absolute.
      {"/global/g.vl", "/", "/cgi-bin/vellcgi/s1/d2/global/g.vl", "-", "-"},
      {"/GLOBAL", "/", "/cgi-bin/vellcgi/GLOBAL", "-", "-"},
      // The last '#' and then the last '?' of what is left.
      {"a?b?c#d#e", "/", "/cgi-bin/vellcgi/s1/d2/a?b", "c#d", "#e"},
      {"", "/", "/cgi-bin/vellcgi/s1/d2", "-", "-"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> r = ResolveUrl(c.link, c.base ? Span(c.base) : kNone);
    EXPECT_EQ(r.value_or("<none>"), c.result) << c.link;
    EXPECT_EQ(VarOr("url?", "-"), c.query) << c.link;
    EXPECT_EQ(VarOr("url#", "-"), c.fragment) << c.link;
  }
}

TEST(ResolveUrl, FragmentOnlyLeavesTheQueryAlone) {
  TestRequest t;
  SetVar("url?", "earlier");
  EXPECT_EQ(ResolveUrl("#top", "/").value_or("<none>"), "#top");
  EXPECT_EQ(VarOr("url#", "-"), "#top");
  EXPECT_EQ(VarOr("url?", "-"), "earlier");
}

TEST(ResolveUrl, ParentOfATopDirectoryAndOfNoDirectory) {
  TestRequest t;
  SetSite(t.ctx);
  t.ctx->paths.sub_path = "s1";
  EXPECT_EQ(ResolveUrl("../p.vl", "/").value_or("<none>"), "/cgi-bin/vellcgi/p.vl");
  t.ctx->paths.sub_path.reset();
  EXPECT_EQ(ResolveUrl("../p.vl", "/").value_or("<none>"), "/cgi-bin/vellcgi/p.vl");
  EXPECT_EQ(ResolveUrl("p.vl", "/").value_or("<none>"), "/cgi-bin/vellcgi/p.vl");
}

TEST(ResolveUrl, JoinsThatDoNotFitGiveNothing) {
  TestRequest t;
  SetSite(t.ctx);
  // 23 + 16 + 5 + 208 bytes of parts fit; one more does not.
  const char* base = "http://www.shop.example";
  EXPECT_TRUE(ResolveUrl(std::string(208, 'a'), base));
  EXPECT_FALSE(ResolveUrl(std::string(209, 'a'), base));
  // The query and the fragment are cut off first and do not count.
  EXPECT_TRUE(ResolveUrl(std::string(208, 'a') + "?" + std::string(100, 'q') + "#f", base));
}

TEST(ResolveUrl, OutsideTest) {
  TestRequest t;
  SetSite(t.ctx);
  struct Case {
    const char* link;
    const char* base;
    bool outside;
  };
  const Case cases[] = {
      {"p.vl", "http://www.shop.example", false},
      {"http://WWW.Shop.Example/x", "http://www.shop.example", false},
      {"https://secure.shop.example/x", "http://www.shop.example", false},
      {"http://www.shop.example:8080/x", "http://www.shop.example", true},  // the port is part of the host
      {"http://evil.example/x", "http://www.shop.example", true},
      // A link that keeps its scheme is tested whatever the base.
      {"https://evil.example/x", "/", true},
      {"https://evil.example/x", nullptr, true},
      // Joined links: only on a base with scheme and host.
      {"p.vl", "/", false},
      {"p.vl", "http://other.example", true},
  };
  for (const Case& c : cases) {
    UnsetVar("xoutside");
    ResolveUrl(c.link, c.base ? Span(c.base) : kNone);
    EXPECT_EQ(VarOr("xoutside", "-"), c.outside ? "y" : "-") << c.link << " on " << (c.base ? c.base : "none");
  }
  // Never cleared here.
  SetVar("xoutside", "y");
  ResolveUrl("p.vl", "http://www.shop.example");
  EXPECT_EQ(VarOr("xoutside", "-"), "y");
}

TEST(ResolveUrl, NoHostRelativeResultsAndNoControlBytes) {
  TestRequest t;
  SetSite(t.ctx);
  t.ctx->paths.script_url_path.clear();
  t.ctx->paths.sub_path.reset();
  struct Case {
    std::string link;
    const char* result;
  };
  const Case cases[] = {
      {"///evil.example/x", "/evil.example/x"},
      {"/\\evil.example/x", "/evil.example/x"},
      {"/\\/\\evil.example/x", "/evil.example/x"},
      {"//x:/y", "/x:/y"},
      {"p2.vl\r\nSet-Cookie: sid=1", "/p2.vl%0D%0ASet-Cookie: sid=1"},
      {std::string("a\0b\x7F", 4), "/a%00b%7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveUrl(c.link, "/").value_or("<none>"), c.result) << c.link;
  // The fragment and the query are stored one line too.
  ResolveUrl("p.vl?a\nb#c\rd", "/");
  EXPECT_EQ(VarOr("url?", "-"), "a%0Ab");
  EXPECT_EQ(VarOr("url#", "-"), "#c%0Dd");
  EXPECT_EQ(ResolveUrl("#x\ny", "/").value_or("<none>"), "#x%0Ay");
}

TEST(ResolveUrl, WorksOnACopyOfTheLink) {
  TestRequest t;
  SetSite(t.ctx);
  SetVar("link", "page.vl?x=1#top");
  ResolveUrl(GetVar("link"), "/");
  EXPECT_EQ(GetVar("link"), "page.vl?x=1#top");
}

TEST(ImageUrl, ByThePlaceOfThePage) {
  TestRequest t;
  SetSite(t.ctx);
  struct Case {
    const char* page_path;
    bool document_mode;
    const char* subweb;  // null: none
    const char* reference;
    const char* base;
    const char* written;
  };
  const Case cases[] = {
      {"/srv/web/s1/d2/p.vl", false, "/static", "/img/a.gif", nullptr, "/static/img/a.gif"},
      {"/srv/web/shop/index.vl", false, "/static", "b.gif", nullptr, "/static/shop/b.gif"},
      {"/srv/web/s1/d2/p.vl", false, nullptr, "b.gif", "http://h", "http://h/s1/d2/b.gif"},
      {"/srv/web/s1/d2/p.vl", false, nullptr, "../b.gif", "http://h", "http://h/s1/b.gif"},
      {"/srv/web/s1/p.vl", false, nullptr, "../b.gif", "http://h", "http://h/b.gif"},
      // A page at the top of the web root has no directory.
      {"/srv/web/p.vl", false, nullptr, "b.gif", "http://h", "http://h/b.gif"},
      {"/srv/web/p.vl", false, nullptr, "../b.gif", "http://h", "http://h/b.gif"},
      {"/srv/web/s1/d2/p.vl", false, nullptr, "!k.gif", "http://h", "http://h/cgi-bin/vellcgi/!k.gif"},
      {"/srv/web/s1/d2/p.vl", false, nullptr, "http://cdn.example/k.gif", "http://h", "http://cdn.example/k.gif"},
      // Document mode: below the sub path; "../" is dropped.
      {"/elsewhere/p.xml", true, nullptr, "../b.gif", "http://h", "http://h/s1/d2/b.gif"},
      // A global page: "!", its directory below the global directory, the reference.
      {"/srv/global/g.vl", false, nullptr, "k.gif", "http://h", "http://h/cgi-bin/vellcgi/!k.gif"},
      {"/srv/global/sub/g.vl", false, nullptr, "../k.gif", "http://h", "http://h/cgi-bin/vellcgi/!sub/k.gif"},
      {"/elsewhere/p.vl", false, nullptr, "k.gif", "http://h", ""},
      // The web root as base gives a file path.
      {"/srv/web/s1/d2/p.vl", false, nullptr, "k.gif", "/srv/web", "/srv/web/s1/d2/k.gif"},
  };
  for (const Case& c : cases) {
    t.ctx->paths.page_path = c.page_path;
    t.ctx->document_mode = c.document_mode;
    if (c.subweb)
      t.ctx->site.subweb = c.subweb;
    else
      t.ctx->site.subweb.reset();
    EXPECT_EQ(Written([&] { ImageUrl(c.reference, c.base ? Span(c.base) : kNone); }), c.written)
        << c.reference << " on " << c.page_path;
  }
}

TEST(ImageUrl, AnyExtensionAndOverlongReferences) {
  TestRequest t;
  SetSite(t.ctx);
  EXPECT_EQ(Written([] { ImageUrl("logo.*", "http://h"); }), "http://h/s1/d2/logo.*");
  SetVar("i_ext", ".gif");
  EXPECT_EQ(Written([] { ImageUrl("logo.*?v=1", "http://h"); }), "http://h/s1/d2/logo.gif");
  EXPECT_EQ(Written([] { ImageUrl(std::string(300, 'a'), "http://h"); }), "");
  // An extension from the form is not the image lookup's.
  StoreFormInput("i_ext", "\"><script>x</script>");
  EXPECT_EQ(Written([] { ImageUrl("logo.*", "http://h"); }), "http://h/s1/d2/logo.*");
}

TEST(RelativePath, SitePathsOfFilePaths) {
  TestRequest t;
  SetSite(t.ctx);
  struct Case {
    const char* path;
    const char* prefix;
    const char* written;
  };
  const Case cases[] = {
      {"/srv/web/shop/x.vdb", "!", "/shop/x.vdb"},
      {"/srv/web", "!", "/"},
      {"/srv/global/lib/a.lib", "!", "/!lib/a.lib"},
      {"/srv/global/a.xml", "global/", "/global/a.xml"},
      {"/srv/global", "!", "/!"},
      {"/tmp/other", "!", "/tmp/other"},
  };
  for (const Case& c : cases) {
    t.ctx->paths.path_prefix = c.prefix;
    EXPECT_EQ(Written([&] { RelativePath(c.path); }), c.written) << c.path;
  }
}
