// Directories and child processes. A command runs as "/bin/sh -c LINE sh
// ARGS..." in a process that shares the parent's memory until its exec (the
// parent is never copied, so the cost of a start does not grow with the
// request's memory). The child gets the
// current environment, the default disposition of every signal and an
// empty signal mask, its standard streams as the caller chose, and no other
// descriptor of the engine. A waited child has a process group of its own
// and a time limit; children that are not waited for are collected later.
#include "runtime/commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "runtime/files.h"
#include "runtime/output.h"

extern char** environ;

namespace {

// Children started without a wait (and the fork child), collected later.
// Process-wide: a child outlives the request that started it.
std::vector<pid_t> g_unwaited;

constexpr size_t kReadBlock = 10000;
constexpr int kKillGraceMs = 2000;

// A descriptor closed on every path out of its scope, the unwinding of an
// error exit included.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f = -1) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// A waited child that an error exit interrupts is ended and reaped, so it
// neither outlives the failed request nor stays a zombie.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
};

// A point in time by the monotonic clock, or none (no limit).
struct Deadline {
  bool unlimited = true;
  struct timespec at = {0, 0};

  static Deadline After(int ms) {
    Deadline d;
    if (ms <= 0) return d;
    d.unlimited = false;
    clock_gettime(CLOCK_MONOTONIC, &d.at);
    d.at.tv_sec += ms / 1000;
    d.at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (d.at.tv_nsec >= 1000000000L) {
      d.at.tv_sec += 1;
      d.at.tv_nsec -= 1000000000L;
    }
    return d;
  }
  // Milliseconds left: -1 without a limit, 0 once it has passed.
  int MsLeft() const {
    if (unlimited) return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (static_cast<long long>(at.tv_sec) - now.tv_sec) * 1000 + (at.tv_nsec - now.tv_nsec) / 1000000;
    if (ms <= 0) return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
};

// Keeps a new descriptor away from 0, 1 and 2 (which may be closed in the
// engine), so that the child's dup2 onto them always clears close-on-exec.
int AboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

bool MakePipe(OwnedFd* read_end, OwnedFd* write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end->fd = AboveStdio(fds[0]);
  write_end->fd = AboveStdio(fds[1]);
  return read_end->fd >= 0 && write_end->fd >= 0;
}

// Statuses are collected by waitpid: a SIGCHLD that the web server left
// ignored would make the system reap the children itself.
void DefaultChildSignal() {
  struct sigaction current;
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
  if (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT)) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
  }
}

enum class Start { kStarted, kNoProcess };

// What the new process needs while it still shares the parent's memory.
struct ChildStart {
  char* const* argv;
  int in_fd;
  int out_fd;
  bool own_group;
};

// The first steps of a child, run while it shares the parent's memory (the
// parent waits until the exec): system calls only, nothing that touches the
// parent's state. The signal dispositions go to their defaults one by one
// through the system call itself, so that none stays ignored, and the mask
// is emptied just before the exec. A shell that cannot start ends the child
// with status 127.
__attribute__((no_sanitize("address", "undefined"))) int ChildMain(void* arg) {
  const ChildStart* s = static_cast<const ChildStart*>(arg);
  const unsigned long zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // SIG_DFL without flags; an empty mask
  for (long sig = 1; sig <= 64; ++sig) syscall(SYS_rt_sigaction, sig, zero, nullptr, sizeof(unsigned long));
  if (s->own_group) syscall(SYS_setpgid, 0, 0);
  if (s->in_fd >= 0) syscall(SYS_dup3, s->in_fd, 0, 0);
  if (s->out_fd >= 0) syscall(SYS_dup3, s->out_fd, 1, 0);
  // Every descriptor from 3 up goes, whatever its close-on-exec flag says.
  syscall(SYS_close_range, 3U, ~0U, 0U);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, zero, nullptr, sizeof(unsigned long));
  syscall(SYS_execve, "/bin/sh", s->argv, environ);
  syscall(SYS_exit_group, 127);
  return 127;
}

// The stack the child runs on until its exec; one per process.
char* ChildStackTop() {
  constexpr size_t kSize = 64 * 1024;
  static char* top = nullptr;
  if (!top) {
    void* base = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    top = static_cast<char*>(base) + kSize;
  }
  return top;
}

// Starts the shell as a new process that shares the parent's memory until
// its exec (the parent is never copied). `in_fd` and `out_fd` (when not -1)
// become the child's standard input and output.
Start StartShell(const ShellCommand& command, int in_fd, int out_fd, bool own_group, pid_t* pid) {
  // Nothing buffered may come out twice or after the child's own output.
  std::fflush(nullptr);
  DefaultChildSignal();

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 5);
  argv.push_back(const_cast<char*>("sh"));
  argv.push_back(const_cast<char*>("-c"));
  argv.push_back(const_cast<char*>(command.line.c_str()));
  argv.push_back(const_cast<char*>("sh"));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ChildStart start = {argv.data(), in_fd, out_fd, own_group};

  char* stack = ChildStackTop();
  if (!stack) return Start::kNoProcess;
  // No handler of the parent may run in the child while they share memory.
  const unsigned long all[1] = {~0UL};
  unsigned long saved[1] = {0};
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, all, saved, sizeof(unsigned long));
  pid_t child = clone(ChildMain, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, saved, nullptr, sizeof(unsigned long));
  if (child < 0) return Start::kNoProcess;
  *pid = child;
  return Start::kStarted;
}

// Waits for the child until the deadline. True with its status when it
// ended; false when the deadline passed first (or the wait failed: then
// *status is -1 and the child is not ours to wait for).
bool WaitUntil(pid_t pid, const Deadline& deadline, int* status) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int step_ms = 1;
  bool ended = false;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      *status = st;
      ended = true;
      break;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      *status = -1;
      ended = true;
      break;
    }
    int left = deadline.MsLeft();
    if (left == 0) break;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, left);
    } else {
      // Without process descriptors: short sleeps that grow to 20 ms.
      int ms = left < 0 || left > step_ms ? step_ms : left;
      struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
      if (step_ms < 20) step_ms *= 2;
    }
  }
  if (pidfd >= 0) close(pidfd);
  return ended;
}

// Ends a waited child that ran over its time: SIGTERM to its group, SIGKILL
// to the group 2 seconds later (and to whatever of the group is left), and
// the child reaped. Returns its status.
int EndChild(pid_t pid) {
  kill(-pid, SIGTERM);
  int status = -1;
  bool ended = WaitUntil(pid, Deadline::After(kKillGraceMs), &status);
  kill(-pid, SIGKILL);
  if (!ended) {
    int st = 0;
    pid_t r;
    while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    status = r == pid ? st : -1;
  }
  return status;
}

// The status of a waited child: it ends by itself before the deadline, or
// it is ended.
int FinishChild(pid_t pid, const Deadline& deadline, bool cut) {
  int status = -1;
  if (!cut && WaitUntil(pid, deadline, &status)) return status;
  return EndChild(pid);
}

// Writes all of `input` to the pipe within the deadline. A reader that
// went away (EPIPE) ends the input quietly. False only when the deadline
// passed first.
bool WriteInput(int fd, Span input, const Deadline& deadline) {
  if (input.empty()) return true;
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  // A pipe is written with SIGPIPE ignored, so a child that stops reading
  // never ends the request.
  struct sigaction ignore = {}, saved;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved);
  bool in_time = true;
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = write(fd, input.data() + done, input.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      int left = deadline.MsLeft();
      if (left == 0) {
        in_time = false;
        break;
      }
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, left) == 0 && deadline.MsLeft() == 0) {
        in_time = false;
        break;
      }
      continue;
    }
    break;  // EPIPE or another failure: the input ends here
  }
  sigaction(SIGPIPE, &saved, nullptr);
  return in_time;
}

Deadline CommandDeadline() { return Deadline::After(CommandTimeoutSeconds() * 1000); }

}  // namespace

bool MakeDir(const char* path, mode_t mode) {
  if (!path || !*path) return false;
  mode_t saved = umask(0);
  int rc = mkdir(path, mode);
  umask(saved);
  return rc == 0;
}

int CommandTimeoutSeconds() {
  const char* text = std::getenv("VELL_COMMAND_TIMEOUT");
  if (!text || !*text) return 300;
  long long n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 300;
    if (n < 1000000000) n = n * 10 + (*p - '0');
  }
  // The limit is kept where milliseconds still fit an int.
  return n > 2000000 ? 2000000 : static_cast<int>(n);
}

void CollectChildren() {
  size_t kept = 0;
  for (pid_t pid : g_unwaited) {
    pid_t r;
    while ((r = waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
    }
    // Still running: kept. Ended, or not ours any more: dropped.
    if (r == 0) g_unwaited[kept++] = pid;
  }
  g_unwaited.resize(kept);
}

CommandRun RunCommandReading(const ShellCommand& command) {
  CommandRun run;
  CollectChildren();
  OwnedFd from_child, child_out;
  if (!MakePipe(&from_child, &child_out)) return run;
  pid_t pid = -1;
  Start s = StartShell(command, -1, child_out.fd, true, &pid);
  child_out.Close();
  if (s == Start::kNoProcess) return run;
  run.started = true;
  ChildGuard guard{pid};
  Deadline deadline = CommandDeadline();
  char block[kReadBlock + 4];
  bool cut = false;
  for (;;) {
    int left = deadline.MsLeft();
    if (left == 0) {
      cut = true;
      break;
    }
    struct pollfd p = {from_child.fd, POLLIN, 0};
    int ready = poll(&p, 1, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;  // the deadline is checked above
    ssize_t got = read(from_child.fd, block, kReadBlock);
    if (got > 0) {
      EmitBytes(block, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // end of the output (or a read error)
  }
  from_child.Close();
  run.status = FinishChild(pid, deadline, cut);
  guard.pid = -1;
  return run;
}

CommandRun RunCommandWriting(const ShellCommand& command, Span input, bool wait) {
  CommandRun run;
  CollectChildren();
  OwnedFd child_in, to_child;
  if (!MakePipe(&child_in, &to_child)) return run;
  pid_t pid = -1;
  Start s = StartShell(command, child_in.fd, -1, wait, &pid);
  child_in.Close();
  if (s == Start::kNoProcess) return run;
  run.started = true;
  Deadline deadline = CommandDeadline();
  if (!wait) {
    // Collected later; a write that runs out of time only ends the input.
    g_unwaited.push_back(pid);
    WriteInput(to_child.fd, input, deadline);
    return run;
  }
  ChildGuard guard{pid};
  bool in_time = WriteInput(to_child.fd, input, deadline);
  to_child.Close();
  run.status = FinishChild(pid, deadline, !in_time);
  guard.pid = -1;
  return run;
}

int Spawn(const ShellCommand& command, Span mode) {
  CollectChildren();
  const bool wait = !IsNone(mode) && mode.find('w') != Span::npos;
  pid_t pid = -1;
  Start s = StartShell(command, -1, -1, wait, &pid);
  if (s == Start::kNoProcess) return -1;
  if (!wait) {
    g_unwaited.push_back(pid);
    return static_cast<int>(pid);
  }
  ChildGuard guard{pid};
  int status = FinishChild(pid, CommandDeadline(), false);
  guard.pid = -1;
  return status == -1 ? -1 : 0;
}

pid_t ForkRequest() {
  std::fflush(nullptr);
  DefaultChildSignal();
  pid_t pid = fork();
  if (pid == 0) {
    // The parent's children are not this process's to collect.
    g_unwaited.clear();
    ForgetLocksAfterFork();
  } else if (pid > 0) {
    g_unwaited.push_back(pid);
  }
  return pid;
}
