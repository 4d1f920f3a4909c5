// Evaluation into text: running markup or a statement into a captured
// string, the printing of one statement operand, and the choice between
// markup and statement evaluation by a verb suffix or enclosing brackets.
#pragma once

#include <string>

#include "runtime/engine_calls.h"
#include "runtime/text.h"

// MarkupToString and ScriptToString are declared in runtime/engine_calls.h.
std::string EmptyResult();
std::string RuleMarkupToString(Span text);
std::string BracketedToString(Span text);
// Runs the statement into a capture sink that starts with `capacity` bytes.
std::string ScriptToBuffer(size_t capacity, Span text);
// Markup when the suffix is ':', else a statement.
std::string EvalArgument(Span text, char suffix);
const char* RunArgument(Span text, char suffix);

// Writes one operand of a statement: a quoted string's inner text, a
// bracket group run as markup, a brace group run as a statement, a number
// unchanged, or a word run by the verb dispatcher.
void EvalOperand(Span operand);
// Bracket form of an argument: "..." and (...) give their inner text,
// [...] runs its inner text as markup, anything else runs whole as markup.
void EmitBracketed(Span text);
// As EmitBracketed for a pair that spans the whole text ("..", [..], {..}:
// the brace group runs as a statement); any other text runs as markup.
void EvalBracketed(Span text);

// The inner text of a bracket or quote pair at the ends of `text`: both
// bytes dropped when the span has at least two bytes and ends with
// `closer`; an unclosed opener only loses itself.
Span InnerOfPair(Span text, char closer);
