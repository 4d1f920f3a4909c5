// Nothing the visitor saw is lost: a web server may end the program as soon
// as it has the whole reply (lighttpd sends SIGTERM then) or when the client
// goes away. A counter page behind lighttpd under concurrent and hasty
// clients, and the program ended by SIGTERM at the moment its reply is
// complete or at any moment before: the table is always whole, and changed
// whenever the reply arrived.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "../e2e/cgi_run.h"
#include "lighttpd.h"
#include "server_site.h"

namespace {

// The counter's value as stored in web/visits.vdb, or -1.
long StoredCount(const std::string& root) {
  std::string text = ReadFile(root + "/web/visits.vdb").value_or("");
  size_t at = text.find("\ntable ");
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 7);
}

class CounterBehindServer : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string lighttpd = FindLighttpd();
    if (lighttpd.empty()) GTEST_SKIP() << "lighttpd is not installed (scripts/setup installs it)";
    ASSERT_EQ(MakeSite(tree_, "reply", GetParam()), "");
    ASSERT_EQ(server_.Start(lighttpd, tree_.root), "");
  }

  // Runs `clients` clients at once, each sending `each` requests to the
  // counter page one after the other; then checks that every reply showed
  // its own count and that the stored counter is the number of replies.
  void CountWith(int clients, int each, bool close_early) {
    std::vector<std::vector<long>> seen(clients);
    std::vector<std::string> errors(clients);
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&, t] {
        HttpOptions options;
        options.close_early = close_early;
        for (int i = 0; i < each; ++i) {
          HttpReply r = HttpRequest(server_.port(), "GET", "/cgi-bin/vell.cgi/counter.vl", options);
          if (!r.error.empty() || r.status != 200) {
            errors[t] = r.error.empty() ? "status " + std::to_string(r.status) + ": " + r.body : r.error;
            return;
          }
          seen[t].push_back(std::atol(r.body.c_str()));
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (const std::string& e : errors) ASSERT_EQ(e, "");
    std::vector<long> all;
    for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    long replies = static_cast<long>(all.size());
    ASSERT_EQ(replies, static_cast<long>(clients) * each);
    // Each reply's change was saved before the reply went out, so the file
    // already holds the count of the last one.
    EXPECT_EQ(StoredCount(tree_.root), replies);
    long repeated = static_cast<long>(all.size() - std::set<long>(all.begin(), all.end()).size());
    EXPECT_EQ(repeated, 0) << "replies that showed a count another reply also showed";
    EXPECT_EQ(all.front(), 1);
    EXPECT_EQ(all.back(), replies);
  }

  TempTree tree_{"vell-reply-"};
  LighttpdServer server_;
};

TEST_P(CounterBehindServer, ConcurrentClientsLoseNoUpdate) { CountWith(32, 63, false); }

TEST_P(CounterBehindServer, ClientThatClosesAtOnceLosesNoUpdate) { CountWith(1, 300, true); }

INSTANTIATE_TEST_SUITE_P(Lighttpd, CounterBehindServer, testing::Values("vellcgi-nosql", "vellcgi"),
                         ProgramName);

// --- The program ended by SIGTERM ---

constexpr int kRecords = 150000;  // about 6 MB: its save takes a few milliseconds

std::string BigTable(const char* first_value) {
  std::string text = ";fields key value\n";
  char line[64];
  for (int i = 1; i <= kRecords; ++i) {
    std::snprintf(line, sizeof line, "k%06d %s\n", i, i == 1 ? first_value : "an-unchanged-value-of-some-length");
    text += line;
  }
  return text;
}

struct Killed {
  bool whole_reply = false;  // the reply arrived complete before the signal
  std::string error;
};

void SleepUs(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000L};
  nanosleep(&ts, nullptr);
}

// Runs the page that changes the big table as a CGI process and sends it
// SIGTERM: as soon as its reply is complete (delay_us < 0), or that many
// microseconds after it started.
Killed RunAndTerminate(const std::string& root, long delay_us) {
  Killed result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = "pipe";
    return result;
  }
  std::string program = root + "/cgi-bin/vell.cgi";
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SERVER_NAME=test.local", "SCRIPT_NAME=/cgi-bin/vell.cgi",
                                  "PATH_INFO=/big.vl", "REQUEST_METHOD=GET"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string dir = root + "/cgi-bin";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    char* argv[] = {program.data(), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  close(out[1]);
  if (delay_us >= 0) {
    SleepUs(delay_us);
    kill(pid, SIGTERM);
  }
  std::string raw;
  bool signalled = delay_us >= 0;
  for (;;) {
    size_t head = raw.find("\r\n\r\n");
    if (head != std::string::npos) {
      size_t at = raw.find("Content-Length: ");
      if (at != std::string::npos && raw.size() - (head + 4) >= std::strtoul(raw.c_str() + at + 16, nullptr, 10)) {
        if (!signalled) result.whole_reply = true;
        if (!signalled) kill(pid, SIGTERM);
        signalled = true;
        if (delay_us < 0) break;
      }
    }
    struct pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) {
      result.error = "no reply within 30 s";
      break;
    }
    char buf[4096];
    ssize_t got = read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    raw.append(buf, static_cast<size_t>(got));
  }
  if (delay_us >= 0) {
    size_t head = raw.find("\r\n\r\n");
    size_t at = raw.find("Content-Length: ");
    result.whole_reply = head != std::string::npos && at != std::string::npos &&
                         raw.size() - (head + 4) >= std::strtoul(raw.c_str() + at + 16, nullptr, 10);
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

class TerminatedAtReply : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeSite(tree_, "reply", GetParam()), "");
    ASSERT_EQ(WriteFile(tree_.root + "/web/big.vdb", before_), "");
  }
  TempTree tree_{"vell-term-"};
  const std::string before_ = BigTable("before");
  const std::string after_ = BigTable("after");
};

TEST_P(TerminatedAtReply, SignalAsTheReplyCompletesFindsTheChangeSaved) {
  Killed k = RunAndTerminate(tree_.root, -1);
  ASSERT_EQ(k.error, "");
  ASSERT_TRUE(k.whole_reply);
  std::string table = ReadFile(tree_.root + "/web/big.vdb").value_or("");
  EXPECT_EQ(table.size(), after_.size());
  EXPECT_TRUE(table == after_) << "the table is not the changed one";
}

TEST_P(TerminatedAtReply, SignalAtAnyMomentLeavesTheTableWhole) {
  // From the start of the process to past its end: each run finds the table
  // as it was or as the page left it, never anything between, and changed
  // whenever the whole reply had arrived.
  for (long delay = 0; delay <= 24000; delay += 1000) {
    ASSERT_EQ(WriteFile(tree_.root + "/web/big.vdb", before_), "");
    Killed k = RunAndTerminate(tree_.root, delay);
    ASSERT_EQ(k.error, "");
    std::string table = ReadFile(tree_.root + "/web/big.vdb").value_or("");
    EXPECT_TRUE(table == before_ || table == after_) << "a table of " << table.size() << " bytes after a signal at "
                                                     << delay << " us";
    if (k.whole_reply) {
      EXPECT_TRUE(table == after_) << "the reply arrived but the change is lost (" << delay << " us)";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Program, TerminatedAtReply, testing::Values("vellcgi-nosql", "vellcgi"), ProgramName);

}  // namespace
