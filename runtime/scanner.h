// The token scanner: small routines that walk page text, statements, table
// records and configuration lines. Each takes a position inside a span
// [p, end) and returns a position or a length; none of them keeps state.
// Positions are pointers into stable texts; `end` is never null here, and a
// look-ahead at `end` sees "no byte".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/text.h"

// Class bits of CharClassTable.
inline constexpr uint8_t kClsOpener = 0x01;
inline constexpr uint8_t kClsNestingOpener = 0x02;
inline constexpr uint8_t kClsLineEnd = 0x04;
inline constexpr uint8_t kClsSigil = 0x08;
inline constexpr uint8_t kClsVerbSuffix = 0x10;
inline constexpr uint8_t kClsTilde = 0x20;
inline constexpr uint8_t kClsWordTerminator = 0x40;
inline constexpr uint8_t kClsCloser = 0x80;

extern const uint8_t CharClassTable[256];
inline uint8_t CharClass(char c) { return CharClassTable[static_cast<unsigned char>(c)]; }

// Position just after the closer that matches the opener at p ('(' '[' '{'
// '<'); only the opener's own kind nests. A missing closer goes to
// MissingEnd; when that returns (tolerant scanning) the result is end.
const char* MatchBracket(const char* p, const char* end);
// A missing closer: error 10 + BracketCode (clause = opener..end), or, while
// scanning is tolerant and the opener is not '{', counted in
// "x-missing-ends" and the opener position + 1 returned (the opener itself
// when it is not below end).
const char* MissingEnd(const char* opener, const char* end, char opener_byte);
int BracketCode(char c);  // '{' 1, '[' 2, '(' 3, '"' 5, else 0
// Position just after the '>' closing the tag at p (groups and strings
// inside skipped); the start itself when tolerant scanning finds none.
const char* TagEnd(const char* p, const char* end);
size_t BraceGroupLength(const char* p, const char* end);  // missing '}': error 11
size_t VariableTokenLength(const char* p, const char* end);
size_t WordLength(const char* p, const char* end);
size_t ArgumentLength(const char* p, const char* end);
size_t NameLength(const char* p, const char* end);  // word less trailing suffix bytes
const char* SkipToken(const char* p, const char* end);
const char* ArgumentEnd(const char* p, const char* end);
const char* NextToken(const char* p, const char* end);        // null when none
const char* SkipArguments(const char* p, const char* end, int n);  // null when none
const char* SkipBlanks(const char* p, const char* end);       // null when none
const char* SkipBlanksOrEnd(const char* p, const char* end);
const char* SkipNonBlank(const char* p, const char* end);
const char* SkipSemicolons(const char* p, const char* end);
const char* NextLine(const char* p, const char* end);         // null when none
const char* NextField(const char* p, const char* end, char stop);  // null when none
const char* NumberEnd(const char* p, const char* end);
const char* FindChar(const char* p, const char* end, char c);  // null when none
// Last c at or before pos and not before begin; a null pos means the end of
// the NUL-terminated text at begin.
const char* FindCharBack(const char* begin, const char* pos, char c);
// First c not escaped by a backslash (a backslash skips the byte after it).
const char* FindCharUnescaped(const char* p, const char* end, char c);
// Entry of a blank-separated list equal to the word (ValueEquals); the
// entry's end in *entry_end.
const char* FindWordInList(Span word, Span list, const char** entry_end = nullptr);
// First / last occurrence of the needle, or null (an empty needle finds
// nothing). Folds case while g_ctx->ignore_case is set.
const char* FindText(Span needle, Span text);
const char* FindTextBack(Span needle, Span text);
// Removes one enclosing "..", [..], {..} or (..) pair that spans the whole
// text; true when it did.
bool StripEnclosing(const char** start, const char** end);
// The three parts joined; none when all three are empty.
std::optional<std::string> Concat3(Span a, Span b, Span c);
bool IsEntityBody(const char* p, const char* end);
bool IsEntity(const char* p, const char* end);
// Characters the text shows: tags count 0, numeric entities 1.
size_t VisibleLength(const char* text, size_t n);
