// Memory services: the waiting allocation policy (retry with 1 ms sleeps,
// note the wait, error 30 when memory stays exhausted), the growable TextBuf,
// and in-place upper-casing.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/text.h"

// Refusals to simulate, for tests of the waiting policy: the next N requests
// to the system allocator (outside the noting of a wait) are treated as refused.
extern int g_simulated_alloc_refusals;
// For the fault-injection tests: counts allocation requests down; the one
// that brings it to 0 is refused with every one of its retries, and the
// retries follow each other without the 1 ms sleeps, so the request meets
// its error 30 at once. 0 = off. Only test programs set it.
extern long g_refuse_allocation_in;

// Every allocation (operator new, so std::string and the containers too)
// goes through the waiting policy. Waiting allocators for raw blocks (never
// return null):
void* AllocWait(size_t size);
void* AllocZeroWait(size_t size);
void* ReallocWait(void* block, size_t size);

// A growable NUL-terminated text buffer: 50000 bytes at first, growing
// additively by the appended length plus 50000 bytes.
struct TextBuf {
  char* start = nullptr;
  char* cursor = nullptr;
  char* end = nullptr;
};
TextBuf* TextBufNew();
void TextBufFree(TextBuf* buf);
TextBuf* TextBufInit(TextBuf* buf);
void TextBufResize(TextBuf* buf, size_t n);
void TextBufAppend(TextBuf* buf, Span text);
void TextBufAppendInt(TextBuf* buf, long value);
void TextBufAppendf(TextBuf* buf, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TextBufAppendNul(TextBuf* buf);
void TextBufTrim(TextBuf* buf);
void TextBufReset(TextBuf* buf);

char* StrUpper(char* text);
std::string StrUpperCopy(Span text);
