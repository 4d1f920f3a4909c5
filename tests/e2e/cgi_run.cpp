// Temporary site trees and the CGI process runner (fork, exec, pipes, a
// deadline, and the whole process group killed when it runs over).
#include "cgi_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "case_file.h"

namespace fs = std::filesystem;

// mkdtemp overwrites the six X characters in place, so it needs a writable, zero-terminated copy.
// If it fails, root stays empty, which callers can test and the destructor takes as nothing to
// remove.
TempTree::TempTree(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data())) root = buf.data();
}

TempTree::~TempTree() {
  if (root.empty() || keep) return;
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root, ec);
}

// No value means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string WriteFile(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  // A failure here isn't reported by itself: opening the file below then fails and gives the error
  // text.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot write " + path;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? "" : "cannot write " + path;
}

std::string CopyFixture(const std::string& from, const std::string& to, const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return "no fixture site " + from;
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The path below the fixture is rebuilt under the target. Directories are made as they are
    // met, so empty ones are copied too.
    fs::path rel = fs::relative(it->path(), from, ec);
    fs::path dest = fs::path(to) / rel;
    if (it->is_directory()) {
      fs::create_directories(dest, ec);
      continue;
    }
    std::optional<std::string> bytes = ReadFile(it->path().string());
    if (!bytes) return "cannot read " + it->path().string();
    // The marker is replaced in contents only, not in file names.
    std::string err = WriteFile(dest.string(), SubstituteRoot(*bytes, root));
    if (!err.empty()) return err;
    // A newly written file has default permissions; copying the mode keeps fixture scripts
    // executable and read-only files read-only.
    fs::permissions(dest, fs::status(it->path()).permissions(), ec);
  }
  return ec ? "cannot copy " + from + ": " + ec.message() : "";
}

namespace {

// Seconds on the monotonic clock, so setting the system time can't shorten or stretch a deadline.
// Only differences between two calls mean something.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::string& argv0, const std::string& cwd,
                     const std::vector<std::string>& env, const std::string& stdin_text,
                     int timeout_seconds) {
  RunResult r;
  std::vector<std::string> full_env = env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) full_env.push_back(std::string(name) + "=" + v);
  // These pointers reach into full_env, which must not change from here until execve. Everything
  // is built before the fork, since allocating in the child could hang on a lock that another
  // thread held at that moment.
  std::vector<char*> envp;
  for (std::string& e : full_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = argv0;
  char* argv[] = {arg0.data(), nullptr};

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec is set as the pipes are made, so a program started by another thread can't
  // inherit their ends and hold off the end of file. The dup2 copies on 0, 1 and 2 don't carry the
  // flag.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    r.error = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  pid_t pid = fork();
  if (pid < 0) {
    r.error = std::string("fork: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever runs first, and the later kill
    // of -pid reaches it.
    setpgid(0, 0);
    // An ignored signal stays ignored across exec, and this function ignores SIGPIPE in the
    // parent, so later children would inherit that.
    signal(SIGPIPE, SIG_DFL);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Happens before execve, so a relative program path is resolved from cwd. The failure text
    // goes through the stderr pipe and ends up in r.err.
    if (chdir(cwd.c_str()) != 0) {
      dprintf(2, "cannot enter %s: %s\n", cwd.c_str(), std::strerror(errno));
      _exit(126);
    }
    execve(program.c_str(), argv, envp.data());
    dprintf(2, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    // _exit skips the parent's exit handlers and buffered output, which the forked child also
    // holds.
    _exit(127);
  }
  setpgid(pid, pid);
  // While the parent held these write ends, its reads would never see the end of the output.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  int in_fd = in_pipe[1];
  // A blocking write of a large input could stall while the program itself waits for its output to
  // be read, leaving both stuck.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  double deadline = Now() + timeout_seconds;
  signal(SIGPIPE, SIG_IGN);

  // Runs until both output pipes close. Unsent input doesn't keep it going, as a program may
  // finish without reading it all.
  while (out_fd >= 0 || err_fd >= 0) {
    double left = deadline - Now();
    if (left <= 0) {
      r.timed_out = true;
      break;
    }
    struct pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    // Adding 1 rounds up: with 0.4 ms left the wait is 1 ms, not a busy loop of zero waits.
    int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    for (int k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      int fd = fds[k].fd;
      if (fd == in_fd) {
        ssize_t w = write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // With SIGPIPE ignored, a closed reader shows up as a write error. Counting the input as
        // fully written closes the pipe just below.
        if (w < 0 && errno != EAGAIN) written = stdin_text.size();  // the program stopped reading
        if (written >= stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        (fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);

  // Output is closed; wait for the exit, within what is left of the time.
  // The exit is seen without reaping, so the process group still exists
  // (and cannot be another's) when whatever the program left running is
  // killed with it.
  for (;;) {
    siginfo_t info;
    // With WNOHANG, waitid also returns 0 when nothing has exited yet; the zeroed field tells the
    // two apart.
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    if (r.timed_out || Now() > deadline) {
      r.timed_out = true;
      break;
    }
    struct timespec ts = {0, 2000000};
    nanosleep(&ts, nullptr);
  }
  // Sent after a normal exit too, to end leftover children. A program that has already exited
  // keeps its own status, which waitpid then collects.
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

bool HasSanitizerReport(const std::string& err) {
  return err.find("ERROR: AddressSanitizer") != std::string::npos ||
         err.find("ERROR: LeakSanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos;
}
