// Page text through the markup runner and the statement evaluator: the input
// is a page of the fuzz site, served as a whole request. The process is
// confined first: file verbs reach only the scratch copy of the site, and
// commands, forks and sockets fail at once. The reply must be well formed
// whatever the page does.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::Init(argc, argv, {.site = true, .sandbox = true, .stop_long_pages = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The site's "init-restart" ends a chain of restarts after a few passes;
  // a page that defines its own would restart for ever, as it asks.
  if (std::string_view(reinterpret_cast<const char*>(data), size).find("init-restart") != std::string_view::npos)
    return 0;
  fuzz::RestoreSite();
  {
    std::ofstream page(fuzz::SiteRoot() + "/web/fuzz.vl", std::ios::binary | std::ios::trunc);
    page.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fuzz::Env env = {
      {"GATEWAY_INTERFACE", "CGI/1.1"}, {"SERVER_NAME", "fuzz.local"}, {"SERVER_PORT", "80"},
      {"SCRIPT_NAME", "/cgi-bin/vell.cgi"}, {"REQUEST_METHOD", "GET"},  {"PATH_INFO", "/fuzz.vl"},
      {"QUERY_STRING", "a=1&b=two+words&name=%3Cb%3E"},
  };
  std::string reply = fuzz::Serve(env, "");
  // A page may end with nothing sent: "x-exit1" and "x-exit2" end it so,
  // and so does a chain of restarts that the site's "init-restart" ended.
  if (reply.empty()) return 0;
  // "nohead" tells the engine that the page writes its own header, so any
  // reply is what the page asked for (it still must not crash or leak).
  if (std::string_view(reinterpret_cast<const char*>(data), size).find("nohead") != std::string_view::npos) return 0;
  fuzz::RequireWellFormedReply(reply, "GET");
  return 0;
}
