// Memory that runs out at any allocation of a request: for each page of the
// table, every allocation of a small page (a stride of them on a larger one)
// is refused in its own run, with all of its retries. Each run must end
// either served as without the fault or with the error page of error 30,
// never with a crash, a hang, a sanitizer report, a malformed reply, a
// half-written table or a broken error log.
//
// Budget: VELL_FAULT_SECONDS (default 120) for the whole table, shared
// evenly by its pages; a page whose share runs out stops early and says
// how far it came.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "../fuzz/reply_check.h"
#include "fault_cases.h"
#include "fault_runner.h"

namespace {

// Refusals per page at most: every allocation up to this count, else a stride.
constexpr long kMostRuns = 1500;

double BudgetSeconds() {
  const char* s = std::getenv("VELL_FAULT_SECONDS");
  double total = s ? std::atof(s) : 120.0;
  return (total > 0 ? total : 120.0) / static_cast<double>(FaultPages().size());
}

bool IsOutOfMemoryPage(const std::string& reply) {
  return reply.find("Exit: 30<br>") != std::string::npos && reply.find("<li>Out of memory.") != std::string::npos;
}

class MemoryFaults : public testing::TestWithParam<FaultPage> {};

TEST_P(MemoryFaults, EveryRefusedAllocationEndsInThePageOrError30) {
  const FaultPage& page = GetParam();
  const std::vector<std::string> env = FaultEnv(page);
  std::map<std::string, std::string> before, after;
  FaultRun reference;
  {
    FaultSite site;
    ASSERT_EQ(site.error, "");
    for (const char* f : page.files) before[f] = site.Read(f);
    reference = ServeWithFaults(site.root(), env, page.body, CountingPlan());
    ASSERT_EQ(reference.Trouble(), "");
    ASSERT_EQ(CheckCgiReply(reference.reply, FaultMethod(page)), "") << reference.reply;
    ASSERT_EQ(reference.reply.find("Exit: "), std::string::npos) << reference.reply;
    for (const char* f : page.files) after[f] = site.Read(f);
  }
  ASSERT_GT(reference.allocations, 0);
  const long stride = (reference.allocations + kMostRuns - 1) / kMostRuns;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(BudgetSeconds());
  long runs = 0, served = 0, out_of_memory = 0, last = 0;
  for (long n = std::getenv("VELL_FAULT_FROM") ? std::atol(std::getenv("VELL_FAULT_FROM")) : 1; n <= reference.allocations; n += stride) {
    if (std::chrono::steady_clock::now() > deadline) break;
    FaultSite site;
    FaultRun run = ServeWithFaults(site.root(), env, page.body, RefusingPlan(n));
    ++runs;
    last = n;
    std::string where = std::string(page.name) + ", allocation " + std::to_string(n) + " refused";
    ASSERT_EQ(run.Trouble(), "") << where;
    ASSERT_EQ(CheckCgiReply(run.reply, FaultMethod(page)), "") << where << ":\n" << run.reply;
    ASSERT_EQ(CheckErrorLog(site), "") << where;
    bool same = page.same_reply ? run.reply == reference.reply
                                : run.reply.size() == reference.reply.size() && !IsOutOfMemoryPage(run.reply);
    if (same) {
      ++served;
      for (const char* f : page.files) {
        if (page.same_reply) EXPECT_EQ(site.Read(f), after[f]) << where << ": " << f << " lost the page's change";
        else EXPECT_NE(site.Read(f), before[f]) << where << ": " << f << " lost the page's change";
      }
    } else {
      ASSERT_TRUE(IsOutOfMemoryPage(run.reply)) << where << ": neither the page nor error 30:\n" << run.reply;
      ++out_of_memory;
      for (const char* f : page.files) {
        std::string now = site.Read(f);
        if (page.same_reply) EXPECT_TRUE(LinesOfEither(now, before[f], after[f])) << where << ": " << f << " is\n" << now;
        else EXPECT_GE(now.size(), before[f].size()) << where << ": " << f << " is\n" << now;
      }
    }
  }
  std::printf("%s: %ld allocations; %ld runs (every %ld, up to %ld): %ld served, %ld error 30\n", page.name,
              reference.allocations, runs, stride, last, served, out_of_memory);
}

INSTANTIATE_TEST_SUITE_P(Pages, MemoryFaults, testing::ValuesIn(FaultPages()),
                         [](const testing::TestParamInfo<FaultPage>& i) { return FaultPageName(i.param); });

}  // namespace
