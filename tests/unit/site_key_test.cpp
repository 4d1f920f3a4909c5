// The site key read ahead of the form input: found like the map file,
// through its "usefile" chain, with nothing else of the map file applied
// or evaluated before the form input is decoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cgi_test_support.h"
#include "runtime/codecs.h"
#include "runtime/mapfile.h"
#include "test_support.h"

namespace {

struct KeyRequest {
  TestRequest req;
  std::string program;
  char* argv[2];
  KeyRequest(const TempTree& tree, const char* name) : program(name) {
    argv[0] = program.data();
    argv[1] = nullptr;
    req.ctx->argc = 1;
    req.ctx->argv_ref = argv;
    req.ctx->site.command_dir = tree.root();
  }
};

}  // namespace

TEST(SiteKey, ReadAloneBeforeTheRestOfTheMapFile) {
  TempTree tree;
  ScopedEnv env({{"SERVER_NAME", nullptr}, {"VELL_SITE_KEY_PROBE", nullptr}});
  tree.Write("sub/chained.map", "webroot /w\n$VELL_SITE_KEY_PROBE {\"ran\"}\npvtkey K3y-Sample\n");
  tree.Write("vell.cgi.map", "global /g\ncgi-bin " + tree.Path("sub") + "\nusefile chained.map\npvt early\n");
  KeyRequest r(tree, "vell.cgi");
  ReadSiteKey();
  SiteState& s = r.req.ctx->site;
  EXPECT_EQ(s.cipher_key.value_or("<none>"), "K3y-Sample");
  // Nothing else is applied, nothing evaluated.
  EXPECT_EQ(s.webroot, "");
  EXPECT_EQ(s.global_dir, "");
  EXPECT_EQ(s.command_dir, tree.root());
  EXPECT_EQ(std::getenv("VELL_SITE_KEY_PROBE"), nullptr);
  // The map file is read once; applying it later sets the rest.
  ReadMapFile();
  EXPECT_EQ(s.webroot, "/w");
  EXPECT_EQ(s.command_dir, tree.Path("sub"));
  EXPECT_EQ(s.cipher_key.value_or("<none>"), "K3y-Sample");
}

TEST(SiteKey, ByTheServerNameAndWithoutAMapFile) {
  TempTree tree;
  tree.Write("keyed.example.map", "pvt by-server\n");
  {
    ScopedEnv env({{"SERVER_NAME", "www.keyed.example:8080"}});
    KeyRequest r(tree, "vell.cgi");
    ReadSiteKey();
    EXPECT_EQ(r.req.ctx->site.cipher_key.value_or("<none>"), "by-server");
  }
  {
    // A server name that is no host name chooses no file.
    ScopedEnv env({{"SERVER_NAME", "../keyed.example"}});
    KeyRequest r(tree, "vell.cgi");
    ReadSiteKey();
    EXPECT_FALSE(r.req.ctx->site.cipher_key);
  }
}

TEST(SiteKey, EncipheredQueryValuesAreVerifiedUnderIt) {
  TempTree tree;
  tree.Write("vell.cgi.map", "pvt K3y-Sample\n");
  ScopedEnv env({{"SERVER_NAME", nullptr}, {"VELL_DEFAULT_KEY", nullptr}, {"VELL_EE_MARKER", nullptr}});
  KeyRequest r(tree, "vell.cgi");
  ReadSiteKey();
  // "vellpayload" under the site key, "vellQty=7" under the default key.
  FormValue("a", "EE-@2hbhG1L6zZO7GQDCwHGp8w");
  FormValue("b", "EE-@UB9lhoaw06WW6Yc98P9sgw");
  EXPECT_EQ(GetVar("a"), "payload");
  EXPECT_EQ(GetVar("b"), "EE-@UB9lhoaw06WW6Yc98P9sgw");
  EXPECT_EQ(TestVarFlags("a", kVerified), 1);
  EXPECT_EQ(TestVarFlags("b", kVerified), 0);
}
