// Output writer and text encoders: every value is written through these
// routines to the current output sink, with the one-shot field width; also
// the span comparisons shared by the scanner, evaluator and dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "runtime/output.h"
#include "runtime/text.h"

// The places noted by NoteMissingTerminator in this request. A place is a
// position with a fingerprint of the text searched from it; only the
// engine reads these (no address ever reaches a variable).
struct NotedPlace {
  const char* pos = nullptr;
  size_t length = 0;
  uint64_t hash = 0;
  bool operator==(const NotedPlace& o) const { return pos == o.pos && length == o.length && hash == o.hash; }
};
struct NotedPlaceHash {
  size_t operator()(const NotedPlace& p) const {
    return std::hash<const void*>()(p.pos) ^ (p.hash * 0x9E3779B97F4A7C15ull) ^ p.length;
  }
};
struct CloseTagNotes {
  std::unordered_set<NotedPlace, NotedPlaceHash> places;
  size_t recorded_bytes = 0;  // "x-nt-body" packets recorded so far
  int32_t serial = 0;         // places recorded so far
};

// The text under the one-shot field width (g_ctx->out.field_width, cleared
// after use): a negative width pads on the left, a positive one on the
// right; the width counts visible characters but cuts bytes. Without a width
// this is a plain copy.
void EmitPadded(const char* text, size_t n);
void EmitSpan(Span s);  // through EmitPadded; none/empty writes nothing, width stays pending
void EmitSpaces(int n);  // |n| blanks, no width
void EmitSpanOrDefault(Span s, const char* fallback);
// The token without one enclosing "..", or [..] unless keep_brackets; a null
// end takes the token at start, looked for within 80 bytes of a
// NUL-terminated text.
void EmitUnquoted(const char* start, const char* end, bool keep_brackets);
// A literal: "..", [..] written without the pair, {..} run as markup.
void EmitLiteral(Span s);
void EmitTrimmed(Span s);  // without leading/trailing blanks, padded even when empty
void EmitValue(Span s);    // a stored value: "HH:@" decoded, other "HH:" as is, else EmitLiteral
void EmitRounded(double x);  // "%.0f"
void EmitNumber(double x);   // "%.16g"
void EmitInt(int32_t x);     // "%i"

// Encoders: they write their output unpadded.
void Flatten(Span s);     // tokens joined by one blank, or a TAB where the gap held one
void Urlize(Span s);      // %XX for all but ASCII letters, digits and "@:/_-.!"
void Unurlize(Span s);    // %XX decoded; '+' stays
void EmitUrlPair(Span name, Span value);  // "&" name "=" value, both urlized
void Tagize(Span s);      // "&lt;"/"&gt;" to "<lt/>"/"<gt/>", <xmp> elements copied whole
// Records a close tag missing after `pos` (the search ran from pos to end)
// in "x-no-term" (the tag name), "x-nt-body" (the text searched, as an
// "HH:" packet with escape '@') and "x-nt-pos" (the place's serial number in
// the request: 1, 2, ...), once per place; the condition flag is kept. A
// place is its position together with the length and a hash of the text
// searched, so a text that moved or was freed never passes for one noted
// before. Places are recorded while the packets recorded so far total less
// than kMaxNotedBytes; later ones are not recorded.
void NoteMissingTerminator(Span tag, const char* pos, const char* end);
inline constexpr size_t kMaxNotedBytes = 65536;
void WrapText(Span s, int width);  // lines of at most width, joined by "\r\n"
// In place: blank runs squeezed (see Squeeze in writer.cpp); returns the new
// length (no NUL is written).
size_t Squeeze(char* start, size_t n);

const char* IntToText(int32_t x);   // in number_text
const char* RealToText(double x);   // in number_text, "%f"
std::string FormatNumber(double x); // "%.16g"

// The bytes of a equal the a.size() bytes at other (upper-case folded while
// g_ctx->ignore_case is set).
bool SpanEqualAt(Span a, const char* other);
bool SpanEquals(Span a, Span b);
bool SpanEqualsNoCase(Span a, Span b);
// Equal after one enclosing ".." (else [..]) pair is dropped from each side.
bool ValueEquals(Span a, Span b);
bool CharsEqualNoCase(char a, char b);
// The first n bytes of text equal those of the NUL-terminated name, and the
// name's byte n is a blank or its end.
bool NameEqualsPrefix(const char* name, const char* text, size_t n);
// Sort order of two list entries: a and b run from an entry to the list end;
// their first tokens are compared as unsigned bytes, folded to lower case
// while g_ctx->ignore_case is set.
int CompareWordsForSort(Span a, Span b);
