// The two pattern matchers. MatchPattern compares tag names with patterns
// that hold bracketed groups of alternatives, wildcards and numeric ranges
// (element navigation); MatchWildcard is the plain wildcard match behind the
// "pat=" operator ('*' skips to a byte, '?' matches any byte, '\' quotes the
// next byte). Both match the whole subject against the whole pattern in one
// left-to-right walk without backtracking.
#pragma once

#include "runtime/text.h"

// Whole subject against whole pattern, ASCII letters folded to upper case.
// Outside a group every byte is a literal; '[' .. ']' is a group (the first
// ']' not escaped by a backslash ends it, else the pattern's end).
bool MatchPattern(Span subject, Span pattern);

// One group (the text between '[' and ']') at subject position s: the
// subject position after the match, or null when no alternative matches.
// `next` points at the pattern byte after the group, or is null at the
// pattern's end. A group that begins with '{' is run as markup first and
// its output is used as the group.
const char* MatchPatternGroup(const char* s, const char* se, Span group, const char* next);

// Whole subject against whole pattern; folds case while ignore_case is set.
bool MatchWildcard(Span subject, Span pattern);
