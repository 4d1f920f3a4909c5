// The flag verbs: bits numbered from 1 on the request flags and the link-mode word.
#include <gtest/gtest.h>

#include "tests/unit/engine_test_support.h"

TEST(FlagVerbs, SetClearAndTest) {
  struct Case {
    const char* page;
    const char* out;
  };
  const Case cases[] = {
      {"{setgf. 5}{ifgf. 5 then \"on\"; else \"off\"}", "on"},
      {"{setgf. 5}{setgf. -5}{ifgf. 5 then \"on\"; else \"off\"}", "off"},
      {"{setgf. 0}{setgf. 1}{setgf. 3}{ifgf. 0}", "5"},
      {"{setgf. 0}{setgf. 18}{ifgf. 0}", "131072"},
      {"{setlm. \"+6\"}{iflm. 1}", "6"},
      {"{setlm. 2}{iflm. 2 then \"y\"; else \"n\"}{iflm. 3 then \"y\"; else \"n\"}", "yn"},
      {"{setlm. 0}{iflm. 1}", "0"},
      {"{ifgf.}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PageResult(c.page), c.out) << c.page;
}

TEST(FlagVerbs, Bit18AsksForARestart) {
  TestRequest req;
  RunPageText("{setgf. 18}");
  EXPECT_TRUE(req.ctx->request_flags & 0x20000);
}
