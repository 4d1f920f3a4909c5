// A scratch directory for tests that touch files, removed when the test ends,
// and small helpers to write and read whole files and to run a child process.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/vell-test-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `body` in a forked child and returns its exit status (-1 when it did
// not exit normally). The child's standard output goes to /dev/null.
inline int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
    int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child that reports a text: `start` runs in the child and returns what it
// reports; Wait() collects it.
struct Child {
  pid_t pid = -1;
  int fd = -1;
  explicit Child(const std::function<std::string()>& start) {
    int p[2];
    if (pipe(p) != 0) return;
    std::fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      close(p[0]);
      if (FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
      std::string report = start();
      ssize_t ignored = write(p[1], report.data(), report.size());
      (void)ignored;
      _exit(0);
    }
    close(p[1]);
    fd = p[0];
  }
  std::string Wait() {
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return report;
  }
};

// Whether another process could take the byte-0 lock of the file now.
inline bool LockIsFree(const std::string& path) {
  return RunInChild([&] {
           int fd = open(path.c_str(), O_RDWR);
           if (fd < 0) return 2;
           return lockf(fd, F_TLOCK, 1) == 0 ? 0 : 1;
         }) == 0;
}
