// The flag verbs: bits numbered from 1 on the request flags and the link-mode word.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

namespace {

// The numbers a page wrote, one per blank-separated word.
std::vector<long long> Numbers(const std::string& text) {
  std::vector<long long> out;
  std::istringstream in(text);
  long long n;
  while (in >> n) out.push_back(n);
  return out;
}

}  // namespace

TEST(Rand, DrawsEveryValueOfTheRangeAboutEquallyOften) {
  TestRequest req;
  std::vector<long long> draws = Numbers(RunPageText("{times: 6000 [{rand: 6} ]}"));
  ASSERT_EQ(draws.size(), 6000u);
  int count[7] = {0};
  for (long long d : draws) {
    ASSERT_GE(d, 1);
    ASSERT_LE(d, 6);
    ++count[d];
  }
  // About 1000 each; the bounds are more than eight standard deviations away.
  for (int v = 1; v <= 6; ++v) {
    EXPECT_GT(count[v], 750) << v;
    EXPECT_LT(count[v], 1250) << v;
  }
}

TEST(Rand, TakesTheSizeOfTheLargestNegativeRange) {
  TestRequest req;
  std::vector<long long> draws = Numbers(RunPageText("{times: 64 [{rand: -2147483648} ]}"));
  ASSERT_EQ(draws.size(), 64u);
  int upper_half = 0;
  for (long long d : draws) {
    ASSERT_GE(d, 1);
    ASSERT_LE(d, 2147483648LL);
    upper_half += d > 1073741824LL;
  }
  // All 64 in one half has a chance of 2^-63.
  EXPECT_GT(upper_half, 0);
  EXPECT_LT(upper_half, 64);
}

TEST(Counter, StopsAtTheLargest32BitValue) {
  TestRequest req;
  req.ctx->page_counter = 2147483646;
  EXPECT_EQ(RunPageText("{++} {++}"), "2147483647 2147483647");
}
