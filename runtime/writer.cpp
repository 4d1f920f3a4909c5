// Output writer and text encoders: values, numbers and transformed spans go
// to the current sink in bulk runs; only a pending field width brings in the
// visible-length scan. Also the span comparisons shared by the engine.
#include "runtime/writer.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"

namespace {

// k blanks, no field width.
void EmitBlanks(size_t k) {
  if (k == 0) return;
  OutputState& o = *g_out;
  if (o.sink_cursor + k > o.sink_limit) GrowSink(k);
  std::memset(o.sink_cursor, ' ', k);
  o.sink_cursor += k;
}

inline void EmitRun(const char* from, const char* to) {
  if (from < to) EmitBytes(from, static_cast<size_t>(to - from));
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::array<bool, 256> BuildUrlSafe() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : {'@', ':', '/', '_', '-', '.', '!'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kUrlSafe = BuildUrlSafe();

// Drops one enclosing ".." pair, else one [..] pair, from a span of at least
// two bytes.
Span DropValuePair(Span s) {
  if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '[' && s.back() == ']')))
    return s.substr(1, s.size() - 2);
  return s;
}

// --- The <xmp> element skip of Tagize ---

// The end of the <xmp> element whose start tag "<xmp>" is at p: the position
// after its matching "</xmp>" (nested <xmp> start tags count, bracket groups
// are skipped whole), or, without one, the end of the start tag.
const char* XmpElementEnd(const char* p, const char* end) {
  const Span name(p + 1, 3);  // as written, for the note
  const char* t = p + 5;
  long depth = 1;
  const char* q = t;
  while (q < end) {
    const char b = *q;
    if (b == '<') {
      const size_t left = static_cast<size_t>(end - q);
      if (left >= 5 && EqualsNoCase(Span(q + 1, 3), "xmp") && (q[4] == '>' || IsBlank(q[4]))) {
        const char* after = TagEnd(q, end);
        if (after == q) {  // tolerant scanning found no '>'
          ++q;
          continue;
        }
        if (after[-2] != '/') ++depth;
        q = after;
        continue;
      }
      if (left >= 6 && q[1] == '/' && EqualsNoCase(Span(q + 2, 3), "xmp") && q[5] == '>') {
        if (--depth == 0) return q + 6;
        q += 6;
        continue;
      }
      ++q;
    } else if (CharClass(b) & kClsNestingOpener) {
      q = MatchBracket(q, end);
    } else {
      ++q;
    }
  }
  NoteMissingTerminator(name, t, end);
  return t;
}

}  // namespace

void NoteMissingTerminator(Span tag, const char* pos, const char* end) {
  CloseTagNotes& notes = g_ctx->close_tag_notes;
  // Past the bound nothing more is ever recorded, so later places need not
  // be told apart either.
  if (notes.recorded_bytes >= kMaxNotedBytes || !pos || end < pos) return;
  NotedPlace place;
  place.pos = pos;
  place.length = static_cast<size_t>(end - pos);
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the text searched
  for (const char* q = pos; q < end; ++q) h = (h ^ Byte(*q)) * 1099511628211ull;
  place.hash = h;
  if (!notes.places.insert(place).second) return;  // this place was noted before
  const uint8_t condition = g_ctx->condition;
  const std::string packet = HhEncodeToString(SpanOf(pos, end), '@');
  notes.recorded_bytes += packet.size();
  AppendVar("x-no-term", tag, " ");
  AppendVar("x-nt-body", packet, " ");
  AppendVar("x-nt-pos", IntToText(++notes.serial), " ");
  g_ctx->condition = condition;
}

// --- Writers ---

void EmitPadded(const char* text, size_t n) {
  OutputState& o = *g_out;
  const int w = o.field_width;
  if (w == 0 && n > 0) {
    EmitBytes(text, n);
    return;
  }
  o.field_width = 0;
  if (w == 0) return;
  const size_t v = n ? VisibleLength(text, n) : 0;
  if (w < 0) {
    const size_t aw = static_cast<size_t>(-w);
    if (aw > v) {
      EmitBlanks(aw - v);
      EmitBytes(text, n);
    } else {
      EmitBytes(text, aw);  // v <= n, so aw <= n
    }
  } else {
    const size_t uw = static_cast<size_t>(w);
    if (v > uw) {
      EmitBytes(text, uw);
    } else {
      EmitBytes(text, n);
      EmitBlanks(uw - v);
    }
  }
}

void EmitSpan(Span s) {
  if (!IsNone(s) && !s.empty()) EmitPadded(s.data(), s.size());
}

void EmitSpaces(int n) {
  EmitBlanks(n < 0 ? static_cast<size_t>(-static_cast<long>(n)) : static_cast<size_t>(n));
}

void EmitSpanOrDefault(Span s, const char* fallback) {
  if (!IsNone(s) && !s.empty() && s[0] != '\0')
    EmitSpan(s);
  else
    EmitString(fallback);
}

void EmitUnquoted(const char* start, const char* end, bool keep_brackets) {
  if (!start) return;
  if (!end) end = SkipToken(start, start + strnlen(start, 80));
  if (end - start == 1 && *start == '"') return;  // a lone quote is an empty string
  if (end - start >= 2) {
    const char first = *start;
    const char last = end[-1];
    if (((first == '"' && last == '"') || (!keep_brackets && first == '[' && last == ']')) &&
        SkipToken(start, end) == end) {
      ++start;
      --end;
    }
  }
  EmitSpan(SpanOf(start, end));
}

void EmitLiteral(Span s) {
  if (IsNone(s) || s.empty()) return;
  if (s.size() >= 2) {
    const char first = s.front();
    const char last = s.back();
    if ((first == '"' && last == '"') || (first == '[' && last == ']')) {
      EmitPadded(s.data() + 1, s.size() - 2);
      return;
    }
    if (first == '{' && last == '}') {
      RunMarkup(s);
      return;
    }
  }
  EmitPadded(s.data(), s.size());
}

void EmitTrimmed(Span s) {
  const char* p = s.data();
  const char* e = p ? SpanEnd(s) : p;
  while (p < e && IsBlank(*p)) ++p;
  while (e > p && IsBlank(e[-1])) --e;
  EmitPadded(p, static_cast<size_t>(e - p));
}

void EmitValue(Span s) {
  if (s.size() >= 4 && s.substr(0, 3) == "HH:") {
    if (s[3] == '@')
      EmitHhDecoded(s);
    else
      EmitSpan(s);
    return;
  }
  EmitLiteral(s);
}

void EmitRounded(double x) {
  char text[400];  // "%.0f" of the largest double has 309 digits
  int n = std::snprintf(text, sizeof text, "%.0f", x);
  if (n > 0) EmitPadded(text, std::strlen(text));
}

void EmitNumber(double x) {
  char text[40];
  int n = std::snprintf(text, sizeof text, "%.16g", x);
  if (n > 0) EmitPadded(text, static_cast<size_t>(n));
}

void EmitInt(int32_t x) {
  const char* text = IntToText(x);
  EmitPadded(text, std::strlen(text));
}

// --- Encoders ---

void Flatten(Span s) {
  if (IsNone(s) || s.empty()) return;
  const char* end = SpanEnd(s);
  const char* p = SkipBlanks(s.data(), end);
  const char* run = p;  // start of the text not yet written
  while (p) {
    const char* r = SkipToken(p, end);
    if (r <= p) r = p + 1;
    if (r >= end) {
      EmitRun(run, end);
      return;
    }
    if (!IsBlank(*r)) {  // a token glued to this one: no separator
      p = r;
      continue;
    }
    const char* next = r;
    bool tab = false;
    while (next < end && IsBlank(*next)) tab |= *next++ == '\t';
    if (next >= end) {
      EmitRun(run, r);
      return;
    }
    const char sep = tab ? '\t' : ' ';
    if (next == r + 1 && *r == sep) {
      p = next;  // the gap is already the separator: keep the run going
      continue;
    }
    EmitRun(run, r);
    EmitChar(sep);
    run = p = next;
  }
}

void Urlize(Span s) {
  if (IsNone(s)) return;
  const char* p = s.data();
  const char* end = SpanEnd(s);
  const char* run = p;
  for (; p < end; ++p) {
    const unsigned char c = Byte(*p);
    if (kUrlSafe[c]) continue;
    EmitRun(run, p);
    const char esc[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
    EmitBytes(esc, 3);
    run = p + 1;
  }
  EmitRun(run, end);
}

void Unurlize(Span s) {
  if (IsNone(s)) return;
  const char* p = s.data();
  const char* end = SpanEnd(s);
  while (p < end) {
    const char* pct = static_cast<const char*>(std::memchr(p, '%', static_cast<size_t>(end - p)));
    if (!pct || end - pct < 3) break;  // a '%' within two bytes of the end is literal
    EmitRun(p, pct);
    EmitChar(HexPairValue(pct[1], pct[2]));
    p = pct + 3;
  }
  EmitRun(p, end);
}

void EmitUrlPair(Span name, Span value) {
  EmitChar('&');
  Urlize(name);
  EmitChar('=');
  Urlize(value);
}

void Tagize(Span s) {
  if (IsNone(s)) return;
  const char* p = s.data();
  const char* end = SpanEnd(s);
  const char* run = p;
  while (p < end) {
    const char b = *p;
    if (b == '&' && end - p >= 4 && p[3] == ';') {
      const char c1 = AsciiLower(p[1]);
      if ((c1 == 'l' || c1 == 'g') && AsciiLower(p[2]) == 't') {
        EmitRun(run, p);
        EmitBytes(c1 == 'l' ? "<lt/>" : "<gt/>", 5);
        p += 4;
        run = p;
        continue;
      }
    } else if (b == '<' && end - p >= 5 && EqualsNoCase(Span(p, 5), "<xmp>")) {
      p = XmpElementEnd(p, end);  // copied unchanged as part of the run
      continue;
    }
    ++p;
  }
  EmitRun(run, end);
}

void WrapText(Span s, int width) {
  if (IsNone(s)) return;
  const char* end = SpanEnd(s);
  const char* line = SkipBlanksOrEnd(s.data(), end);
  long room = width;
  const char* brk = nullptr;  // last break character of the line
  const char* p = line;
  while (p < end) {
    const char b = *p;
    if (p > line && (IsBlank(b) || b == ',' || b == '-')) brk = p;
    if (b == '\r' || b == '\n' || --room <= 0) {
      if (!brk) brk = SkipToken(line, end);  // a long word is never split
      if (brk <= line) brk = line + 1;
      // The line is written up to the last non-blank before the cut, so a
      // ',' or '-' followed by blanks stays at the end of its line.
      const char* last = brk;
      while (last > line && IsBlank(last[-1])) --last;
      EmitRun(line, last);
      EmitBytes("\r\n", 2);
      line = p = SkipBlanksOrEnd(brk, end);
      room = width;
      brk = nullptr;
      continue;
    }
    ++p;
  }
  EmitRun(line, p);
}

size_t Squeeze(char* start, size_t n) {
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = start[i];
    if (c == ' ') {
      if (w > 0 && (start[w - 1] == ' ' || start[w - 1] == '[' || start[w - 1] == '\t')) continue;
    } else if (c == '\r' || c == '\n' || c == ']') {
      while (w > 0 && start[w - 1] == ' ') --w;
    }
    start[w++] = c;
  }
  return w;
}

// --- Number texts ---

const char* IntToText(int32_t x) {
  std::snprintf(g_ctx->out.number_text, sizeof g_ctx->out.number_text, "%i", x);
  return g_ctx->out.number_text;
}

const char* RealToText(double x) {
  std::snprintf(g_ctx->out.number_text, sizeof g_ctx->out.number_text, "%f", x);
  return g_ctx->out.number_text;
}

std::string FormatNumber(double x) {
  char text[40];
  int n = std::snprintf(text, sizeof text, "%.16g", x);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// --- Comparisons ---

bool SpanEqualAt(Span a, const char* other) {
  if (a.empty()) return true;
  if (!g_ctx->ignore_case) return std::memcmp(a.data(), other, a.size()) == 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(other[i])) return false;
  return true;
}

bool SpanEquals(Span a, Span b) { return a.size() == b.size() && SpanEqualAt(a, b.data()); }

bool SpanEqualsNoCase(Span a, Span b) { return EqualsNoCase(a, b); }

bool ValueEquals(Span a, Span b) { return SpanEquals(DropValuePair(a), DropValuePair(b)); }

bool CharsEqualNoCase(char a, char b) { return AsciiUpper(a) == AsciiUpper(b); }

bool NameEqualsPrefix(const char* name, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (name[i] == '\0') return false;  // the name ends before n bytes
    if (name[i] != text[i]) return false;
  }
  return IsBlank(name[n]);
}

int CompareWordsForSort(Span a, Span b) {
  const char* ae = SkipToken(a.data(), SpanEnd(a));
  const char* be = SkipToken(b.data(), SpanEnd(b));
  const size_t an = static_cast<size_t>(ae - a.data());
  const size_t bn = static_cast<size_t>(be - b.data());
  const bool fold = g_ctx->ignore_case;
  for (size_t i = 0; i < an && i < bn; ++i) {
    unsigned char x = Byte(fold ? AsciiLower(a[i]) : a[i]);
    unsigned char y = Byte(fold ? AsciiLower(b[i]) : b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return an == bn ? 0 : (an < bn ? -1 : 1);
}
