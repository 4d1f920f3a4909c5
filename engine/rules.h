// The rule engine of document mode: markup run in rule mode, and the run of
// a loaded library file for its definitions.
#pragma once

#include "runtime/text.h"

struct FileObject;

const char* RunRuleMarkup(Span text);
