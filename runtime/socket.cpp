// The client socket: one process-wide connected descriptor, -1 for none
// (descriptor 0 is a real one when the server started the process with
// standard input closed). Connect and every send and
// receive have time-outs; sends never raise SIGPIPE.
#include "runtime/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/dates.h"
#include "runtime/output.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

// Keeps a single IPv4 TCP connection in g_socket_fd, which connecting sets and sending, receiving
// and closing share. A new descriptor is stored there only once its connect has succeeded, so a
// failed attempt leaves -1. Sending reports failure through its result, while opening and
// receiving append theirs to the variable named here. Received bytes go straight to the page
// output and are not returned.
constexpr char kErrorVar[] = "xb-socket-err";

// The connected descriptor; -1: no connection.
int g_socket_fd = -1;

// Parsing stops at the first non-digit, and text without a number gives 0. The mask wraps larger
// values: 65616 becomes 80.
uint16_t PortNumber(Span port) {
  std::string text(port);
  long long n = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<uint16_t>(n & 0xFFFF);
}

bool Resolve(Span host, in_addr* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name(host);
  // The AF_INET hint makes the sockaddr_in cast below valid; the list is freed only after the
  // address is copied out.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// A connect that gives up after the time-out; the socket is blocking again
// afterwards.
bool ConnectWithTimeout(int fd, const sockaddr_in& peer) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  if (rc != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    int waited;
    do {
      waited = poll(&p, 1, kSocketConnectTimeoutSeconds * 1000);
    } while (waited < 0 && errno == EINTR);
    // 0 means the time-out passed, a negative value that poll itself failed.
    if (waited <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connect also ends the poll, so SO_ERROR tells whether the connection was really
    // made.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  if (fcntl(fd, F_SETFL, flags) < 0) return false;
  timeval io{kSocketIoTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io);
  return true;
}

}  // namespace

bool ConnectHost(Span host, Span port) {
  CloseSocket();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  if (IsNone(host) || !Resolve(host, &peer.sin_addr)) return false;
  peer.sin_port = htons(PortNumber(IsNone(port) ? Span("") : port));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (!ConnectWithTimeout(fd, peer)) {
    close(fd);
    return false;
  }
  g_socket_fd = fd;
  return true;
}

bool OpenSocket(Span host, Span port) {
  if (ConnectHost(host, port)) return true;
  AppendVar(kErrorVar, "Socket open failure:", "\r\n");
  AppendVar(kErrorVar, IsNone(host) ? Span("") : host, " Host ");
  AppendVar(kErrorVar, IsNone(port) ? Span("") : port, " Port ");
  return false;
}

bool SendSocket(Span text) {
  // Tested before the descriptor, so an empty text succeeds even without a connection.
  if (IsNone(text) || text.empty()) return true;
  if (g_socket_fd < 0) return false;
  size_t sent = 0;
  // send may take only part: if 4 of 10 bytes go, the next call offers the remaining 6.
  while (sent < text.size()) {
    ssize_t n = send(g_socket_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// With retries 2 there are at most three receives, and one that times out counts as failing.
void RecvSocket(int retries) {
  if (g_socket_fd < 0) return;
  std::string buffer(kSocketReceiveSize + 4, '\0');
  for (int attempt = 0;; ++attempt) {
    ssize_t n = recv(g_socket_fd, buffer.data(), kSocketReceiveSize, 0);
    if (n > 0) {
      EmitSpan(Span(buffer.data(), static_cast<size_t>(n)));
      return;
    }
    // The peer's close is final; a failing receive is tried again.
    int err = n == 0 ? 0 : errno;
    // A close by the peer is noted as error 0.
    if (n == 0 || attempt >= retries) {
      AppendVar(kErrorVar, "Recv err:", "\r\n");
      AppendVar(kErrorVar, std::to_string(err), " ");
      return;
    }
    SleepMs(1);
  }
}

void CloseSocket() {
  if (g_socket_fd < 0) return;
  close(g_socket_fd);
  // Resetting to -1 makes a second close harmless; otherwise it could close an unrelated file that
  // had reused the number.
  g_socket_fd = -1;
}

void SocketCleanup() { CloseSocket(); }

int SocketDescriptor() { return g_socket_fd; }
