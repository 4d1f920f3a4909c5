// The token scanner: what a word, an argument, a bracket group and a string
// are in page text, statements and records. Every routine works inside
// [p, end) and never reads at or past end.
#include "runtime/scanner.h"

#include <array>
#include <cstring>

#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

// Blanks get their bit first, so LF and CR must add the line-end bit with |= to keep both; the
// later bytes lie above 32 and are simply assigned. '[' and '{' also end a word while '(' and '<'
// do not, so the word at "ab(c[d" is the four bytes "ab(c".
constexpr std::array<uint8_t, 256> BuildClassTable() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b <= 32; ++b) t[b] = kClsWordTerminator;
  t['\n'] |= kClsLineEnd;
  t['\r'] |= kClsLineEnd;
  t['('] = kClsOpener | kClsNestingOpener;
  t['<'] = kClsOpener;
  t['['] = kClsOpener | kClsNestingOpener | kClsWordTerminator;
  t['{'] = kClsOpener | kClsNestingOpener | kClsWordTerminator;
  t[')'] = t[']'] = t['}'] = kClsCloser;
  for (unsigned char c : {'$', '%', '&', '\'', '?', '@'}) t[c] = kClsSigil;
  t['~'] = kClsSigil | kClsTilde;
  t['!'] = t['.'] = t[':'] = kClsVerbSuffix;
  t[';'] = kClsWordTerminator;
  return t;
}

constexpr std::array<uint8_t, 256> kClassTable = BuildClassTable();

inline bool IsNestingOpener(char c) { return CharClass(c) & kClsNestingOpener; }
inline bool IsSigilByte(char c) { return CharClass(c) & (kClsSigil | kClsTilde); }

char CloserOf(char o) {
  switch (o) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return 0;
  }
}

// True when the ';' at p ends a word: followed by a blank or by end.
inline bool SemicolonEnds(const char* p, const char* end) {
  return p + 1 >= end || IsBlank(p[1]);
}

}  // namespace

// Copied from the compile-time table, so the entries are constants and can be read even while
// other static objects are still being set up.
const uint8_t CharClassTable[256] = {
#define ROW(i) kClassTable[i], kClassTable[i + 1], kClassTable[i + 2], kClassTable[i + 3], \
               kClassTable[i + 4], kClassTable[i + 5], kClassTable[i + 6], kClassTable[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

// Added to 10 this gives the error number, so '{' is 11, '[' 12, '(' 13 and '"' 15; '<' has no
// code of its own and ends as 10.
int BracketCode(char c) {
  switch (c) {
    case '{': return 1;
    case '[': return 2;
    case '(': return 3;
    case '"': return 5;
    default: return 0;
  }
}

const char* MissingEnd(const char* opener, const char* end, char opener_byte) {
  if (g_ctx->tolerant_scan && opener_byte != '{') {
    IncrementVar("x-missing-ends");
    return opener < end ? opener + 1 : opener;
  }
  // The clause is recorded before ErrorExit because control must not come back from that call:
  // this path has no value to return.
  g_ctx->interp.clause_start = opener;
  g_ctx->interp.clause_end = end;
  ErrorExit(10 + BracketCode(opener_byte));
}

// Reads *p before any bounds test, so p must be below end. Depth rises on the opener itself and
// the scan stops when it is back to 0: in "(a(b)c)d" it goes 1, 2, 1, 0 and the result is offset
// 7. Quotes have no meaning here, so a closer inside a string counts.
const char* MatchBracket(const char* p, const char* end) {
  const char o = *p;
  const char c = CloserOf(o);
  if (!c) {  // not an opener: nothing can close it
    MissingEnd(p, end, o);
    return end;
  }
  long depth = 0;
  for (const char* q = p; q < end; ++q) {
    if (*q == o) {
      // '<' opens only before a byte above blank that is not '='.
      if (o != '<' || (q + 1 < end && !IsBlank(q[1]) && q[1] != '=')) ++depth;
    } else if (*q == c) {
      if (c == '>' && q + 1 < end && q[1] == '=') continue;  // '>=' never closes
      if (--depth == 0) return q + 1;
    }
  }
  // The position MissingEnd returns is dropped on purpose: under tolerant scanning the unclosed
  // group takes everything up to end, which also finishes the loops of the callers.
  MissingEnd(p, end, o);
  return end;
}

// Unlike MatchBracket this counts every '<' and jumps over strings and groups, so a '>' inside
// them closes nothing: in '<a "x>y">' the string is skipped from offset 3 to 8 and the result is
// 9.
const char* TagEnd(const char* p, const char* end) {
  long depth = 0;
  const char* q = p;
  while (q < end) {
    const char b = *q;
    if (IsNestingOpener(b)) {
      q = MatchBracket(q, end);
    } else if (b == '"') {
      // An unterminated string runs to end, so the tag around it is then reported as missing its
      // '>'.
      q = SkipToken(q, end);
    } else {
      if (b == '<') {
        ++depth;
      } else if (b == '>') {
        if (depth == 1) return q + 1;
        --depth;
      }
      ++q;
    }
  }
  MissingEnd(p, end, '<');
  return p;
}

// Expects '{' at p. Ignores tolerant scanning, in line with MissingEnd, which never forgives a '{'
// either.
size_t BraceGroupLength(const char* p, const char* end) {
  long depth = 0;
  for (const char* q = p; q < end; ++q) {
    if (*q == '{') {
      ++depth;
    } else if (*q == '}') {
      if (--depth == 0) return static_cast<size_t>(q + 1 - p);
    }
  }
  g_ctx->interp.clause_start = p;
  g_ctx->interp.clause_end = end;
  ErrorExit(11);
}

// Blanks inside groups and strings do not end the token: "$a[b c]d e" gives 8, up to the blank
// before "e". The test is for the wider opener class, so '<' starts a group here too, whereas
// ArgumentLength takes it as a plain byte in a name without a sigil.
size_t VariableTokenLength(const char* p, const char* end) {
  const char* q = p;
  while (q < end) {
    const char b = *q;
    if (IsBlank(b)) break;
    if (b == ';' && SemicolonEnds(q, end)) break;
    if (CharClass(b) & kClsOpener) {
      q = MatchBracket(q, end);
    } else if (b == '"') {
      q += WordLength(q, end);
    } else {
      ++q;
    }
  }
  return static_cast<size_t>(q - p);
}

// The first byte picks the rule: ';' is a word by itself, a sigil byte starts a variable token,
// '{' a group and '"' a string. The result is 0 on '[', so callers that may meet one must handle
// it first, as SkipToken does.
size_t WordLength(const char* p, const char* end) {
  if (p >= end) return 0;
  const char b = *p;
  if (b == ';') return 1;
  if (IsSigilByte(b)) return VariableTokenLength(p, end);
  if (b == '{') return BraceGroupLength(p, end);
  if (b == '"') {
    const void* close = std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1));
    return close ? static_cast<size_t>(static_cast<const char*>(close) + 1 - p)
                 : static_cast<size_t>(end - p);
  }
  const char* q = p;
  while (q < end) {
    const char c = *q;
    if (CharClass(c) & kClsWordTerminator) {
      // ';' is the one terminator that needs a look-ahead: "a;b" is a single word of 3 bytes,
      // while "a; b" ends after 1.
      if (c != ';' || SemicolonEnds(q, end)) break;
    }
    ++q;
  }
  return static_cast<size_t>(q - p);
}

// Differs from WordLength in that groups inside the argument are kept whole: for "f(a b) c" this
// gives 6 where WordLength gives 3. A leading '[', '{' or '"' ends the argument at its own closer.
size_t ArgumentLength(const char* p, const char* end) {
  if (p >= end) return 0;
  const char b = *p;
  if (b == '[') return static_cast<size_t>(MatchBracket(p, end) - p);
  if (b == ';' || b == '{' || b == '"' || IsSigilByte(b)) return WordLength(p, end);
  const char* q = p;
  while (q < end) {
    const char c = *q;
    if (IsBlank(c)) break;
    if (c == ';' && SemicolonEnds(q, end)) break;
    if (IsNestingOpener(c)) {
      q = MatchBracket(q, end);
    } else {
      ++q;
    }
  }
  return static_cast<size_t>(q - p);
}

// Dots are removed before ':' and '!', and the order shows: "name!." gives 4, but "name.!" gives 5
// because the dot is no longer looked at. A word made only of '!' gives 0.
size_t NameLength(const char* p, const char* end) {
  size_t n = WordLength(p, end);
  while (n > 0 && p[n - 1] == '.') --n;
  while (n > 0 && (p[n - 1] == ':' || p[n - 1] == '!')) --n;
  return n;
}

const char* SkipToken(const char* p, const char* end) {
  if (p < end && IsBlank(*p)) p = SkipBlanksOrEnd(p, end);
  if (p >= end) return p;
  if (IsNestingOpener(*p)) return MatchBracket(p, end);
  return p + WordLength(p, end);
}

// A leading '(' is matched here and ends at its closer, so "(a)b" stops after 3 bytes, although
// ArgumentLength on the same text would run on to 4.
const char* ArgumentEnd(const char* p, const char* end) {
  if (p < end && IsBlank(*p)) p = SkipBlanksOrEnd(p, end);
  if (p >= end) return p;
  if (IsNestingOpener(*p)) return MatchBracket(p, end);
  return p + ArgumentLength(p, end);
}

// On a blank this only moves to the next token and skips none. At most two touching tokens are
// passed together: from "a[b] c" it goes to "c", but from "a[b][c] d" it goes to "[c]".
const char* NextToken(const char* p, const char* end) {
  if (p >= end) return nullptr;
  if (IsBlank(*p)) return SkipBlanks(p, end);
  const char* r = SkipToken(p, end);
  // One token written directly against the first goes with it.
  if (r < end && !IsBlank(*r)) r = SkipToken(r, end);
  // The r == p test reports "none" when no progress was made, so loops that call this repeatedly
  // cannot stall.
  if (r >= end || r == p) return nullptr;
  return SkipBlanks(r, end);
}

// Start on a token: if p is on a blank, the first of the n steps is spent on the blanks alone.
// With n of 0 the result is p itself.
const char* SkipArguments(const char* p, const char* end, int n) {
  for (int i = 0; i < n && p < end; ++i) {
    p = NextToken(p, end);
    if (!p) return nullptr;
  }
  return p < end ? p : nullptr;
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p < end ? p : nullptr;
}

const char* SkipBlanksOrEnd(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p < end ? p : end;
}

const char* SkipNonBlank(const char* p, const char* end) {
  while (p < end && !IsBlank(*p)) ++p;
  return p;
}

// Goes on as long as an argument is directly followed by ';', so "; a; b" is passed to its end
// while "a b; c" stops after "a". Each further round consumes at least one ';', which guarantees
// that the loop ends.
const char* SkipSemicolons(const char* p, const char* end) {
  for (;;) {
    while (p < end && *p == ';') ++p;
    p = ArgumentEnd(p, end);
    if (!(p < end && *p == ';')) return p;
  }
}

// A line that begins with a blank is not a line start and is passed over: from "a\n b\nc" the
// result is "c".
const char* NextLine(const char* p, const char* end) {
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!lf) return nullptr;
    if (lf + 1 < end && !IsBlank(lf[1])) return lf + 1;
    p = lf + 1;
  }
  return nullptr;
}

// A position already on the stop byte is returned unmoved, so a calling loop must test for it
// itself. Inside a field the stop byte is not looked for. Text touching a closing quote belongs to
// the same field, but text touching a closing '}' starts the next one.
const char* NextField(const char* p, const char* end, char stop) {
  if (p >= end) return nullptr;
  if (*p == stop) return p;
  if (*p == '{') {
    p = MatchBracket(p, end);
    if (p >= end || !IsBlank(*p)) return p;
  } else if (*p == '"') {
    const char* close = FindChar(p + 1, end, '"');
    p = close ? close : end;
  }
  while (p < end && !IsBlank(*p)) ++p;
  while (p < end && IsBlank(*p) && *p != stop) ++p;
  return p < end ? p : nullptr;
}

// Accepts these bytes in any order and checks no number syntax, so "1-2" is taken whole.
const char* NumberEnd(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    if (!IsAsciiDigit(c) && c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E') break;
    ++p;
  }
  return p;
}

const char* FindChar(const char* p, const char* end, char c) {
  if (!p || p >= end) return nullptr;
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// The byte at pos is examined too, so it must be readable. The loop leaves at begin before q could
// step below it.
const char* FindCharBack(const char* begin, const char* pos, char c) {
  if (!begin) return nullptr;
  if (!pos) pos = begin + std::strlen(begin);
  for (const char* q = pos; q >= begin; --q) {
    if (*q == c) return q;
    if (q == begin) break;
  }
  return nullptr;
}

// With ',' as c, the text "a\,b,c" gives offset 4: the backslash at 1 skips the comma at 2. The
// comparison comes before the backslash test, so a backslash can itself be searched for.
const char* FindCharUnescaped(const char* p, const char* end, char c) {
  while (p && p < end) {
    if (*p == c) return p;
    if (*p == '\\') {
      if (end - p <= 2) return nullptr;  // the escaped byte is the last one
      p += 2;
    } else {
      ++p;
    }
  }
  return nullptr;
}

const char* FindWordInList(Span word, Span list, const char** entry_end) {
  if (IsNone(list)) return nullptr;
  const char* end = SpanEnd(list);
  const char* p = SkipBlanks(list.data(), end);
  while (p) {
    const char* r = SkipToken(p, end);
    if (ValueEquals(word, SpanOf(p, r))) {
      if (entry_end) *entry_end = r;
      return p;
    }
    // Starting from the end of the entry, this also passes a group written against it: in "a[b] c"
    // the entries compared are "a" and "c", and for "a" *entry_end points at the '['.
    p = NextToken(r, end);
  }
  return nullptr;
}

const char* FindText(Span needle, Span text) {
  if (IsNone(text) || IsNone(needle) || needle.empty() || needle.size() > text.size()) return nullptr;
  if (!g_ctx->ignore_case) {
    size_t at = text.find(needle);
    return at == Span::npos ? nullptr : text.data() + at;
  }
  const char first_up = AsciiUpper(needle[0]);
  const char first_low = AsciiLower(needle[0]);
  // The last start at which the needle still fits; the size test above keeps this from falling
  // before the text.
  const char* last = SpanEnd(text) - needle.size();
  for (const char* q = text.data(); q <= last; ++q)
    if ((*q == first_up || *q == first_low) && SpanEqualAt(needle, q)) return q;
  return nullptr;
}

const char* FindTextBack(Span needle, Span text) {
  if (IsNone(text) || IsNone(needle) || needle.empty() || needle.size() > text.size()) return nullptr;
  if (!g_ctx->ignore_case) {
    size_t at = text.rfind(needle);
    return at == Span::npos ? nullptr : text.data() + at;
  }
  for (const char* q = SpanEnd(text) - needle.size();; --q) {
    if (SpanEqualAt(needle, q)) return q;
    if (q == text.data()) break;
  }
  return nullptr;
}

bool StripEnclosing(const char** start, const char** end) {
  const char* s = *start;
  const char* e = *end;
  if (!s || e - s < 2) return false;
  char close;
  switch (*s) {
    case '"': close = '"'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '(': close = ')'; break;
    default: return false;
  }
  // The last byte is tested first, so "(a" is refused without reaching the missing-closer error.
  // SkipToken then proves that the pair is one: "(a)(b)" also ends in ')', but its first group
  // stops at 3 of 6 bytes, so nothing is stripped.
  if (e[-1] != close || SkipToken(s, e) != e) return false;
  *start = s + 1;
  *end = e - 1;
  return true;
}

std::optional<std::string> Concat3(Span a, Span b, Span c) {
  if (a.empty() && b.empty() && c.empty()) return std::nullopt;
  std::string joined;
  joined.reserve(a.size() + b.size() + c.size());
  joined.append(a).append(b).append(c);
  return joined;
}

// The ';' must be among the first seven bytes, which leaves at most six for the name, and no blank
// may come before it.
bool IsEntityBody(const char* p, const char* end) {
  const char* lim = (end - p > 7) ? p + 7 : end;
  for (const char* q = p; q < lim; ++q) {
    if (*q == ';') return true;
    if (IsBlank(*q)) return false;
  }
  return false;
}

bool IsEntity(const char* p, const char* end) {
  return p < end && *p == '&' && IsEntityBody(p + 1, end);
}

// Starts from the byte count and subtracts what does not show: "<b>&#65;x" has 9 bytes, less 3 for
// the tag and 4 for the entity, which leaves 2. Named entities such as "&amp;" count with all
// their bytes.
size_t VisibleLength(const char* text, size_t n) {
  long v = static_cast<long>(n);
  size_t i = 0;
  while (i < n) {
    const char b = text[i];
    if (b == '&' && i + 1 < n && text[i + 1] == '#') {
      // '&#', digits, ';' show as one character.
      const void* semi = std::memchr(text + i + 1, ';', n - i - 1);
      size_t j = semi ? static_cast<size_t>(static_cast<const char*>(semi) - text) : n;
      v -= static_cast<long>(j - i);
      i = j + 1;
    } else if (b == '<') {
      // A tag shows nothing; an unclosed one takes the rest and one more.
      const void* gt = std::memchr(text + i + 1, '>', n - i - 1);
      size_t j = gt ? static_cast<size_t>(static_cast<const char*>(gt) - text) : n;
      v -= static_cast<long>(j - i + 1);
      i = j + 1;
    } else {
      ++i;
    }
  }
  // An unclosed tag subtracts one more than its bytes, so "<b" reaches -1; hence the signed
  // counter and the floor at 0.
  return v > 0 ? static_cast<size_t>(v) : 0;
}
