// Services of other modules that the engine calls and whose owners have not
// published a header for them yet. Each has a stand-in in engine/pending.cpp
// that ends the request visibly until the real routine lands.
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

// Path mapping: a path in the language's notation to a file-system path;
// none for an empty or all-blank path.
std::optional<std::string> PathMap(Span path);
// Appends one row to the error log (not fatal).
void LogError(int code, Span extra);
