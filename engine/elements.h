// Element navigation over HTML-like text: tag names, the end and body of an
// element, the next tag, attribute texts and single attributes, close tags
// (with the notes kept for missing ones) and the close tags of the
// language's own block tags. Nothing is built: every routine walks the
// span it is given and returns positions in it.
#pragma once

#include <optional>
#include <string>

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

// The name of the tag at p: blanks and one '<' skipped, up to a blank, '/'
// or '>' (a close tag's leading '/' belongs to the name; bracket groups in
// it are skipped whole). An empty name is error 16.
Span TagName(const char* p, const char* end);
// The position after the element that starts at p. *body (when given)
// receives the element's body when it has a close tag, else none.
const char* SkipElement(const char* p, const char* end, Span* body = nullptr);
// The first '<' at or after p (brace groups stepped over whole), or null.
const char* NextTag(const char* p, const char* end);
// The attribute text of the tag at p: from the first non-blank after its
// name up to its '>' (or the '/' of "/>"); none when it has none.
Span TagAttributeSpan(const char* p, const char* end);
// A new text of the tag's attributes: run as markup, except for the
// language's own "<vell" tag and attribute texts of 5 bytes or less, which
// are copied. None when the tag has no attribute text.
std::optional<std::string> TagAttributeText(const char* p, const char* end);
// Whether the tag (or, for a text that does not begin with '<', the
// attribute text) has the attribute, names compared ignoring case. *value
// (when given) receives its value without one enclosing pair: "y" for a bare
// name, none for an empty value or one beginning with '&'.
bool FindAttribute(Span tag, Span name, Span* value = nullptr);
// The position after the close tag of `tag` that matches at depth 1 from
// pos ("<rule" elements skipped whole); *close_start (when given) receives
// its start. A missing close tag is noted and gives `end` for both.
const char* FindCloseTag(Span tag, const char* pos, const char* end, const char** close_start);
