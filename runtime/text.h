// Spans and byte tests shared by every part of the engine.
// A span is a std::string_view. A default-constructed span (null data) is
// "none", which the engine keeps apart from an empty text in a few places.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

using Span = std::string_view;

inline constexpr Span kNone{};

inline bool IsNone(Span s) { return s.data() == nullptr; }

// Span from a start and an end pointer; a null start gives none.
inline Span SpanOf(const char* start, const char* end) {
  return start ? Span(start, static_cast<size_t>(end - start)) : Span();
}

// Span of a NUL-terminated text; null gives none.
inline Span SpanOfC(const char* text) { return text ? Span(text, std::strlen(text)) : Span(); }

inline const char* SpanEnd(Span s) { return s.data() + s.size(); }

inline unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// A blank is any byte of value 32 or less (NUL and every control byte included).
inline bool IsBlank(char c) { return Byte(c) <= 32; }

// The span without its leading and trailing blanks (bytes 32 and below).
inline Span TrimSpan(Span s) {
  if (IsNone(s)) return s;
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Case-insensitive ASCII comparisons (no locale).
inline bool EqualsNoCase(Span a, Span b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}
inline bool StartsWithNoCase(Span text, Span prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
inline bool EndsWithNoCaseSv(Span text, Span suffix) {
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}
inline bool ContainsNoCase(Span text, Span needle) {
  if (needle.empty()) return true;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, needle.size()), needle)) return true;
  return false;
}
