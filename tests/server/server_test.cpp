// The programs behind a real web server: lighttpd with mod_cgi on a free
// loopback port serves a copy of the request fixture site through the built
// program, and each case sends a real HTTP request over a socket. The
// server (and every CGI process it started) is stopped after each case, and
// dies with this test process if that is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "../e2e/cgi_run.h"

namespace fs = std::filesystem;

namespace {

struct HttpReply {
  std::string error;
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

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

HttpReply Request(int port, const std::string& method, const std::string& path, const std::string& body) {
  HttpReply reply;
  int fd = Connect(port);
  if (fd < 0) {
    reply.error = "cannot connect to the server";
    return reply;
  }
  std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (method == "POST")
    req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    reply.error = "cannot send the request";
    return reply;
  }
  std::string raw;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) {
      reply.error = "no complete reply within 20 s";
      break;
    }
    char buf[65536];
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    raw.append(buf, static_cast<size_t>(got));
  }
  close(fd);
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos) {
    if (reply.error.empty()) reply.error = "not an HTTP reply: " + raw.substr(0, 200);
    return reply;
  }
  reply.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  size_t pos = raw.find("\r\n") + 2;
  while (pos < head_end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t v = line.find_first_not_of(' ', colon + 1);
      reply.headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    pos = eol + 2;
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

std::string FindLighttpd() {
  for (const char* p : {"/usr/sbin/lighttpd", "/usr/local/sbin/lighttpd"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// What a case expects of the body.
enum class Body { kFile, kNone, kContains, kNoBody };

struct ServerCase {
  const char* name;
  const char* method;
  const char* path;  // below the script's URL
  int status;
  const char* content_type;
  Body body;
  const char* body_arg;  // kFile, kNone: the file, from web/; kContains: a text in the body; kNoBody: -
  const char* pending;   // what it waits for, or null
};

const ServerCase kCases[] = {
    {"server_runs_the_program", "GET", "/index.vl", 200, "text/html", Body::kContains, "", nullptr},
    {"gif_get", "GET", "/img/dot.gif", 200, "image/gif", Body::kFile, "img/dot.gif", nullptr},
    {"gif_head", "HEAD", "/img/dot.gif", 200, "image/gif", Body::kNone, "img/dot.gif", nullptr},
    {"text_get", "GET", "/global/notes", 200, "text/plain", Body::kFile, "../global/notes", nullptr},
    {"text_head", "HEAD", "/global/notes", 200, "text/plain", Body::kNone, "../global/notes", nullptr},
    {"gif_post_gets_no_body", "POST", "/img/dot.gif", 200, "image/gif", Body::kNone, "img/dot.gif", nullptr},
    {"page_get", "GET", "/index.vl", 200, "text/html", Body::kContains, "<h1>Request fixture</h1>", nullptr},
    // A download by sendfile.: exactly as many body bytes as its Content-Length says.
    {"download_get", "GET", "/output/download.vl", 200, "text/html", Body::kFile, "output/file.txt", nullptr},
    {"download_head", "HEAD", "/output/download.vl", 200, "text/html", Body::kNone, "output/file.txt", nullptr},
    // A page streamed by write and print, behind one header.
    {"stream_get", "GET", "/output/stream.vl", 200, "text/html", Body::kContains,
     "<p>first</p><p>second</p><p>third</p><p>last</p>", nullptr},
    {"stream_head", "HEAD", "/output/stream.vl", 200, "text/html", Body::kNoBody, "", nullptr},
};

class ServerTest : public testing::TestWithParam<std::tuple<const char*, ServerCase>> {
 protected:
  void SetUp() override {
    lighttpd_ = FindLighttpd();
    if (lighttpd_.empty()) GTEST_SKIP() << "lighttpd is not installed (scripts/setup installs it)";
    ASSERT_FALSE(tree_.root.empty());
    const std::string& root = tree_.root;
    ASSERT_EQ(CopyFixture(VELL_SITES_DIR "/request", root, root), "");
    std::string program = std::string(std::get<0>(GetParam())) == "vellcgi" ? VELL_PROGRAM_SQL
                                                                            : VELL_PROGRAM_NOSQL;
    std::error_code ec;
    fs::create_symlink(program, root + "/cgi-bin/vell.cgi", ec);
    ASSERT_FALSE(ec) << ec.message();
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) Start();
    ASSERT_GT(pid_, 0) << "lighttpd did not start: " << ReadFile(root + "/lighttpd.log").value_or("");
  }

  void TearDown() override {
    if (pid_ <= 0) return;
    // The whole group: the server and any CGI process it still runs.
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      Sleep(10);
    }
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

  void Start() {
    const std::string& root = tree_.root;
    port_ = FreePort();
    std::string conf = "server.document-root = \"" + root + "/web\"\n" +
                       "server.bind = \"127.0.0.1\"\n" + "server.port = " + std::to_string(port_) + "\n" +
                       "server.modules = (\"mod_alias\", \"mod_cgi\")\n" + "alias.url = (\"/cgi-bin/\" => \"" +
                       root + "/cgi-bin/\")\n" + "cgi.assign = (\".cgi\" => \"\")\n" +
                       "server.errorlog = \"" + root + "/lighttpd.log\"\n";
    std::string conf_path = root + "/lighttpd.conf";
    ASSERT_EQ(WriteFile(conf_path, conf), "");
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setpgid(0, 0);
      execl(lighttpd_.c_str(), "lighttpd", "-D", "-f", conf_path.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid, pid);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;  // it could not start (port taken?)
      int fd = Connect(port_);
      if (fd >= 0) {
        close(fd);
        pid_ = pid;
        return;
      }
      Sleep(10);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  TempTree tree_{"vell-server-"};
  std::string lighttpd_;
  pid_t pid_ = 0;
  int port_ = 0;
};

TEST_P(ServerTest, Replies) {
  const ServerCase& c = std::get<1>(GetParam());
  HttpReply r = Request(port_, c.method, std::string("/cgi-bin/vell.cgi") + c.path,
                        std::string(c.method) == "POST" ? "a=1" : "");
  std::vector<std::string> failures;
  if (!r.error.empty()) failures.push_back(r.error);
  if (r.status != c.status)
    failures.push_back("status " + std::to_string(r.status) + ", expected " + std::to_string(c.status));
  if (r.headers["content-type"] != c.content_type)
    failures.push_back("Content-Type '" + r.headers["content-type"] + "', expected '" + c.content_type + "'");
  if (c.body == Body::kNoBody) {
    if (!r.body.empty()) failures.push_back("a body of " + std::to_string(r.body.size()) + " bytes, expected none");
  } else if (c.body != Body::kContains) {
    std::string file = ReadFile(tree_.root + "/web/" + c.body_arg).value_or("(missing fixture)");
    if (r.headers["content-length"] != std::to_string(file.size()))
      failures.push_back("Content-Length '" + r.headers["content-length"] + "', expected " +
                         std::to_string(file.size()));
    if (c.body == Body::kFile && r.body != file) failures.push_back("the body is not the file's bytes");
    if (c.body == Body::kNone && !r.body.empty())
      failures.push_back("a body of " + std::to_string(r.body.size()) + " bytes, expected none");
  } else if (r.body.find(c.body_arg) == std::string::npos) {
    failures.push_back("the body lacks '" + std::string(c.body_arg) + "'");
  }
  if (c.pending) {
    if (failures.empty()) FAIL() << c.name << " passes now: remove its pending mark";
    GTEST_SKIP() << "pending, waits for " << c.pending << " (" << failures.front() << ")";
  }
  for (const std::string& f : failures) ADD_FAILURE() << c.name << ": " << f;
}

INSTANTIATE_TEST_SUITE_P(Lighttpd, ServerTest,
                         testing::Combine(testing::Values("vellcgi-nosql", "vellcgi"), testing::ValuesIn(kCases)),
                         [](const testing::TestParamInfo<ServerTest::ParamType>& info) {
                           std::string program = std::get<0>(info.param);
                           return std::string(std::get<1>(info.param).name) +
                                  (program == "vellcgi" ? "_sql" : "_nosql");
                         });

}  // namespace
