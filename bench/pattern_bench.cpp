// Driver of bench/patterns.bench: runs one of the two pattern matchers, or a
// reference over the same bytes, on a hostile pattern and subject of a given
// size, as many times as make the same number of bytes at every size;
// "baseline" only builds the inputs. A matcher whose cost is linear takes a
// time that keeps a fixed ratio to the reference's as the size grows.
//   pattern_bench CASE SIZE match|reference|baseline
#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/patterns.h"
#include "runtime/context.h"
#include "runtime/variables.h"

namespace {

// Every size does about the same work: rounds times size is this many bytes.
constexpr size_t kBytesPerRun = size_t{1} << 28;

struct Input {
  std::string subject, pattern;
  bool wildcard = false;  // MatchWildcard, else MatchPattern
  bool fnmatch_reference = false;
};

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

bool MakeInput(const std::string& name, size_t n, Input* in) {
  if (name == "wildcard-suffix") {
    // '*.txt' over a long name: a pattern fnmatch runs in linear time.
    in->subject = std::string(n, 'a') + ".txt";
    in->pattern = "*.txt";
    in->wildcard = in->fnmatch_reference = true;
  } else if (name == "wildcard-stars") {
    // '*a' repeated: each star takes one byte, no backtracking.
    in->subject = std::string(n, 'a');
    in->pattern = Repeat("*a", n);
    in->wildcard = true;
  } else if (name == "group-stars") {
    in->subject = std::string(n, 'a');
    in->pattern = "[" + Repeat("*a", n) + "]";
  } else if (name == "group-digits") {
    // A long digit run: at every byte the rest of the alternative might be
    // a number, up to the 'x' at its end.
    in->subject = std::string(n, '1') + "x";
    in->pattern = "[" + std::string(n, '1') + "x]";
  } else if (name == "group-alternatives") {
    // Many alternatives that each fail at once, the last one matching.
    in->subject = "a";
    in->pattern = "[" + Repeat("b,", n) + "a]";
  } else {
    return false;
  }
  return true;
}

// A plain scan of the same bytes, which the compiler cannot drop.
size_t Scan(const Input& in) {
  size_t sum = 0;
  for (unsigned char c : in.subject) sum += c;
  for (unsigned char c : in.pattern) sum += c;
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CASE SIZE match|reference|baseline\n", argv[0]);
    return 2;
  }
  Input in;
  const size_t size = std::strtoull(argv[2], nullptr, 10);
  if (size == 0 || !MakeInput(argv[1], size, &in)) {
    std::fprintf(stderr, "unknown case %s\n", argv[1]);
    return 2;
  }
  const bool reference = std::strcmp(argv[3], "reference") == 0;
  const size_t rounds = std::strcmp(argv[3], "baseline") == 0 ? 0 : (kBytesPerRun + size - 1) / size;
  RequestContext ctx;
  g_ctx = &ctx;
  VarTableNew();
  volatile size_t sink = 0;
  for (size_t round = 0; round < rounds; ++round) {
    if (reference && in.fnmatch_reference)
      sink = sink + (fnmatch(in.pattern.c_str(), in.subject.c_str(), 0) == 0);
    else if (reference)
      sink = sink + Scan(in);
    else if (in.wildcard)
      sink = sink + MatchWildcard(in.subject, in.pattern);
    else
      sink = sink + MatchPattern(in.subject, in.pattern);
  }
  VarTableFree();
  g_ctx = nullptr;
  return sink == static_cast<size_t>(-1);
}
