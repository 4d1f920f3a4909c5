// The plain wildcard match behind the "pat=" operator: '*' skips to a byte,
// '?' matches any byte, '\' quotes the next byte.
#pragma once

#include "runtime/text.h"

// Whole subject against whole pattern; folds case while ignore_case is set.
bool MatchWildcard(Span subject, Span pattern);
