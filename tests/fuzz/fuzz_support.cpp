// The shared part of the fuzz targets: the scratch site, requests served in
// this process, the sandbox, the per-input time limit and the reply check.
#include "fuzz_support.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "runtime/cgi_input.h"
#include "runtime/context.h"
#include "runtime/driver.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/page_finish.h"

extern "C" char** environ;

// The verb that ends the process at once ("x-exit2") would end the fuzzer:
// the targets are linked so that the engine's _exit comes here, where only
// the request ends, its files closed as a new process would find them.
extern "C" [[noreturn]] void __wrap__exit(int status) {
  ReleaseRequest();
  throw RequestExit{status};
}
// Resolves a code address once, which starts the sanitizer's symbolizer
// while starting a process is still allowed (weak: absent without one).
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out, size_t size) __attribute__((weak));

namespace fs = std::filesystem;

namespace fuzz {
namespace {

struct PristineEntry {
  bool dir = false;
  std::string bytes;
  fs::perms perms = fs::perms::none;
};

std::string g_scratch;                      // removed at exit
std::string g_root;                         // g_scratch + "/site"
std::map<std::string, PristineEntry> g_pristine;  // relative path -> entry
int g_stdin_fd = -1;
int g_stdout_fd = -1;
std::string g_start_dir;

// --- The per-input time limit ---

std::atomic<int64_t> g_input_started_ms{0};  // 0: no input running
std::atomic<bool> g_watchdog_stop{false};
pthread_t g_watchdog;
bool g_watchdog_running = false;
int64_t g_limit_ms = 10000;
bool g_stop_long_pages = false;
pthread_t g_main_thread;

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The engine arms and cancels alarms of its own (lock waits), which would
// cancel the fuzzer's timer, so a thread of ours watches the time instead:
// an input that runs past the limit is aborted in the main thread, which
// the fuzzer reports as a crash with its stack and saves the input.
void* Watchdog(void*) {
  while (!g_watchdog_stop.load()) {
    struct timespec ts = {0, 100 * 1000000L};
    nanosleep(&ts, nullptr);
    int64_t started = g_input_started_ms.load();
    if (started != 0 && g_stop_long_pages && NowMs() - started > g_limit_ms / 5) {
      // The interpreter's runners all stop while the return counter is set.
      if (RequestContext* c = g_ctx) c->return_count = 30000;
    }
    if (started != 0 && NowMs() - started > g_limit_ms) {
      std::fprintf(stderr, "==fuzz: an input ran longer than %lld ms: a hang\n", static_cast<long long>(g_limit_ms));
      g_input_started_ms.store(0);
      pthread_kill(g_main_thread, SIGABRT);
    }
  }
  return nullptr;
}

void StartWatchdog() {
  if (const char* s = std::getenv("VELL_FUZZ_INPUT_SECONDS")) g_limit_ms = std::atoll(s) * 1000;
  if (g_limit_ms <= 0) g_limit_ms = 10000;
  g_main_thread = pthread_self();
  g_watchdog_running = pthread_create(&g_watchdog, nullptr, Watchdog, nullptr) == 0;
  // Stopped before the leak check at exit, which wants every thread still.
  std::atexit([] {
    if (!g_watchdog_running) return;
    g_watchdog_stop.store(true);
    pthread_join(g_watchdog, nullptr);
  });
}

// --- The scratch site ---

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Absolute(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a.lexically_normal().string();
}

void RemoveScratch() {
  if (g_scratch.empty()) return;
  std::error_code ec;
  for (auto& [rel, e] : g_pristine)
    if (e.dir) fs::permissions(g_root + "/" + rel, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(g_scratch, ec);
}

void CopySite() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vell-fuzz-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  char* made = mkdtemp(buf.data());
  Require(made != nullptr, std::string("cannot make a scratch folder: ") + std::strerror(errno));
  g_scratch = Absolute(made);
  g_root = g_scratch + "/site";
  std::atexit(RemoveScratch);
  const fs::path from = VELL_FUZZ_SITE_DIR;
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), from).string();
    PristineEntry e;
    if (it->is_directory()) {
      e.dir = true;
      e.perms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    } else {
      // ".keep" files only hold empty folders in the source tree.
      if (it->path().filename() == ".keep") continue;
      e.bytes = WithSiteRoot(ReadAll(it->path()));
      e.perms = fs::perms::owner_read | fs::perms::owner_write;
    }
    g_pristine[rel] = std::move(e);
  }
  fs::create_directories(g_root);
  RestoreSite();
}

// --- The sandbox ---

#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

// Files may be changed, made or removed only beneath `writable`; nothing may
// be run. Reading stays allowed everywhere.
std::string ConfineFiles(const std::vector<std::string>& writable) {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return "Landlock is not available in this kernel";
  uint64_t changes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                     LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                     LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                     LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) changes |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) changes |= LANDLOCK_ACCESS_FS_TRUNCATE;
  struct landlock_ruleset_attr attr = {};
  attr.handled_access_fs = changes | LANDLOCK_ACCESS_FS_EXECUTE;
  int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return std::string("landlock_create_ruleset: ") + std::strerror(errno);
  auto allow = [&](const std::string& dir, uint64_t access) -> std::string {
    struct landlock_path_beneath_attr rule = {};
    rule.allowed_access = access;
    rule.parent_fd = open(dir.c_str(), O_PATH | O_CLOEXEC);
    if (rule.parent_fd < 0) return dir + ": " + std::strerror(errno);
    long rc = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    close(rule.parent_fd);
    return rc == 0 ? "" : dir + ": landlock_add_rule: " + std::strerror(errno);
  };
  // No fifos, sockets or devices even there: opening one could block.
  const uint64_t files_and_folders = changes & ~(LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                                                 LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK);
  for (const std::string& dir : writable)
    if (std::string e = allow(dir, files_and_folders); !e.empty()) return e;
  // /dev/null and the terminal stay writable.
  if (std::string e = allow("/dev", LANDLOCK_ACCESS_FS_WRITE_FILE); !e.empty()) return e;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("no_new_privs: ") + std::strerror(errno);
  if (syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
    return std::string("landlock_restrict_self: ") + std::strerror(errno);
  close(ruleset);
  return "";
}

// Starting programs, forking and opening sockets fail at once; threads (and
// the leak checker's helper, which shares the address space) still start.
// Sleeps return at once (a page may ask to sleep for a day; the engine's
// own waits between retries only get shorter). Standard input, output and
// error cannot be replaced or closed (the page verbs that send standard
// error elsewhere would take the fuzzer's reports with them). The watchdog
// thread started before and is not filtered.
std::string BlockProcessesAndSockets() {
#if defined(__x86_64__)
  constexpr uint32_t kDeny = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
  constexpr uint32_t kNoSys = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
  constexpr uint32_t kBusy = SECCOMP_RET_ERRNO | (EBUSY & SECCOMP_RET_DATA);
  constexpr uint32_t kDone = SECCOMP_RET_ERRNO | 0;  // returns 0 without doing anything
  std::vector<sock_filter> f;
  auto load_nr = [&] { f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr))); };
  auto load_arg = [&](int n) {
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(offsetof(struct seccomp_data, args) + 8 * n)));
  };
  auto ret = [&](uint32_t value) { f.push_back(BPF_STMT(BPF_RET | BPF_K, value)); };
  // The call `nr` returns `value`.
  auto refuse = [&](uint32_t nr, uint32_t value) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    ret(value);
  };
  // The call `nr` returns `value` when its argument `arg` is a descriptor 0 to 2.
  auto refuse_standard_fd = [&](uint32_t nr, int arg, uint32_t value) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 4));
    load_arg(arg);
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 2, 1, 0));
    ret(value);
    load_nr();
  };
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xC000003E /* AUDIT_ARCH_X86_64 */, 1, 0));
  ret(SECCOMP_RET_KILL_PROCESS);
  load_nr();
  refuse(__NR_nanosleep, kDone);
  refuse(__NR_clock_nanosleep, kDone);
  for (uint32_t nr : {__NR_execve, __NR_execveat, __NR_fork, __NR_vfork, __NR_socket, __NR_connect}) refuse(nr, kDeny);
  refuse(__NR_clone3, kNoSys);  // its flags cannot be read; the C library falls back to clone
  refuse_standard_fd(__NR_dup2, 1, kBusy);
  refuse_standard_fd(__NR_dup3, 1, kBusy);
  refuse_standard_fd(__NR_close, 0, kBusy);
  // clone: only with a shared address space and without vfork.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 5));
  load_arg(0);
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VFORK, 2, 0));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, 0, 1));
  ret(SECCOMP_RET_ALLOW);
  ret(kDeny);
  ret(SECCOMP_RET_ALLOW);
  struct sock_fprog prog = {static_cast<unsigned short>(f.size()), f.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("no_new_privs: ") + std::strerror(errno);
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) return std::string("seccomp: ") + std::strerror(errno);
  return "";
#else
  return "the process filter is only written for x86-64";
#endif
}

bool RunsOtherProcesses(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    for (const char* flag : {"-fork=", "-jobs=", "-workers=", "-merge=", "-minimize_crash=", "-set_cover_merge="})
      if (a.rfind(flag, 0) == 0 && a != std::string(flag) + "0") return true;
  }
  return false;
}

void Sandbox(int* argc, char*** argv) {
  // A parent that only runs fuzzing processes runs no input itself; each
  // of its children confines itself.
  if (RunsOtherProcesses(*argc, *argv)) return;
  std::vector<std::string> writable = {g_scratch};
  // The fuzzer writes new inputs into its corpus folders and what it finds
  // next to its artifact prefix; that prefix is made absolute, since the
  // requests change the working directory.
  static std::vector<std::string> args;
  bool has_prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string a = (*argv)[i];
    if (i > 0 && a.rfind("-artifact_prefix=", 0) == 0) {
      std::string prefix = a.substr(17);
      bool folder = !prefix.empty() && prefix.back() == '/';
      std::string abs = Absolute(prefix.empty() ? "." : prefix) + (folder || prefix.empty() ? "/" : "");
      a = "-artifact_prefix=" + abs;
      writable.push_back(folder || prefix.empty() ? abs : fs::path(abs).parent_path().string());
      has_prefix = true;
    } else if (i > 0 && a.rfind("-exact_artifact_path=", 0) == 0) {
      std::string abs = Absolute(a.substr(21));
      a = "-exact_artifact_path=" + abs;
      writable.push_back(fs::path(abs).parent_path().string());
    } else if (i > 0 && !a.empty() && a[0] != '-' && fs::is_directory(a)) {
      writable.push_back(Absolute(a));
    }
    args.push_back(a);
  }
  if (std::getenv("VELL_FUZZ_REPLAY")) {
    writable.resize(1);
  } else if (!has_prefix) {
    args.push_back("-artifact_prefix=" + g_start_dir + "/");
    writable.push_back(g_start_dir);
  }
  static std::vector<char*> ptrs;
  for (std::string& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = ptrs.data();

  if (__sanitizer_symbolize_pc) {
    char out[256];
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&Sandbox), "%p %F %L", out, sizeof out);
  }
  std::string why = ConfineFiles(writable);
  if (!why.empty()) {
    // Without the confinement a page's file verbs could reach any file.
    std::fprintf(stderr, "fuzz: SKIPPED: file verbs cannot be confined to the scratch folder (%s)\n", why.c_str());
    std::exit(75);
  }
  why = BlockProcessesAndSockets();
  if (!why.empty()) {
    std::fprintf(stderr, "fuzz: SKIPPED: commands and sockets cannot be blocked (%s)\n", why.c_str());
    std::exit(75);
  }
}

}  // namespace

void Require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "==fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void RequireWellFormedReply(std::string_view reply, std::string_view method) {
  std::string wrong = CheckCgiReply(reply, method);
  Require(wrong.empty(), "a malformed reply (" + wrong + "):\n" + std::string(reply.substr(0, 2000)));
}

void Init(int* argc, char*** argv, const Setup& setup) {
  g_start_dir = fs::current_path().string();
  g_stop_long_pages = setup.stop_long_pages;
  StartWatchdog();
  // Passing failures of an open are retried only a few times (a file the
  // sandbox forbids would otherwise be retried for 20 seconds).
  g_open_attempts = 3;
  // The error pages of requests that end go nowhere (the site targets
  // read standard output through a file of their own, below).
  if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    std::fflush(stdout);
    dup2(null, 1);
    close(null);
  }
  if (setup.site) {
    CopySite();
    // Standard input and output are files of our own, read and reset per request.
    g_stdin_fd = static_cast<int>(syscall(SYS_memfd_create, "stdin", 0));
    g_stdout_fd = static_cast<int>(syscall(SYS_memfd_create, "stdout", 0));
    Require(g_stdin_fd >= 0 && g_stdout_fd >= 0, "memfd_create failed");
    fcntl(g_stdout_fd, F_SETFL, O_APPEND);
    std::fflush(stdout);
    dup2(g_stdin_fd, 0);
    dup2(g_stdout_fd, 1);
  }
  if (setup.sandbox) Sandbox(argc, argv);
}

const std::string& SiteRoot() { return g_root; }

std::string WithSiteRoot(std::string text) {
  for (size_t at = 0; (at = text.find("@ROOT@", at)) != std::string::npos; at += g_root.size())
    text.replace(at, 6, g_root);
  return text;
}

void RestoreSite() {
  std::error_code ec;
  // Folders an input made unreadable are opened up first.
  for (auto& [rel, e] : g_pristine)
    if (e.dir) fs::permissions(g_root + "/" + rel, e.perms, ec);
  fs::permissions(g_root, fs::perms::owner_all, ec);
  std::vector<fs::path> extra;
  for (auto it = fs::recursive_directory_iterator(g_root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = it->path().string().substr(g_root.size() + 1);
    auto p = g_pristine.find(rel);
    bool is_dir = it->is_directory(ec) && !it->is_symlink(ec);
    if (p == g_pristine.end() || p->second.dir != is_dir || it->is_symlink(ec)) {
      extra.push_back(it->path());
      if (is_dir) it.disable_recursion_pending();
    }
  }
  for (const fs::path& p : extra) {
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    fs::remove_all(p, ec);
  }
  for (auto& [rel, e] : g_pristine) {
    fs::path p = g_root + "/" + rel;
    if (e.dir) {
      fs::create_directories(p, ec);
      fs::permissions(p, e.perms, ec);
      continue;
    }
    struct stat st;
    bool same = stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == e.bytes.size() &&
                (st.st_mode & 0777) == static_cast<mode_t>(e.perms) && ReadAll(p) == e.bytes;
    if (!same) {
      fs::remove_all(p, ec);
      WriteAll(p, e.bytes);
      fs::permissions(p, e.perms, ec);
    }
  }
}

std::string Serve(const Env& env, std::string_view body, const std::string& program) {
  clearenv();
  setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  for (const auto& [name, value] : env)
    if (!name.empty() && name.find('=') == std::string::npos) setenv(name.c_str(), value.c_str(), 1);

  // Standard input: the body, from its start.
  Require(ftruncate(g_stdin_fd, 0) == 0, "stdin truncate");
  size_t done = 0;
  while (done < body.size()) {
    ssize_t w = pwrite(g_stdin_fd, body.data() + done, body.size() - done, static_cast<off_t>(done));
    Require(w > 0, "stdin write");
    done += static_cast<size_t>(w);
  }
  std::clearerr(stdin);
  std::fseek(stdin, 0, SEEK_SET);
  ForgetStandardInputRead();
  // Standard output: empty.
  std::fflush(stdout);
  Require(ftruncate(g_stdout_fd, 0) == 0, "stdout truncate");

  std::string dir = g_root + "/cgi-bin";
  Require(chdir(dir.c_str()) == 0, "chdir to the site's cgi-bin");
  std::string argv0 = dir + "/" + program;
  char* argv[] = {argv0.data(), nullptr};
  g_input_started_ms.store(NowMs());
  ServeRequests(1, argv, environ);
  g_input_started_ms.store(0);
  std::fflush(stdout);
  ReleaseTerminationSignals();
  DropKeptTexts();
  alarm(0);
  // The fuzzer resolves its own relative paths from where it started.
  Require(chdir(g_start_dir.c_str()) == 0, "chdir back");

  std::string out;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(g_stdout_fd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch != '\\' || i + 1 >= text.size()) {
      out += ch;
      continue;
    }
    char e = text[++i];
    if (e == 'n') out += '\n';
    else if (e == 'r') out += '\r';
    else if (e == 't') out += '\t';
    else if (e == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

}  // namespace fuzz
