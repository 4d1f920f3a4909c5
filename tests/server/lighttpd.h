// A real web server for the tests: lighttpd with mod_cgi on a free loopback
// port, serving a site tree through a built program, and a small HTTP client
// that speaks to it over a socket. The server (and every CGI process it
// started) is stopped with the object, and dies with the test process if
// that is killed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

struct HttpReply {
  std::string error;
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpOptions {
  std::string body;          // sent as a form body with POST
  // Close the connection as soon as the whole body that Content-Length
  // announces has arrived, as a hasty client does, instead of waiting for
  // the server to close it.
  bool close_early = false;
  int timeout_ms = 20000;    // for each wait on the socket
};

HttpReply HttpRequest(int port, const std::string& method, const std::string& path,
                      const HttpOptions& options = {});

// Sends `request` exactly as given (request line, header lines, blank line
// and body, whatever they hold) and reads the reply until the server
// closes. With `drip_ms`, the bytes after the blank line go one at a time,
// that many milliseconds apart; with `half_close`, the client shuts its
// side once everything is sent. An empty reply (the server closed without
// one) gives the error "no reply".
HttpReply HttpSendRaw(int port, const std::string& request, int drip_ms = 0, bool half_close = false,
                      int timeout_ms = 20000);

// The lighttpd program, or empty when it is not installed.
std::string FindLighttpd();

class LighttpdServer {
 public:
  LighttpdServer() = default;
  ~LighttpdServer() { Stop(); }
  LighttpdServer(const LighttpdServer&) = delete;
  LighttpdServer& operator=(const LighttpdServer&) = delete;

  // Serves `root`/web as the document root and `root`/cgi-bin/ under
  // "/cgi-bin/", where "*.cgi" files run as CGI programs. Returns an error
  // text, or empty once the server accepts connections.
  // `extra_conf` is added to the configuration as it stands.
  std::string Start(const std::string& lighttpd, const std::string& root, const std::string& extra_conf = "");
  void Stop();
  int port() const { return port_; }

 private:
  bool TryStart(const std::string& lighttpd, const std::string& root, const std::string& extra_conf);
  pid_t pid_ = 0;
  int port_ = 0;
};
