// Real web servers for the tests: lighttpd with mod_cgi, or Apache httpd
// with mod_cgi, on a free loopback port, serving a site tree through a built
// program, and a small HTTP client that speaks to them over a socket. A
// server (and every CGI process it started) is stopped with its object, and
// dies with the test process if that is killed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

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

// The lighttpd and apache2 programs, or empty when not installed.
std::string FindLighttpd();
std::string FindApache();

// A web server run as a child process in the foreground, with its
// configuration, logs and run files in the site tree.
class WebServer {
 public:
  WebServer() = default;
  virtual ~WebServer() { Stop(); }
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Serves `root`/web as the document root and `root`/cgi-bin/ under
  // "/cgi-bin/", where "*.cgi" files run as CGI programs. Returns an error
  // text, or empty once the server accepts connections.
  // `extra_conf`, in the server's own syntax, is added to the configuration.
  std::string Start(const std::string& server, const std::string& root, const std::string& extra_conf = "");
  void Stop();
  int port() const { return port_; }

 protected:
  // Writes the configuration for `root` and `port`; returns the command
  // that runs the server in the foreground, or empty when that failed.
  virtual std::vector<std::string> Configure(const std::string& server, const std::string& root, int port,
                                             const std::string& extra_conf) = 0;
  virtual std::string LogPath(const std::string& root) const = 0;
  virtual const char* Name() const = 0;

 private:
  bool TryStart(const std::string& server, const std::string& root, const std::string& extra_conf);
  pid_t pid_ = 0;
  int port_ = 0;
};

class LighttpdServer : public WebServer {
 protected:
  std::vector<std::string> Configure(const std::string& server, const std::string& root, int port,
                                     const std::string& extra_conf) override;
  std::string LogPath(const std::string& root) const override { return root + "/lighttpd.log"; }
  const char* Name() const override { return "lighttpd"; }
};

// Apache with the prefork MPM and mod_cgi, its modules loaded from the
// system's module folder. Started as root it serves as the unprivileged
// user "www-data" and hands the site tree to that user.
class ApacheServer : public WebServer {
 protected:
  std::vector<std::string> Configure(const std::string& server, const std::string& root, int port,
                                     const std::string& extra_conf) override;
  std::string LogPath(const std::string& root) const override { return root + "/apache/error.log"; }
  const char* Name() const override { return "apache"; }
};
