// Files that cannot be written: each write, space reserve, truncate and
// flush of a request's data files (tables, counters, the cart counter, the
// error log and its counter) fails in its own run, once with EIO, and, as a
// disk that is full from then on, every reserve from that one on fails with
// ENOSPC. Whatever failed: no crash or malformed reply, the error log holds
// whole rows only, a reply that shows the page's result means its changes
// are on disk, a failed table save ends in an error page and a log row that
// names the table, a row that could not be logged is reported on standard
// error, and a full disk leaves every file as it was or as the page left it.
#include <gtest/gtest.h>

#include <cerrno>

#include "../fuzz/reply_check.h"
#include "runtime/carts.h"
#include "runtime/file_objects.h"
#include "runtime/table_text.h"
#include "tests/unit/test_support.h"
#include "fault_cases.h"
#include "fault_runner.h"

namespace {

struct FileFault {
  const char* name;
  unsigned ops;
  int error;
  bool sticky;
};

constexpr FileFault kFaults[] = {
    {"EIO once", kAllFileOps, EIO, false},
    {"disk full from this reserve on", kFileOpReserve, ENOSPC, true},
};

std::vector<FaultPage> PagesThatWrite() {
  std::vector<FaultPage> pages;
  for (const FaultPage& p : FaultPages())
    if (!p.files.empty() || std::string(p.name) == "error_page") pages.push_back(p);
  return pages;
}

std::string LastLogRow(const FaultSite& site) {
  std::string log = site.Read("global/data/logs/errlog.tab");
  size_t at = log.rfind('\n');
  return at == std::string::npos ? std::string() : log.substr(at + 1);
}

class FileFaults : public testing::TestWithParam<FaultPage> {};

TEST_P(FileFaults, AFailedWriteIsReportedAndNothingIsCountedAsSaved) {
  const FaultPage& page = GetParam();
  const std::vector<std::string> env = FaultEnv(page);
  const std::string method = FaultMethod(page);
  std::map<std::string, std::string> before, after;
  FaultRun reference;
  int reference_rows = 0;
  {
    FaultSite site;
    ASSERT_EQ(site.error, "");
    for (const char* f : page.files) before[f] = site.Read(f);
    reference = ServeWithFaults(site.root(), env, page.body, CountingPlan());
    ASSERT_EQ(reference.Trouble(), "");
    for (const char* f : page.files) after[f] = site.Read(f);
    reference_rows = ErrorLogRows(site);
  }
  ASSERT_GT(reference.file_operations, 0) << page.name << " writes no file";
  long runs = 0, reported = 0, rows_lost = 0;
  for (const FileFault& fault : kFaults) {
    for (long k = 1; k <= reference.file_operations; ++k) {
      FaultSite site;
      FaultPlan plan;
      plan.file = FileFaultPlan{fault.ops, k, fault.error, fault.sticky, 0};
      FaultRun run = ServeWithFaults(site.root(), env, page.body, plan);
      ++runs;
      std::string where = std::string(page.name) + ", " + fault.name + ", operation " + std::to_string(k);
      ASSERT_EQ(run.Trouble(), "") << where;
      ASSERT_EQ(CheckCgiReply(run.reply, method), "") << where << ":\n" << run.reply;
      ASSERT_EQ(CheckErrorLog(site), "") << where;
      // A cart page that could not record its new cart shows the id of no cart file.
      bool same = page.same_reply ? run.reply == reference.reply
                                  : run.reply.size() == reference.reply.size() &&
                                        run.reply.find(kNoCartFileId) == std::string::npos;
      for (const char* f : page.files) {
        std::string now = site.Read(f);
        if (same) {
          // The visitor was shown the page's result: it is on disk.
          if (page.same_reply) EXPECT_EQ(now, after[f]) << where << ": " << f << " lost the change the reply showed";
          else EXPECT_NE(now, before[f]) << where << ": " << f << " lost the change the reply showed";
        }
        if (fault.error == ENOSPC && page.same_reply) {
          EXPECT_TRUE(LinesOfEither(now, before[f], after[f])) << where << ": a full disk left " << f << " as\n" << now;
        }
        bool table = std::string(f).ends_with(".vdb");
        if (table && now != after[f]) {
          // A table that was not saved: the page said so, and the log names it.
          EXPECT_FALSE(same) << where;
          EXPECT_NE(run.reply.find("Site error page"), std::string::npos) << where << ":\n" << run.reply;
          EXPECT_NE(LastLogRow(site).find(f + 4), std::string::npos) << where << ": the log row does not name " << f;
        }
      }
      if (ErrorLogRows(site) < reference_rows) {
        // A row that could not be written is reported where the server keeps it.
        ++rows_lost;
        EXPECT_NE(run.err.find("a row of the error log"), std::string::npos) << where << ": " << run.err;
      }
      if (!same) ++reported;
    }
  }
  std::printf("%s: %ld file operations, %ld runs: %ld replies told of a failure, %ld log rows lost and reported\n",
              page.name, reference.file_operations, runs, reported, rows_lost);
}

// Inside one request: a save that fails leaves the table marked modified
// and its file as it was, and says so in "xb-savefail" and on standard
// error; a later save that can write saves it.
TEST(FileFaultsInRequest, AFailedSaveStaysModifiedUntilASaveSucceeds) {
  TempTree tree("vell-save-");
  const std::string path = tree.root + "/t.vdb";
  const std::string before = ";fields k v\na 1\n";
  ASSERT_EQ(WriteFile(path, before), "");
  TestRequest req;
  FileObject* t = FileObjectOpenWritable(path, false);
  ASSERT_NE(t, nullptr);
  WriteTableField(t, "a", std::string(6000, 'x'), 2);
  ASSERT_TRUE(t->modified);
  for (const FileFault& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    g_file_fault = FileFaultPlan{fault.ops, 1, fault.error, fault.sticky, 0};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FileObjectSave(t));
    std::string err = testing::internal::GetCapturedStderr();
    g_file_fault = FileFaultPlan{};
    EXPECT_TRUE(t->modified);
    EXPECT_NE(std::string(GetVar("xb-savefail")).find("t.vdb"), std::string::npos);
    EXPECT_NE(err.find("table not saved"), std::string::npos) << err;
    if (fault.error == ENOSPC) {
      EXPECT_EQ(ReadFile(path).value_or(""), before);
    }
  }
  EXPECT_TRUE(FileObjectSave(t));
  EXPECT_FALSE(t->modified);
  EXPECT_EQ(ReadFile(path).value_or(""), ";fields k v\na " + std::string(6000, 'x') + "\n");
  FileObjectsFlushAll();
}

INSTANTIATE_TEST_SUITE_P(Pages, FileFaults, testing::ValuesIn(PagesThatWrite()),
                         [](const testing::TestParamInfo<FaultPage>& i) { return FaultPageName(i.param); });

}  // namespace
