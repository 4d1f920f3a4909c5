// The map file reader: the input is the site's map file (key lines,
// comments, "$NAME" environment lines evaluated as markup, "usefile"
// chains), read by a whole request for a page of the fuzz site; "@ROOT@"
// stands for the site's folder. The reply must be well formed.
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::Init(argc, argv, {.site = true, .sandbox = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RestoreSite();
  {
    // "@ROOT@" stands for the scratch site's folder, as in the fixture maps.
    std::ofstream map(fuzz::SiteRoot() + "/cgi-bin/vell.cgi.map", std::ios::binary | std::ios::trunc);
    map << fuzz::WithSiteRoot(std::string(reinterpret_cast<const char*>(data), size));
  }
  fuzz::Env env = {
      {"GATEWAY_INTERFACE", "CGI/1.1"}, {"SERVER_NAME", "fuzz.local"}, {"SERVER_PORT", "80"},
      {"SCRIPT_NAME", "/cgi-bin/vell.cgi"}, {"REQUEST_METHOD", "GET"},  {"PATH_INFO", "/index.vl"},
      {"PATH_TRANSLATED", fuzz::SiteRoot() + "/web/index.vl"}, {"QUERY_STRING", "a=A1"},
  };
  std::string reply = fuzz::Serve(env, "");
  // A "$" line may run a verb that ends the request with nothing sent.
  if (reply.empty()) return 0;
  fuzz::RequireWellFormedReply(reply, "GET");
  return 0;
}
