// The waiting allocation policy and TextBuf. Every allocation of the process
// (operator new included) asks the system up to 4000 times, sleeping 1 ms
// after each refusal and noting the size in "xb-allocwait"; memory that stays
// exhausted ends the request with error 30.
#include "runtime/memory.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/variables.h"

namespace {

constexpr int kAllocAttempts = 4000;

// True while a wait is being noted: an allocation that fails inside the note
// throws instead of waiting again.
bool g_noting = false;

void SleepOneMs() {
  struct timespec ts = {0, 1000000};
  nanosleep(&ts, nullptr);
}

// Notes one wait. Only while a request with its variable table exists, and
// never recursively; a note that cannot be made is dropped.
void NoteWait(size_t size) {
  if (!g_ctx) return;
  g_ctx->had_to_wait = 1;
  if (!g_ctx->vars.table || g_noting) return;
  g_noting = true;
  try {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%zu", size);
    AppendVar("xb-allocwait", digits, "\r\n");
  } catch (...) {
  }
  g_noting = false;
}

template <typename Try>
void* WaitFor(size_t size, Try attempt) {
  const bool refused = g_refuse_allocation_in > 0 && !g_noting && --g_refuse_allocation_in == 0;
  for (int i = 0; i < kAllocAttempts; ++i) {
    if (refused) {
    } else if (g_simulated_alloc_refusals > 0 && !g_noting) {
      --g_simulated_alloc_refusals;
    } else if (void* p = attempt()) {
      return p;
    }
    if (g_noting) throw std::bad_alloc();
    if (!refused) SleepOneMs();
    NoteWait(size);
  }
  ErrorExit(30);
}

}  // namespace

int g_simulated_alloc_refusals = 0;
long g_refuse_allocation_in = 0;

void* AllocWait(size_t size) {
  if (size == 0) size = 1;
  return WaitFor(size, [&] { return std::malloc(size); });
}

void* AllocZeroWait(size_t size) {
  if (size == 0) size = 1;
  return WaitFor(size, [&] { return std::calloc(1, size); });
}

void* ReallocWait(void* block, size_t size) {
  if (size == 0) size = 1;
  // realloc keeps the old block on failure, so the pointer is never lost.
  return WaitFor(size, [&] { return std::realloc(block, size); });
}

// Every C++ allocation goes through the same policy.
void* operator new(size_t size) { return AllocWait(size); }
void* operator new[](size_t size) { return AllocWait(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
// A caller of the nothrow forms handles a refusal itself; their blocks come
// from the same heap as the others, so any delete frees them.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// --- TextBuf ---

namespace {
constexpr size_t kTextBufInitial = 50000;
constexpr size_t kTextBufSpare = 4;
}  // namespace

TextBuf* TextBufNew() {
  TextBuf* buf = static_cast<TextBuf*>(AllocWait(sizeof(TextBuf)));
  buf->start = buf->cursor = buf->end = nullptr;
  return TextBufInit(buf);
}

void TextBufFree(TextBuf* buf) {
  if (!buf) return;
  std::free(buf->start);
  std::free(buf);
}

TextBuf* TextBufInit(TextBuf* buf) {
  buf->start = static_cast<char*>(AllocWait(kTextBufInitial + kTextBufSpare));
  buf->cursor = buf->start;
  buf->end = buf->start + kTextBufInitial;
  buf->start[0] = 0;
  return buf;
}

void TextBufResize(TextBuf* buf, size_t n) {
  if (!buf->start) return;
  size_t used = static_cast<size_t>(buf->cursor - buf->start);
  char* block = static_cast<char*>(ReallocWait(buf->start, n + kTextBufSpare));
  buf->start = block;
  buf->cursor = block + (used <= n ? used : n);
  buf->end = block + n;
  *buf->end = 0;
}

void TextBufAppend(TextBuf* buf, Span text) {
  if (!buf->start) TextBufInit(buf);
  if (IsNone(text) || text.empty() || text[0] == 0) return;
  size_t len = text.size();
  if (buf->cursor + len > buf->end)
    TextBufResize(buf, static_cast<size_t>(buf->end - buf->start) + len + kTextBufInitial);
  std::memcpy(buf->cursor, text.data(), len);
  buf->cursor += len;
  *buf->cursor = 0;
}

void TextBufAppendInt(TextBuf* buf, long value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%ld", value);
  TextBufAppend(buf, digits);
}

void TextBufAppendf(TextBuf* buf, const char* format, ...) {
  // Formats at any length: measure first, then format into a block that fits.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
    TextBufAppend(buf, text);
  } else if (!buf->start) {
    TextBufInit(buf);
  }
  va_end(again);
}

void TextBufAppendNul(TextBuf* buf) {
  if (!buf->start) TextBufInit(buf);
  if (buf->cursor + 1 > buf->end)
    TextBufResize(buf, static_cast<size_t>(buf->end - buf->start) + kTextBufInitial + 1);
  *buf->cursor = 0;
  buf->cursor++;
  *buf->cursor = 0;
}

void TextBufTrim(TextBuf* buf) {
  if (buf->start && buf->cursor < buf->end)
    TextBufResize(buf, static_cast<size_t>(buf->cursor - buf->start));
  if (buf->cursor) *buf->cursor = 0;
}

void TextBufReset(TextBuf* buf) {
  if (!buf->start) {
    TextBufInit(buf);
    return;
  }
  buf->cursor = buf->start;
  *buf->cursor = 0;
  if (static_cast<size_t>(buf->end - buf->start) < kTextBufInitial) TextBufResize(buf, kTextBufInitial);
}

char* StrUpper(char* text) {
  for (char* p = text; *p; ++p) *p = AsciiUpper(*p);
  return text;
}

std::string StrUpperCopy(Span text) {
  std::string s(text);
  for (char& c : s) c = AsciiUpper(c);
  return s;
}
