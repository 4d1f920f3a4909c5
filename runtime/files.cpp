// Placeholder until the file layer lands.
#include <fstream>
#include <sstream>

#include "runtime/context.h"
#include "runtime/files.h"

volatile sig_atomic_t g_alarm_count = 0;

void FileClose(FILE* stream, const char*) {
  if (stream && stream != stdout && stream != stdin) std::fclose(stream);
}

std::optional<std::string> PathJoin(size_t size, Span a, Span b, Span c, Span d) {
  std::string out;
  size_t total = 0;
  for (Span part : {a, b, c, d}) total += IsNone(part) ? 0 : part.size();
  if (total + 3 >= size) return std::nullopt;
  for (Span part : {a, b, c, d}) {
    if (IsNone(part) || part.empty()) continue;
    if (!out.empty()) {
      if (out.back() != '/') out += '/';
      if (part[0] == '/') part.remove_prefix(1);
    }
    out.append(part.data(), part.size());
  }
  return out;
}

std::optional<std::string> PathJoinNew(Span a, Span b, Span c, Span d) { return PathJoin(256, a, b, c, d); }

std::optional<std::string> FileReadAt(Span a, Span b, Span c, const char*) {
  std::optional<std::string> path = PathJoin(256, a, b, c);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool EndsWithNoCase(Span text, Span suffix) { return EndsWithNoCaseSv(text, suffix); }
