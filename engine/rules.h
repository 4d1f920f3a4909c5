// The rule engine of document mode: markup run in rule mode, and the run of
// a loaded library file for its definitions.
#pragma once

#include "runtime/text.h"

struct FileObject;

// Runs a text as rule markup, writing to the current output sink; returns
// where the walk stopped. With `plain_attributes` the attribute texts of
// its elements are data: copied as they stand, never evaluated (for a text
// that came from form input). The text must stay in place while it runs.
// Every run counts one level of the request's rule-run depth.
const char* RunRuleMarkup(Span text, bool plain_attributes = false);

struct TagState;

// Runs the rule of the class chosen by type and xtype as rule markup; false
// when the class, its first element's body or such a rule is missing.
bool DoRule(Span class_name, Span type, Span xtype);
// Runs each top-level element of the text whose name is a class (and not
// "rule") through the rule markup runner.
void IterateDoVerbs(Span text);
// Runs the text once per child element of the tag's body (by the suffix:
// ':' as markup, else as a statement).
void EachVerb(TagState* tag, Span text, char suffix);
