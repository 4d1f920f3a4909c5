// The client socket through its verbs, against real loopback TCP peers that
// the tests run: a request and its reply, a refused port and a name that
// cannot be looked up, a peer that closes at once, a large send received
// whole, and a second open that closes the first connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "runtime/socket.h"
#include "test_support.h"

namespace {

// A loopback peer: accepts `connections` connections one after another and
// hands each to the handler on a thread of its own.
class Peer {
 public:
  Peer(int connections, std::function<void(int)> handler) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_fd_, 4);
    thread_ = std::thread([this, connections, handler] {
      for (int i = 0; i < connections; ++i) {
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        handler(fd);
        close(fd);
      }
    });
  }
  ~Peer() {
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string Port() const { return std::to_string(port_); }
  int PortNumber() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string ReadSome(int fd) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

struct SocketRequest : TestRequest {
  ~SocketRequest() { SocketCleanup(); }
  std::string Out(const std::string& markup) {
    size_t before = Page().size();
    RunMarkup(KeepText(markup));
    return Page().substr(before);
  }
  std::string Var(const char* name) { return std::string(GetVar(name)); }
};

// A port that refuses: bound once, closed again.
std::string ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return std::to_string(ntohs(a.sin_port));
}

}  // namespace

TEST(Socket, ARequestGetsItsReply) {
  Peer peer(1, [](int fd) { WriteAll(fd, "pong:" + ReadSome(fd)); });
  SocketRequest req;
  EXPECT_EQ(req.Out("{OpenSocket: s 127.0.0.1 " + peer.Port() + "}"), "");
  EXPECT_EQ(req.ctx->condition, 1);
  EXPECT_EQ(req.Out("{SendSocket: s ping}"), "");
  EXPECT_EQ(req.ctx->condition, 1);
  EXPECT_EQ(req.Out("[{RecvSocket: s 2}]"), "[pong:ping]");
  EXPECT_EQ(req.Var("xb-socket-err"), "");
  // Descriptors of the socket are not inherited by the commands a page runs.
  ASSERT_GE(SocketDescriptor(), 0);
  EXPECT_TRUE(fcntl(SocketDescriptor(), F_GETFD) & FD_CLOEXEC);
  req.Out("{CloseSocket: s}");
  EXPECT_EQ(SocketDescriptor(), -1);
}

TEST(Socket, FailedOpensAreNotedLineByLine) {
  SocketRequest req;
  std::string refused = ClosedPort();
  std::string unknown(70, 'x');  // a label over 63 bytes: no resolver can look it up
  unknown += ".invalid";
  req.Out("{OpenSocket: s 127.0.0.1 " + refused + "}");
  EXPECT_EQ(req.ctx->condition, 0);
  req.Out("{OpenSocket: s " + unknown + " 80}");
  EXPECT_EQ(req.ctx->condition, 0);
  EXPECT_EQ(req.Var("xb-socket-err"), "Socket open failure: Host 127.0.0.1 Port " + refused +
                                          "\r\nSocket open failure: Host " + unknown + " Port 80");
  // Without a connection nothing is sent or received, and nothing is noted.
  req.Out("{SendSocket: s hello}");
  EXPECT_EQ(req.ctx->condition, 0);
  EXPECT_TRUE(SendSocket(""));  // an empty text counts as sent
  req.ctx->condition = 1;
  EXPECT_EQ(req.Out("[{RecvSocket: s 0}]"), "[]");
  EXPECT_EQ(req.ctx->condition, 1);
  EXPECT_EQ(req.Var("xb-socket-err").find("Recv"), std::string::npos);
}

TEST(Socket, APeerThatClosesAtOnce) {
  Peer peer(1, [](int) {});
  SocketRequest req;
  req.Out("{OpenSocket: s 127.0.0.1 " + peer.Port() + "}");
  ASSERT_EQ(req.ctx->condition, 1);
  // Its close is final: no retries, the note says 0.
  EXPECT_EQ(req.Out("[{RecvSocket: s 3}]"), "[]");
  EXPECT_EQ(req.Var("xb-socket-err"), "Recv err: 0");
  // Sending to it fails at last, and never raises SIGPIPE.
  std::string big(1 << 20, 'z');
  bool all_sent = true;
  for (int i = 0; i < 20 && all_sent; ++i) all_sent = SendSocket(big);
  EXPECT_FALSE(all_sent);
}

TEST(Socket, ALargeSendArrivesWhole) {
  std::atomic<size_t> received{0};
  Peer peer(1, [&](int fd) {
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      received += static_cast<size_t>(n);
      if (received >= 300000) break;
    }
    WriteAll(fd, std::to_string(received.load()));
  });
  SocketRequest req;
  SetVar("big", std::string(300000, 'b'));
  // The port is read as its low 16 bits.
  req.Out("{OpenSocket: s 127.0.0.1 " + std::to_string(peer.PortNumber() + 65536) + "}");
  ASSERT_EQ(req.ctx->condition, 1);
  req.Out("{SendSocket: s {&big}}");
  EXPECT_EQ(req.ctx->condition, 1);
  EXPECT_EQ(req.Out("{RecvSocket: s 0}"), "300000");
}

TEST(Socket, OpeningAgainClosesTheFirstConnection) {
  std::atomic<bool> first_closed{false};
  Peer peer(2, [&](int fd) {
    if (!first_closed) {
      char c;
      first_closed = read(fd, &c, 1) == 0;  // the first connection's end
    } else {
      WriteAll(fd, first_closed ? "first was closed" : "first still open");
    }
  });
  SocketRequest req;
  req.Out("{OpenSocket: a 127.0.0.1 " + peer.Port() + "}");
  req.Out("{OpenSocket: b 127.0.0.1 " + peer.Port() + "}");
  ASSERT_EQ(req.ctx->condition, 1);
  EXPECT_EQ(req.Out("{RecvSocket: b 0}"), "first was closed");
}

// A failing receive is tried again (the peer's reset, then its end);
// without retries the first failure is noted with its error number.
TEST(Socket, AFailingReceiveIsRetried) {
  auto reset = [](int fd) {
    ReadSome(fd);  // once the request came, the close sends a reset
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  };
  for (int retries : {0, 3}) {
    Peer peer(1, reset);
    SocketRequest req;
    req.Out("{OpenSocket: s 127.0.0.1 " + peer.Port() + "}");
    ASSERT_EQ(req.ctx->condition, 1);
    req.Out("{SendSocket: s request}");
    EXPECT_EQ(req.Out("[{RecvSocket: s " + std::to_string(retries) + "}]"), "[]");
    EXPECT_EQ(req.Var("xb-socket-err"), retries == 0 ? "Recv err: " + std::to_string(ECONNRESET) : "Recv err: 0");
  }
}

// A web server may start the program with standard input closed: the socket
// then gets descriptor 0 and still works.
TEST(Socket, DescriptorZeroIsAConnection) {
  Peer peer(1, [](int fd) { WriteAll(fd, "zero"); });
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    int code;
    {
      SocketRequest req;
      req.Out("{OpenSocket: s 127.0.0.1 " + peer.Port() + "}");
      code = SocketDescriptor() != 0 ? 1 : req.Out("{RecvSocket: s 0}") == "zero" ? 0 : 2;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
