// The forked child that serves a request with the test switches set.
#include "fault_runner.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../e2e/cgi_run.h"
#include "runtime/driver.h"
#include "runtime/memory.h"

extern "C" char** environ;

namespace {

// Every run makes and removes a whole site tree: on a memory file system
// where there is one.
const bool g_trees_in_memory = [] {
  // This runs during static initialization, before a test makes its tree. A TMPDIR that is already
  // set wins.
  if (!std::getenv("TMPDIR") && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  return true;
}();

long NowMs() {
  // The monotonic clock keeps a change of the system time from moving the deadline.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// A child that crashes leaves its stack on its standard error.
void ReportCrash(int sig) {
  void* frames[64];
  int n = backtrace(frames, 64);
  static const char kHead[] = "crash; the stack:\n";
  ssize_t ignored = write(2, kHead, sizeof kHead - 1);
  (void)ignored;
  // This call writes straight to the descriptor without malloc, whose heap may be damaged after a
  // crash.
  backtrace_symbols_fd(frames, n, 2);
  // Raising the signal again with its default action makes the child die of it, so the parent's
  // waitpid still sees the real signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Leaves only through _exit, so the forked copy never returns into the test program or runs its
// exit handlers. Codes 120 and 121 mark a failed set-up and reach the parent as a nonzero status.
[[noreturn]] void Child(const std::string& root, const std::vector<std::string>& env, const std::string& body,
                        const FaultPlan& plan, int out, int err, int counts) {
  // Standard input: the body, from a file of its own.
  FILE* in = std::tmpfile();
  if (!in) _exit(120);
  std::fwrite(body.data(), 1, body.size(), in);
  std::fflush(in);
  // The duplicated descriptor shares this file's offset, so without the rewind the request would
  // start reading at the end of its body.
  lseek(fileno(in), 0, SEEK_SET);
  dup2(fileno(in), 0);
  std::clearerr(stdin);
  dup2(out, 1);
  dup2(err, 2);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) signal(sig, ReportCrash);
  clearenv();
  setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  // putenv keeps the pointer instead of copying, so the strings in `env` must outlive the request;
  // they do, as this function never returns.
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::string dir = root + "/cgi-bin";
  if (chdir(dir.c_str()) != 0) _exit(121);
  std::string program = dir + "/vell.cgi";
  char* argv[] = {program.data(), nullptr};
  if (plan.count) {
    // Both limits are set out of reach so that nothing fails. The allocations made are the
    // distance from LONG_MAX: a counter left at LONG_MAX - 40 is reported as 40.
    g_refuse_allocation_in = LONG_MAX;
    g_file_fault = FileFaultPlan{kAllFileOps, LONG_MAX, EIO, false, 0};
  } else {
    g_refuse_allocation_in = plan.refuse_allocation;
    g_file_fault = plan.file;
  }
  int status = ServeRequests(1, argv, environ);
  // _exit does not flush stdio, so buffered parts of the reply would be lost without this.
  std::fflush(stdout);
  std::fflush(stderr);
  if (plan.count) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "%ld %ld", LONG_MAX - g_refuse_allocation_in, g_file_fault.seen);
    ssize_t ignored = write(counts, line, static_cast<size_t>(n));
    (void)ignored;
  }
  _exit(status);
}

}  // namespace

// The most specific cause comes first: a child killed by a signal also has status -1, and would
// otherwise be reported as a plain bad exit status.
std::string FaultRun::Trouble() const {
  if (timed_out) return "no reply within the time limit (a hang)";
  if (signal) return "ended by signal " + std::to_string(signal) + ": " + err.substr(0, 3000);
  if (HasSanitizerReport(err)) return "a sanitizer report: " + err.substr(0, 3000);
  if (status != 0) return "exit status " + std::to_string(status) + ": " + err.substr(0, 3000);
  return "";
}

FaultRun ServeWithFaults(const std::string& root, const std::vector<std::string>& env, const std::string& body,
                         const FaultPlan& plan, int timeout_ms) {
  FaultRun run;
  int out[2], err[2], counts[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(counts, O_CLOEXEC) != 0) {
    run.err = "pipe";
    return run;
  }
  // Unflushed output would be copied by the fork, and the child's own flush would then send it
  // into the reply.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets the time-out kill processes the child has started as well.
    setpgid(0, 0);
    Child(root, env, body, plan, out[1], err[1], counts[1]);
  }
  // While the parent holds a write end, read never reports end of file and the loop would run to
  // the deadline.
  close(out[1]);
  close(err[1]);
  close(counts[1]);
  long deadline = NowMs() + timeout_ms;
  // All three pipes are drained together, since a child blocked on a full one could not finish the
  // others.
  struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {counts[0], POLLIN, 0}};
  std::string* into[3] = {&run.reply, &run.err, nullptr};
  std::string count_text;
  into[2] = &count_text;
  int open_fds = 3;
  while (open_fds > 0) {
    long left = deadline - NowMs();
    if (left <= 0) {
      run.timed_out = true;
      kill(-pid, SIGKILL);
      // Covers a child that has not reached setpgid yet, when its group does not exist.
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 3, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the slot stays in place and the indexes still agree
        // with `into`.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (struct pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  // After a time-out the signal is the SIGKILL sent above, so it is not recorded as a crash.
  if (WIFSIGNALED(status) && !run.timed_out) run.signal = WTERMSIG(status);
  // A child that died before writing its counts leaves the text empty and both numbers at 0.
  if (plan.count) std::sscanf(count_text.c_str(), "%ld %ld", &run.allocations, &run.file_operations);
  return run;
}
