// The page-moving verbs against the one guard for computed names: "setform"
// and "x-shop." accept what the page wrote, and refuse a computed page or
// shop that lies outside the site through a link, changing nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "runtime/context.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"

namespace {

// A site in a scratch directory whose web root holds the shop "s1" and a
// link "out" to a directory outside the site.
struct LinkedSite {
  TempDir dir;
  LinkedSite() {
    for (const char* d : {"web", "web/s1", "global", "elsewhere"}) mkdir((dir / d).c_str(), 0700);
    EXPECT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "web/out").c_str()), 0);
  }
  void Apply(RequestContext* c) const {
    c->site.webroot = dir / "web";
    c->site.global_dir = dir / "global";
    c->site.mirror_dir = dir / "global";
    c->site.command_dir = dir / "global";
    c->paths.request_path = "/s1/p.vl";
    c->paths.sub_path = "s1";
    c->paths.shop_dir = "s1";
    c->paths.department = "s1";
    c->paths.relative_base_dir = dir / "web/s1";
    c->paths.shop_path = dir / "web/s1";
    c->paths.page_name = "p.vl";
    c->paths.page_path = dir / "web/s1/p.vl";
    c->paths.plain_path = 1;
  }
};

}  // namespace

TEST(Setform, ComputedPageOutsideTheSiteIsRefused) {
  LinkedSite site;
  TestRequest req;
  DefinitionTables definitions;
  site.Apply(req.ctx);
  FormValue("p", "/out/x.vl");
  ErrorRun run = CatchError([] { RunPageText("{setform! &p}"); });
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.code, 6) << run.output;

  // The same page path written in the page is the site's own choice.
  TestRequest written;
  DefinitionTables written_definitions;
  site.Apply(written.ctx);
  EXPECT_EQ(RunPageText("{setform: /out/x.vl}{thispage}"), "/out/x.vl");
  EXPECT_EQ(written.ctx->paths.page_path, site.dir / "web/out/x.vl");
  EXPECT_EQ(written.ctx->paths.form_name, site.dir / "web/out/x.vl");
}

TEST(Setform, ComputedPageInsideTheSiteIsTaken) {
  LinkedSite site;
  TestRequest req;
  DefinitionTables definitions;
  site.Apply(req.ctx);
  FormValue("p", "/s1/d/x.vl");
  EXPECT_EQ(RunPageText("{setform! &p}{thispage}|{shop}|{dept}"), "/s1/d/x.vl|s1|s1");
  EXPECT_EQ(req.ctx->paths.page_path, site.dir / "web/s1/d/x.vl");
}

TEST(XShop, ComputedShopOutsideTheSiteIsRefusedAndNothingChanges) {
  LinkedSite site;
  TestRequest req;
  DefinitionTables definitions;
  site.Apply(req.ctx);
  SetVar("s", "out");
  ErrorRun run = CatchError([] { RunPageText("{x-shop. &s}"); });
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.code, 6) << run.output;
  const PathState& ps = req.ctx->paths;
  EXPECT_EQ(ps.shop_dir.value_or("-"), "s1");
  EXPECT_EQ(ps.sub_path.value_or("-"), "s1");
  EXPECT_EQ(ps.relative_base_dir, site.dir / "web/s1");

  TestRequest written;
  DefinitionTables written_definitions;
  site.Apply(written.ctx);
  EXPECT_EQ(RunPageText("{x-shop. \"out\"}{shop}|{dept}|{dept/}"), "out|out|out/");
  EXPECT_EQ(written.ctx->paths.relative_base_dir, site.dir / "web/out");
  EXPECT_EQ(written.ctx->paths.shop_path, site.dir / "web/out");
}

TEST(XShop, MissingOrEmptyShopChangesNothing) {
  LinkedSite site;
  TestRequest req;
  DefinitionTables definitions;
  site.Apply(req.ctx);
  EXPECT_EQ(RunPageText("{x-shop.}{x-shop. &unset}{shop}"), "s1");
  EXPECT_EQ(req.ctx->paths.relative_base_dir, site.dir / "web/s1");
}

TEST(PagePieces, PlainGlobalAndDocumentPages) {
  struct Case {
    const char* label;
    uint8_t plain, document;
    const char* prefix;
    const char* sub;   // null: none
    const char* name;  // "": no page name
    const char* ext;   // null: none
    const char* written;
  };
  const Case cases[] = {
      {"plain", 1, 0, "!", "s1/d2", "list.vl", "vl", "list.vl|/s1/d2/list.vl|list|.vl|1111"},
      {"global, page mode", 0, 0, "!", nullptr, "list.vl", "vl", "!list.vl|/!list.vl|list|.vl|1111"},
      {"global, document mode", 0, 1, "global/", "s1", "a.b.xml", "xml",
       "/global/a.b.xml|/s1/global/a.b.xml|a.b|.xml|1111"},
      {"no page name", 1, 0, "!", "s1", "", nullptr, "|/s1/|||0000"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    DefinitionTables definitions;
    PathState& ps = req.ctx->paths;
    ps.plain_path = c.plain;
    req.ctx->document_mode = c.document;
    ps.path_prefix = c.prefix;
    if (c.sub) ps.sub_path = c.sub;
    ps.page_name = c.name;
    if (c.ext) ps.page_ext = c.ext;
    std::string page =
        "{thisform}|{thispage}|{thisfm}|{thisext}|"
        "{when! thisform 1}{whelse: 0}{when! thispage 1}{whelse: 0}"
        "{when! thisfm 1}{whelse: 0}{when! thisext 1}{whelse: 0}";
    // The writing of each verb is discarded by "when!"; its condition decides.
    EXPECT_EQ(RunPageText(page), c.written) << c.label;
  }
}
