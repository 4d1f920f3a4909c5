// Load with contention and failing pages: 32 clients at once through
// lighttpd, each sending its share of a fixed number of requests to pages
// that draw numbers from counter files, update a table field and end in an
// error (a row of the error log), while a second process keeps reading the
// same files under their lock, as the engine's own locked readers do. No
// request may hang, every update must be counted exactly once, and every
// file must be well formed whenever it is read.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "../e2e/cgi_run.h"
#include "../faults/fault_cases.h"
#include "lighttpd.h"
#include "server_site.h"

namespace {

constexpr int kClients = 32;
constexpr int kEach = 12;  // requests per client, the three pages in turn

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty when the stock table has its header and its three records, each
// with a number where the quantity goes.
std::string TableProblem(const std::string& t) {
  if (t.rfind(";fields sku name qty\nA1 apple ", 0) != 0) return "a broken table:\n" + t;
  size_t at = t.find("A1 apple ") + 9;
  size_t end = t.find('\n', at);
  std::string qty = t.substr(at, end - at);
  if (qty.empty() || !AllDigits(qty[0] == '-' ? qty.substr(1) : qty)) return "a broken quantity:\n" + t;
  if (t.find("\nB2 [blue berry] 7\nC3 ") == std::string::npos) return "a broken table:\n" + t;
  return "";
}

// Reads the file whole while holding its byte-0 lock, as a locked reader of
// the engine does.
std::string ReadLocked(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return "";
  std::string text;
  if (lockf(fd, F_LOCK, 1) == 0) {
    char buf[65536];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    lseek(fd, 0, SEEK_SET);
    lockf(fd, F_ULOCK, 1);
  }
  close(fd);
  return text;
}

// The second process: reads the three files in turn until it is stopped,
// and reports how many reads it made and the first malformed one.
pid_t StartReader(const std::string& root, int report_fd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  static volatile sig_atomic_t stop = 0;
  signal(SIGTERM, [](int) { stop = 1; });
  long reads = 0;
  std::string problem;
  while (!stop && problem.empty()) {
    std::string uni = ReadLocked(root + "/global/data/uni");
    if (!AllDigits(uni)) problem = "a broken counter: '" + uni + "'";
    if (problem.empty()) problem = TableProblem(ReadLocked(root + "/web/stock.vdb"));
    if (problem.empty()) problem = ErrorLogProblem(ReadLocked(root + "/global/data/logs/errlog.tab"));
    ++reads;
  }
  std::string report = std::to_string(reads) + "\n" + problem;
  ssize_t ignored = write(report_fd, report.data(), report.size());
  (void)ignored;
  _exit(0);
}

class LoadBehindServer : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string lighttpd = FindLighttpd();
    if (lighttpd.empty()) GTEST_SKIP() << "lighttpd is not installed (scripts/setup installs it)";
    ASSERT_EQ(MakeSite(tree_, "faults", GetParam()), "");
    ASSERT_EQ(server_.Start(lighttpd, tree_.root), "");
  }
  TempTree tree_{"vell-load-"};
  LighttpdServer server_;
};

TEST_P(LoadBehindServer, ConcurrentUpdatesAndErrorsAreAllCountedAndFilesStayWhole) {
  const std::string& root = tree_.root;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t reader = StartReader(root, report[1]);
  close(report[1]);

  const char* const pages[] = {"/counter.vl", "/update.vl?name=kiwi", "/fail.vl"};
  std::vector<std::vector<std::string>> bodies(kClients * 3);
  std::vector<std::string> errors(kClients);
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        int page = (t + i) % 3;
        HttpReply r = HttpRequest(server_.port(), "GET", std::string("/cgi-bin/vell.cgi") + pages[page]);
        if (!r.error.empty() || r.status != 200) {
          errors[t] = r.error.empty() ? "status " + std::to_string(r.status) : r.error;
          return;
        }
        bodies[t * 3 + page].push_back(r.body);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  kill(reader, SIGTERM);
  std::string reader_report;
  char buf[4096];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) > 0) reader_report.append(buf, static_cast<size_t>(n));
  close(report[0]);
  waitpid(reader, nullptr, 0);

  for (const std::string& e : errors) ASSERT_EQ(e, "") << "a request did not get its page";
  std::set<long> unis, orders, quantities;
  long counter_pages = 0, update_pages = 0, error_pages = 0;
  for (int t = 0; t < kClients; ++t) {
    for (const std::string& b : bodies[t * 3]) {
      long uni = 0, order = 0;
      ASSERT_EQ(std::sscanf(b.c_str(), "<p>%ld %ld</p>", &uni, &order), 2) << b;
      unis.insert(uni);
      orders.insert(order);
      ++counter_pages;
    }
    for (const std::string& b : bodies[t * 3 + 1]) {
      long qty = 0;
      ASSERT_EQ(std::sscanf(b.c_str(), "<p>%ld kiwi</p>", &qty), 1) << b;
      quantities.insert(qty);
      ++update_pages;
    }
    for (const std::string& b : bodies[t * 3 + 2]) {
      EXPECT_EQ(b, "<p>Site error page</p>");
      ++error_pages;
    }
  }
  ASSERT_EQ(counter_pages + update_pages + error_pages, kClients * kEach);
  // Every number was drawn once, and the files hold the last of them.
  EXPECT_EQ(static_cast<long>(unis.size()), counter_pages) << "two pages showed the same number";
  EXPECT_EQ(static_cast<long>(orders.size()), counter_pages) << "two pages showed the same number";
  EXPECT_EQ(ReadFile(root + "/global/data/uni").value_or(""), std::to_string(41 + counter_pages));
  EXPECT_EQ(ReadFile(root + "/global/data/order").value_or(""), std::to_string(7 + counter_pages));
  EXPECT_EQ(static_cast<long>(quantities.size()), update_pages) << "two updates showed the same quantity";
  std::string table = ReadFile(root + "/web/stock.vdb").value_or("");
  EXPECT_EQ(TableProblem(table), "");
  EXPECT_NE(table.find("A1 apple " + std::to_string(50 - update_pages) + "\n"), std::string::npos) << table;
  // One whole row per failed page, each with its own number.
  std::string log = ReadFile(root + "/global/data/logs/errlog.tab").value_or("");
  EXPECT_EQ(ErrorLogProblem(log), "");
  EXPECT_EQ(static_cast<long>(std::count(log.begin(), log.end(), '\n')), error_pages);
  EXPECT_EQ(ReadFile(root + "/global/data/logs/errlog.num").value_or(""), std::to_string(error_pages));
  // The reader read all along and never found a file in pieces.
  size_t eol = reader_report.find('\n');
  ASSERT_NE(eol, std::string::npos) << reader_report;
  EXPECT_GT(std::atol(reader_report.c_str()), 0);
  EXPECT_EQ(reader_report.substr(eol + 1), "");
}

INSTANTIATE_TEST_SUITE_P(Lighttpd, LoadBehindServer, testing::Values("vellcgi-nosql", "vellcgi"), ProgramName);

}  // namespace
