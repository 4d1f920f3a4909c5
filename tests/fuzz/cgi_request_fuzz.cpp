// A whole CGI request from hostile input: the environment words that the
// set-up reads (QUERY_STRING, CONTENT_TYPE, CONTENT_LENGTH, PATH_INFO,
// REQUEST_METHOD, SERVER_NAME, SCRIPT_NAME, PATH_TRANSLATED, ...) and the
// body on standard input, served on the fuzz site. The reply must be a
// well-formed CGI reply.
//
// Input: lines "NAME=value" (escapes \n \r \t \\ \xHH in the value) that
// replace the defaults below, or "NAME" alone to remove one; then an empty
// line; the rest is the body.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::Init(argc, argv, {.site = true, .sandbox = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::Env env = {
      {"GATEWAY_INTERFACE", "CGI/1.1"}, {"SERVER_NAME", "fuzz.local"}, {"SERVER_PORT", "80"},
      {"SCRIPT_NAME", "/cgi-bin/vell.cgi"}, {"REQUEST_METHOD", "GET"},  {"PATH_INFO", "/index.vl"},
      {"REMOTE_ADDR", "127.0.0.1"},
  };
  size_t pos = 0;
  while (pos < input.size()) {
    size_t eol = input.find('\n', pos);
    if (eol == std::string_view::npos) eol = input.size();
    std::string_view line = input.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) break;
    size_t eq = line.find('=');
    std::string name(line.substr(0, eq));
    std::erase_if(env, [&](const auto& e) { return e.first == name; });
    if (eq != std::string_view::npos) env.emplace_back(name, fuzz::Unescape(line.substr(eq + 1)));
  }
  std::string_view body = pos < input.size() ? input.substr(pos) : std::string_view();
  std::string method;
  for (const auto& [name, value] : env)
    if (name == "REQUEST_METHOD") method = value;

  fuzz::RestoreSite();
  std::string reply = fuzz::Serve(env, body);
  fuzz::RequireWellFormedReply(reply, method);
  return 0;
}
