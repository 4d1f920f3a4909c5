// Helpers for tests of the request set-up and CGI input: a scoped CGI
// environment, a temporary directory tree, and running a body in a forked
// child (for standard input, which a process reads only once).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sets environment variables for the life of the object (none = unset) and
// restores the earlier values afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) Set(name, value);
  }
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The CGI variables a request reads, all unset: tests start from here.
inline const char* const kCgiVars[] = {
    "PATH_INFO",    "REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH",
    "SERVER_NAME",  "SCRIPT_NAME",    "PATH_TRANSLATED", "SERVER_URL", "SERVER_PORT",
    "REMOTE_HOST",  "VELL_INSTALL",   "SCRIPT_FILENAME",
};
inline void ClearCgiEnv(ScopedEnv& env) {
  for (const char* name : kCgiVars) env.Set(name, nullptr);
}

// A temporary directory, removed with everything in it; the working
// directory is moved into it while the object lives.
class TempTree {
 public:
  TempTree() {
    char templ[] = "/tmp/vell-setup-XXXXXX";
    root_ = mkdtemp(templ);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  ~TempTree() {
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& text) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

 private:
  std::string root_;
  std::filesystem::path old_cwd_;
};

// Runs `body` in a forked child with standard input read from `input`, and
// returns what the body returned (the child's own report), or "exit N" when
// the child ended otherwise.
inline std::string RunInChild(const std::string& input, const std::function<std::string()>& body) {
  std::fflush(stdout);
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    dup2(fileno(in), 0);
    std::clearerr(stdin);
    std::string report = body();
    ssize_t ignored = write(out[1], report.data(), report.size());
    (void)ignored;
    close(out[1]);
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(status);
  return report;
}
