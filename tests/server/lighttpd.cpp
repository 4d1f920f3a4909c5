// The test web servers (lighttpd, Apache) and the HTTP client of the server
// tests.
#include "lighttpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "cgi_run.h"

namespace fs = std::filesystem;

namespace {

void Sleep(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A port that was free a moment ago (the kernel's pick for port 0).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Parses the status line and the header of `raw`; returns where the body
// starts, or npos while the header is incomplete.
size_t ParseHead(const std::string& raw, HttpReply* reply) {
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::string::npos;
  reply->headers.clear();
  reply->status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  size_t pos = raw.find("\r\n") + 2;
  while (pos < head_end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t v = line.find_first_not_of(' ', colon + 1);
      reply->headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    pos = eol + 2;
  }
  return head_end + 4;
}

// Reads what the server sends on `fd` until it closes the connection (or,
// with `close_early`, until the whole body that Content-Length announces
// has arrived), then closes `fd`. A wait that runs out sets the error.
std::string ReadReply(int fd, int timeout_ms, bool close_early, HttpReply* reply) {
  std::string raw;
  size_t body_at = std::string::npos;
  for (;;) {
    if (close_early && body_at == std::string::npos) body_at = ParseHead(raw, reply);
    if (close_early && body_at != std::string::npos) {
      auto length = reply->headers.find("content-length");
      if (length != reply->headers.end() &&
          raw.size() - body_at >= static_cast<size_t>(std::atoll(length->second.c_str())))
        break;
    }
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) {
      reply->error = "no complete reply within " + std::to_string(timeout_ms) + " ms";
      break;
    }
    char buf[65536];
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    raw.append(buf, static_cast<size_t>(got));
  }
  close(fd);
  return raw;
}

// Fills `reply` from the whole of `raw`: status, header and body, or the
// error that it is no HTTP reply.
void ParseReply(const std::string& raw, HttpReply* reply) {
  size_t body_at = ParseHead(raw, reply);
  if (raw.compare(0, 5, "HTTP/") != 0 || body_at == std::string::npos) {
    if (reply->error.empty()) reply->error = "not an HTTP reply: " + raw.substr(0, 200);
    return;
  }
  reply->body = raw.substr(body_at);
}

}  // namespace

HttpReply HttpRequest(int port, const std::string& method, const std::string& path, const HttpOptions& options) {
  HttpReply reply;
  int fd = Connect(port);
  if (fd < 0) {
    reply.error = "cannot connect to the server";
    return reply;
  }
  std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (method == "POST")
    req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(options.body.size()) + "\r\n";
  req += "\r\n" + options.body;
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    reply.error = "cannot send the request";
    return reply;
  }
  ParseReply(ReadReply(fd, options.timeout_ms, options.close_early, &reply), &reply);
  return reply;
}

HttpReply HttpSendRaw(int port, const std::string& request, int drip_ms, bool half_close, int timeout_ms) {
  HttpReply reply;
  int fd = Connect(port);
  if (fd < 0) {
    reply.error = "cannot connect to the server";
    return reply;
  }
  size_t head = request.find("\r\n\r\n");
  size_t slow_from = drip_ms > 0 && head != std::string::npos ? head + 4 : request.size();
  bool sent = send(fd, request.data(), slow_from, MSG_NOSIGNAL) == static_cast<ssize_t>(slow_from);
  for (size_t i = slow_from; sent && i < request.size(); ++i) {
    Sleep(drip_ms);
    sent = send(fd, request.data() + i, 1, MSG_NOSIGNAL) == 1;
  }
  if (half_close) shutdown(fd, SHUT_WR);
  std::string raw = ReadReply(fd, timeout_ms, false, &reply);
  if (raw.empty()) {
    if (reply.error.empty()) reply.error = "no reply";
    return reply;
  }
  ParseReply(raw, &reply);
  return reply;
}

std::string FindLighttpd() {
  for (const char* p : {"/usr/sbin/lighttpd", "/usr/local/sbin/lighttpd"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

std::string FindApache() {
  for (const char* p : {"/usr/sbin/apache2", "/usr/local/sbin/apache2"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

std::string WebServer::Start(const std::string& server, const std::string& root, const std::string& extra_conf) {
  for (int attempt = 0; attempt < 5; ++attempt)
    if (TryStart(server, root, extra_conf)) return "";
  return std::string(Name()) + " did not start: " + ReadFile(root + "/server.out").value_or("") +
         ReadFile(LogPath(root)).value_or("");
}

bool WebServer::TryStart(const std::string& server, const std::string& root, const std::string& extra_conf) {
  port_ = FreePort();
  std::vector<std::string> command = Configure(server, root, port_, extra_conf);
  if (command.empty()) return false;
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string out = root + "/server.out";
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    // What the server says before its own log is open (a bad configuration).
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;  // it could not start (port taken?)
    int fd = Connect(port_);
    if (fd >= 0) {
      close(fd);
      pid_ = pid;
      return true;
    }
    Sleep(10);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

void WebServer::Stop() {
  if (pid_ <= 0) return;
  // The whole group: the server and any CGI process it still runs.
  kill(-pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = 0;
      return;
    }
    Sleep(10);
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

std::vector<std::string> LighttpdServer::Configure(const std::string& server, const std::string& root, int port,
                                                   const std::string& extra_conf) {
  std::string conf = "server.document-root = \"" + root + "/web\"\n" + "server.bind = \"127.0.0.1\"\n" +
                     "server.port = " + std::to_string(port) + "\n" +
                     "server.modules = (\"mod_alias\", \"mod_cgi\")\n" + "alias.url = (\"/cgi-bin/\" => \"" +
                     root + "/cgi-bin/\")\n" + "cgi.assign = (\".cgi\" => \"\")\n" + "server.errorlog = \"" +
                     root + "/lighttpd.log\"\n" + extra_conf;
  std::string conf_path = root + "/lighttpd.conf";
  if (!WriteFile(conf_path, conf).empty()) return {};
  return {server, "-D", "-f", conf_path};
}

namespace {

const char kApacheModules[] = "/usr/lib/apache2/modules";

// True when a process of user `uid` and group `gid` may run `path` (every
// directory on the way searchable, the file executable).
bool UserMayRun(uid_t uid, gid_t gid, const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives the site tree to the server's user, so that its CGI processes can
// read the site and write its data; a program that the user could not run
// where it lies is copied into the tree.
bool HandTreeTo(const std::string& root, uid_t uid, gid_t gid) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(root + "/cgi-bin", ec)) {
    if (!e.is_symlink() || e.path().extension() != ".cgi") continue;
    fs::path target = fs::canonical(e.path(), ec);
    if (ec || UserMayRun(uid, gid, target.string())) continue;
    fs::remove(e.path(), ec);
    fs::copy_file(target, e.path(), ec);
    if (ec) return false;
  }
  if (lchown(root.c_str(), uid, gid) != 0) return false;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (lchown(it->path().c_str(), uid, gid) != 0) return false;
  return !ec;
}

}  // namespace

std::vector<std::string> ApacheServer::Configure(const std::string& server, const std::string& root, int port,
                                                 const std::string& extra_conf) {
  std::string run = root + "/apache";
  std::error_code ec;
  fs::create_directories(run, ec);
  if (ec || access((std::string(kApacheModules) + "/mod_cgi.so").c_str(), R_OK) != 0) return {};
  std::string conf = "ServerRoot \"" + run + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) +
                     "\nPidFile \"" + run + "/httpd.pid\"\nErrorLog \"" + run +
                     "/error.log\"\nLogLevel warn\nMutex file:" + run + " default\nDefaultRuntimeDir \"" + run +
                     "\"\n";
  for (const char* module : {"mpm_prefork", "authz_core", "alias", "cgi", "env"})
    conf += "LoadModule " + std::string(module) + "_module " + kApacheModules + "/mod_" + module + ".so\n";
  // Enough workers for the concurrent clients of the tests.
  conf += "StartServers 4\nMinSpareServers 2\nMaxSpareServers 16\nMaxRequestWorkers 64\n";
  if (geteuid() == 0) {
    struct passwd* user = getpwnam("www-data");
    if (!user || !HandTreeTo(root, user->pw_uid, user->pw_gid)) return {};
    conf += "User www-data\nGroup #" + std::to_string(user->pw_gid) + "\n";
  }
  conf += "DocumentRoot \"" + root + "/web\"\n<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n" +
          "<Directory \"" + root + "/web\">\n  Require all granted\n</Directory>\n" + "ScriptAlias /cgi-bin/ \"" +
          root + "/cgi-bin/\"\n<Directory \"" + root +
          "/cgi-bin\">\n  Options +ExecCGI +FollowSymLinks\n  Require all granted\n</Directory>\n";
  // A sanitizer build reads its options from the environment, which Apache
  // passes to CGI programs only when told.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (std::getenv(name)) conf += "PassEnv " + std::string(name) + "\n";
  conf += extra_conf;
  std::string conf_path = run + "/httpd.conf";
  if (!WriteFile(conf_path, conf).empty()) return {};
  return {server, "-f", conf_path, "-DFOREGROUND"};
}
