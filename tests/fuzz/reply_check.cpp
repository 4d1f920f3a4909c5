// The check of a CGI reply's form, shared by the fuzz targets and the
// fault-injection tests.
#include "reply_check.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

std::string CheckCgiReply(std::string_view reply, std::string_view method) {
  const bool head = method == "HEAD";
  size_t end = reply.find("\r\n\r\n");
  if (reply.empty()) return "an empty reply";
  if (end == std::string_view::npos) return "no end of the header";
  std::string_view header = reply.substr(0, end + 2);
  std::string_view body = reply.substr(end + 4);
  long long length = -1;
  size_t pos = 0;
  bool first = true;
  while (pos < header.size()) {
    size_t eol = header.find("\r\n", pos);
    std::string_view line = header.substr(pos, eol - pos);
    pos = eol + 2;
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos ||
        line.find('\0') != std::string_view::npos)
      return "a header line holds CR, LF or NUL: " + std::string(line);
    if (first && line.rfind("HTTP/1.0 ", 0) == 0) {
      first = false;
      continue;
    }
    first = false;
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return "a header line without a name: " + std::string(line);
    for (char ch : line.substr(0, colon)) {
      unsigned char u = static_cast<unsigned char>(ch);
      if (!(std::isalnum(u) || std::strchr("!#$%&'*+-.^_`|~", ch)))
        return "a header name with a byte " + std::to_string(u) + ": " + std::string(line);
    }
    std::string name(line.substr(0, colon));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "content-length") length = std::atoll(std::string(line.substr(colon + 1)).c_str());
  }
  // A server sends no body for HEAD whatever follows the header.
  if (!head && length >= 0 && static_cast<long long>(body.size()) != length && (method == "GET" || !body.empty()))
    return "Content-Length " + std::to_string(length) + " but a body of " + std::to_string(body.size()) + " bytes";
  return "";
}
