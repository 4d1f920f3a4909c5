// Classes, the attribute list of a tag, and the object references of
// document mode: properties and attributes of the element whose rule is
// running, members of its body, and 'first.rest' references resolved by
// fixed lookups or by handler routines.
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

struct TagState;
struct TagAttribute;

// --- Classes: class NAME is the variable NAME (lower-cased) + "_class".
// Classes are site code: a value stored from form input counts as none. The
// condition flag is left as it was.
std::optional<std::string> GetClassBody(Span name);  // a copy of the class text
bool IsClass(Span name);
// Sets the class variable from the "class" element at the start of text:
// its body, whose first tag names the class. Without a body nothing.
void DefineClass(Span text);

// --- The attribute list of a tag state.
// Parses an attribute text into entries (names beginning '-' skipped; a
// bare name has the value "y"); the 33rd entry is error 703.
void ParseAttributes(TagState* tag, Span text);
void AddAttributeEntry(TagState* tag, Span name, Span value);
TagAttribute* FindAttributeEntry(TagState* tag, Span name);
// True when the entry exists and has a value; the entry is marked used in
// either case. False without the entry (*value then untouched).
bool TakeAttribute(TagState* tag, Span name, Span* value);
// Writes the entries, separated by one blank: name, or name="value" with a
// double quote inside the value written "&quot;". With skip_used the
// entries marked used are left out.
void OutputAttributes(TagState* tag, bool skip_used);
// The attribute in the raw start tag (raw mode) or in the attributes in
// use; false when the tag state or that text is missing or the attribute
// is absent. *value is none when it has no value.
bool FrameAttribute(TagState* tag, Span name, Span* value);
// Nothing for none; in raw mode the text unchanged, else run as rule markup.
void OutputObjectText(Span text);

// --- References. `as_written` tells whether the reference was written in
// the page (true) or came out of an evaluation (false): a computed
// reference is data, so its '@' cell is read (written) with data parts and
// never run, and a computed member is looked for as it stands.
void ReferenceValue(Span reference, bool as_written);
void AssignReference(Span reference, Span value, bool as_written);
// The tag whose rule is running (the top of the rule-object stack), or null.
TagState* CurrentRuleTag();
void TagProperty(Span name);
void TagAttributeValue(Span name);
void ObjectMember(Span reference, bool from_parent, bool as_written);
