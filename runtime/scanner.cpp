// Placeholder until the token scanner lands.
#include "runtime/scanner.h"

const char* TagEnd(const char* p, const char* end) {
  for (const char* q = p; q < end; ++q)
    if (*q == '>') return q + 1;
  return p;
}
