// The token scanner: small routines that walk page text, statements, table
// records and configuration lines. Each takes a position inside a span
// [p, end) and returns a position or a length; none of them keeps state.
// Positions are pointers into stable texts; `end` is never null here.
#pragma once

#include <cstddef>
#include <cstdint>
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

const char* MatchBracket(const char* p, const char* end);
const char* MissingEnd(const char* opener, const char* end, char opener_byte);
int BracketCode(char c);
const char* TagEnd(const char* p, const char* end);
size_t BraceGroupLength(const char* p, const char* end);
size_t VariableTokenLength(const char* p, const char* end);
size_t WordLength(const char* p, const char* end);
size_t ArgumentLength(const char* p, const char* end);
size_t NameLength(const char* p, const char* end);
const char* SkipToken(const char* p, const char* end);
const char* ArgumentEnd(const char* p, const char* end);
const char* NextToken(const char* p, const char* end);        // null when none
const char* SkipArguments(const char* p, const char* end, int n);
const char* SkipBlanks(const char* p, const char* end);       // null when none
const char* SkipBlanksOrEnd(const char* p, const char* end);
const char* SkipNonBlank(const char* p, const char* end);
const char* SkipSemicolons(const char* p, const char* end);
const char* NextLine(const char* p, const char* end);         // null when none
const char* NextField(const char* p, const char* end, char stop);
const char* NumberEnd(const char* p, const char* end);
const char* FindChar(const char* p, const char* end, char c);
const char* FindCharBack(const char* begin, const char* pos, char c);
const char* FindCharUnescaped(const char* p, const char* end, char c);
// Entry of a blank-separated list equal to the word; the entry's end in *entry_end.
const char* FindWordInList(Span word, Span list, const char** entry_end = nullptr);
// First / last occurrence of the needle, or null (an empty needle finds nothing).
const char* FindText(Span needle, Span text);
const char* FindTextBack(Span needle, Span text);
bool StripEnclosing(const char** start, const char** end);
bool IsEntityBody(const char* p, const char* end);
bool IsEntity(const char* p, const char* end);
size_t VisibleLength(const char* text, size_t n);
