// Element navigation over HTML-like text: the pieces the markup runner and
// the positional verbs need to find the close tags of the language's own
// block tags.
#pragma once

#include "runtime/text.h"

// True when the span begins with the word, followed by the span's end, a
// blank or a verb-suffix character.
bool SpanIsWordPrefix(Span span, Span word);
// The position after the close tag that matches an open '<vell' + name tag
// (nested tags of the same name counted), or `end` when there is none;
// *close_start (when given) receives the close tag's start, or `end`.
// The tag word is "vell" unless given; a none name matches '<vell>' blocks.
const char* FindVellClose(Span name, const char* pos, const char* end, const char** close_start,
                          Span tag_word = kNone);
