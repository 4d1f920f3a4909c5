// Element navigation over HTML-like text: tag names, the end and body of an
// element, the next tag, attribute texts and single attributes, close tags
// (with the notes kept for missing ones) and the close tags of the
// language's own block tags. Nothing is built: every routine walks the
// span it is given and returns positions in it.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
// What the searches for close tags of one walk over one text learned. A
// search that finds no close tag of a name has passed the rest of the text;
// when the scan is not tolerant, a second pass from there records every
// start and close tag of that name, and the close tag of each of those start
// tags follows from the record without searching again. A walk over a text
// with thousands of elements that are never closed then costs the text once
// per name instead of once per element. It serves only while its text stays
// as it was: one walk over one text owns one.
struct CloseTagMemo {
  struct Name {
    std::string name;                 // compared ignoring case
    const char* from = nullptr;       // where the search that found none began
    std::vector<const char*> opens;   // the position after each start tag passed, in order
    std::vector<const char*> closes;  // the start of each one's close tag, or null for none
  };
  const char* end = nullptr;
  std::vector<Name> names;
};

// The position after the element that starts at p. *body (when given)
// receives the element's body when it has a close tag, else none. `memo`
// (when given) serves and keeps what the search for its close tag learns.
const char* SkipElement(const char* p, const char* end, Span* body = nullptr, CloseTagMemo* memo = nullptr);
// The first '<' at or after p (brace groups stepped over whole), or null.
const char* NextTag(const char* p, const char* end);
// The attribute text of the tag at p: from the first non-blank after its
// name up to its '>' (or the '/' of "/>"); none when it has none.
Span TagAttributeSpan(const char* p, const char* end);
// A new text of the tag's attributes: run as markup, except for the
// language's own "<vell" tag and attribute texts of 5 bytes or less, which
// are copied. With `plain` (the caller's text is data) and under raw mode
// every attribute text is copied, never run. None when the tag has no
// attribute text.
std::optional<std::string> TagAttributeText(const char* p, const char* end, bool plain = false);
// Whether TagAttributeText runs the attribute text of this tag as markup.
bool AttributeTextIsRun(const char* p, const char* end, Span attributes, bool plain);
// Whether the tag (or, for a text that does not begin with '<', the
// attribute text) has the attribute, names compared ignoring case. *value
// (when given) receives its value without one enclosing pair: "y" for a bare
// name, none for an empty value or one beginning with '&'.
bool FindAttribute(Span tag, Span name, Span* value = nullptr);
// The position after the close tag of `tag` that matches at depth 1 from
// pos ("<rule" elements skipped whole); *close_start (when given) receives
// its start. A missing close tag is noted and gives `end` for both. `memo`
// as for SkipElement.
const char* FindCloseTag(Span tag, const char* pos, const char* end, const char** close_start,
                         CloseTagMemo* memo = nullptr);

// SkipElement when the text at p begins with the tag text (ignoring case,
// its '<' included, as in "<xmp>"), else null.
const char* SkipElementIf(const char* p, const char* end, Span tag);
// The first tag after the element at p when p is at a '<', else the first
// tag from p; null for a null p or when there is none.
const char* NextSibling(const char* p, const char* end);
// The body of the first element at or after p: from the first non-blank
// after its start tag to its close tag (the end when that is missing).
// False, with *body none, when there is no such element with a body.
bool FirstChildBody(const char* p, const char* end, Span* body);
// The start of the "rule" element among the elements from p whose "type"
// and "xtype" equal the given ones (ignoring case; an absent one matches
// only an absent one), else of the last rule whose type is "default"; null
// when neither exists. The rule runs to `end`: the caller reads it from its start.
const char* FindRule(const char* p, const char* end, Span type, Span xtype);
// The first element among those from p whose name, read as a pattern,
// matches `tag` (as MatchPattern matches: '<PRICE>' is the member "price"):
// *out receives its attribute `attr` (when given) or its body, none when
// that is missing. False, with *out none, when no element matches.
bool FindChildElement(const char* p, const char* end, Span tag, Span attr, Span* out);
// The first match of the needle in the text, or null. The options are
// letters: 't', 'v' and 'A' search inside tags too (as does a needle that
// begins with '<'; otherwise tags and "<xmp>" elements are stepped over);
// 'v' and 'f' take a match only at the start of a word. Case is ignored
// while ignore_case is set. Unbalanced brackets in the text are counted,
// never fatal, while it searches.
const char* SearchText(Span needle, Span text, Span options);
