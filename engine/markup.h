// The markup runner: page text is copied to the current sink while brace
// statements, "<vell" tags, block tags, end tags and verbatim areas are
// handed to the statement evaluator. RunPage and RunMarkup are declared in
// runtime/engine_calls.h.
#pragma once

#include "runtime/engine_calls.h"
#include "runtime/text.h"

// tag: the '<'; name: the byte after "<vell"; close: the tag's '>'.
const char* RunBlockTag(const char* tag, const char* name, const char* close, const char* markup_end);
// text: the byte after "</vell"; close: the tag's '>'.
void RunEndTag(const char* text, const char* close);
void TrackXmp(const char* start, const char* end);
