// Services of other modules that the engine calls and whose owners have not
// published a header for them yet. Each has a stand-in in engine/pending.cpp
// that ends the request visibly until the real routine lands.
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

// Appends one row to the error log (not fatal).
void LogError(int code, Span extra);
