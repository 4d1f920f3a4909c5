// Two real CGI processes draw order, unique and automatic numbers from the
// same counter files at the same time: every number is drawn once, and the
// files end at the totals.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cgi_run.h"

namespace {

constexpr int kDraws = 300;  // per process and counter

// The three numbers of each draw, from the page's "order,uni,auto;" output.
struct Draws {
  std::vector<long> order, uni, automatic;
};

// Skips the CGI headers up to the blank line, then splits at each semicolon. "1,1,1;2,2,2;" gives
// 1 and 2 in each list. A piece without three numbers, such as trailing text, is skipped, so the
// caller must check the count.
Draws ParseDraws(const std::string& out) {
  Draws d;
  std::string body = out.substr(out.find("\r\n\r\n") + 4);
  std::istringstream in(body);
  std::string draw;
  while (std::getline(in, draw, ';')) {
    long o = 0, u = 0, a = 0;
    if (std::sscanf(draw.c_str(), "%ld,%ld,%ld", &o, &u, &a) != 3) continue;
    d.order.push_back(o);
    d.uni.push_back(u);
    d.automatic.push_back(a);
  }
  return d;
}

class CounterRace : public testing::TestWithParam<const char*> {};

// Each process draws 300 times from all three counters in one shared tree. An update lost between
// reading and writing a counter would show up as a repeated number or a total that is too low.
TEST_P(CounterRace, TwoProcessesDrawDistinctNumbers) {
  TempTree tree("vell-counters-");
  const std::string& root = tree.root;
  ASSERT_EQ(CopyFixture(VELL_SITES_DIR "/shop", root, root), "");
  // Starting from 0 makes 1 the first number expected below.
  ASSERT_EQ(WriteFile(root + "/global/data/uni", "0"), "");
  ASSERT_EQ(WriteFile(root + "/global/data/order", "0"), "");
  ASSERT_EQ(WriteFile(root + "/web/draw.vl", "{times! " + std::to_string(kDraws) +
                                                 " {ORDER} \",\" {UNI} \",\" {autonum: !data/auto} \";\"}"),
            "");
  const std::string program = std::string(GetParam()) == "vellcgi" ? VELL_PROGRAM_SQL : VELL_PROGRAM_NOSQL;
  const std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin", "GATEWAY_INTERFACE=CGI/1.1", "SERVER_NAME=www.shop.example",
      "SERVER_PORT=80", "SCRIPT_NAME=/cgi-bin/vellcgi", "REQUEST_METHOD=GET", "PATH_INFO=/draw.vl",
      "QUERY_STRING=cart=24C05abc.def"};

  RunResult results[2];
  std::thread runs[2];
  for (int i = 0; i < 2; ++i)
    runs[i] = std::thread([&, i] {
      // Each thread writes only its own slot of results, so no lock is needed. The results are
      // read only after both joins.
      results[i] = RunProgram(program, root + "/cgi-bin/vell.cgi", root + "/cgi-bin", env, "", 60);
    });
  // The assertions come after the joins because a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the whole test program.
  for (std::thread& t : runs) t.join();

  std::set<long> order, uni, automatic;
  for (const RunResult& r : results) {
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_FALSE(HasSanitizerReport(r.err)) << r.err;
    Draws d = ParseDraws(r.out);
    // Checked per process, so cut-off output is reported with its beginning instead of appearing
    // later as missing numbers.
    ASSERT_EQ(d.order.size(), static_cast<size_t>(kDraws)) << r.out.substr(0, 300);
    order.insert(d.order.begin(), d.order.end());
    uni.insert(d.uni.begin(), d.uni.end());
    automatic.insert(d.automatic.begin(), d.automatic.end());
  }
  // Distinct numbers 1 .. 2 * kDraws, and the files at the totals.
  const std::string total = std::to_string(2 * kDraws);
  // The sets drop repeats, so one number drawn twice would leave 599. With 600 distinct whole
  // numbers, a lowest of 1 and a highest of 600, there is no room for a gap.
  for (const std::set<long>* drawn : {&order, &uni, &automatic}) {
    EXPECT_EQ(drawn->size(), static_cast<size_t>(2 * kDraws));
    EXPECT_EQ(*drawn->begin(), 1);
    EXPECT_EQ(*drawn->rbegin(), 2 * kDraws);
  }
  // A missing file reads as empty text and fails the comparison. The match is exact, so even a
  // trailing line feed would fail.
  EXPECT_EQ(ReadFile(root + "/global/data/order").value_or(""), total);
  EXPECT_EQ(ReadFile(root + "/global/data/uni").value_or(""), total);
  EXPECT_EQ(ReadFile(root + "/global/data/auto").value_or(""), total);
}

INSTANTIATE_TEST_SUITE_P(Programs, CounterRace, testing::Values("vellcgi-nosql", "vellcgi"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Test names may not contain a hyphen, so the program name can't serve
                           // as the suffix directly.
                           return std::string(info.param) == "vellcgi" ? std::string("sql") : std::string("nosql");
                         });

}  // namespace
