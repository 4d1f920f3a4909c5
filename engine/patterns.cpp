// Wildcard matching, left to right without backtracking: '*' consumes the
// subject up to and including the next occurrence of the byte after it.
#include "engine/patterns.h"

#include "runtime/context.h"

bool MatchWildcard(Span subject, Span pattern) {
  const bool fold = g_ctx->ignore_case != 0;
  auto same = [fold](char a, char b) { return fold ? AsciiUpper(a) == AsciiUpper(b) : a == b; };
  size_t s = 0, p = 0;
  const size_t se = subject.size(), pe = pattern.size();
  while (s < se && p < pe) {
    char c = pattern[p];
    if (c == '\\' && p + 1 < pe) {
      if (!same(subject[s], pattern[p + 1])) return false;
      ++s;
      p += 2;
    } else if (c == '*') {
      if (p + 1 == pe) return true;
      char x = pattern[p + 1];
      while (s < se && !same(subject[s], x)) ++s;
      if (s == se) return false;
      ++s;
      p += 2;
    } else if (c == '?') {
      ++s;
      ++p;
    } else {
      if (!same(subject[s], c)) return false;
      ++s;
      ++p;
    }
  }
  return s == se && p == pe;
}
