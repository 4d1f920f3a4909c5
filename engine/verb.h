// What every verb handler sees: the common handler signature and the
// argument fetchers that take a verb's arguments by its suffix.
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

// One call of a verb: the operand (the verb word and the arguments that the
// token rules gave it) and, for name + suffix verbs, the suffix byte.
// For a name + suffix verb `suffix` points at the first suffix byte after the
// name; for a prefix name that ends in a suffix character ("ex.", "when:") at
// that character; otherwise it is null.
struct VerbCall {
  const char* start = nullptr;
  const char* end = nullptr;
  const char* suffix = nullptr;  // the first suffix byte ('!', '.', ':'), or null
};

using VerbHandler = void (*)(const VerbCall& call);

// The whole operand of a call.
inline Span CallOperand(const VerbCall& call) { return SpanOf(call.start, call.end); }

// Argument fetchers. Each takes a position (the start of the verb word for the
// first argument, or the position a previous fetcher returned) and the
// operand end, finds the next argument as the token after that position, and
// returns the position after what it took. A missing argument leaves *value
// empty (std::nullopt); an evaluated argument gives its output.
const char* NextArgScript(const char* pos, const char* end, std::optional<std::string>* value);
const char* RestArgScript(const char* pos, const char* end, std::optional<std::string>* value);
const char* ArgBySuffix(const char* pos, const char* end, const char* suffix,
                        std::optional<std::string>* value);
const char* ArgBySuffixNonEmpty(const char* pos, const char* end, const char* suffix,
                                std::optional<std::string>* value);
const char* NextArgBracketed(const char* pos, const char* end, const char* suffix,
                             std::optional<std::string>* value);
const char* NextArgBracketedNonEmpty(const char* pos, const char* end, const char* suffix,
                                     std::optional<std::string>* value);
const char* NextArgSigilMarkup(const char* pos, const char* end, const char* suffix,
                               std::optional<std::string>* value);
const char* NextArgAmpMarkup(const char* pos, const char* end, const char* suffix,
                             std::optional<std::string>* value);

// Small helpers that the verb families share.
// The call's suffix byte, or NUL.
inline char SuffixOf(const VerbCall& call) { return call.suffix ? *call.suffix : '\0'; }
// The text from the first non-blank at p to end; none when p is null or
// nothing is left.
Span RestFrom(const char* p, const char* end);
// The last argument by the verb's suffix (L+: an empty value counts as
// missing), fetched after `pos`, or after the verb word when pos is null.
std::optional<std::string> LastNonEmpty(const VerbCall& call, const char* pos = nullptr);
// The rest of a prefix verb's operand after its name (name_length bytes),
// from its first non-blank, evaluated as a statement; none when nothing is
// left. `raw` receives the rest as written.
std::optional<std::string> RestAfterName(const VerbCall& call, size_t name_length, Span* raw = nullptr);

bool IsSuffixOnlyWord(const char* pos, const char* end);
int EvalToInt(Span text);
// atoi of a span: leading blanks, a sign and digits; anything else gives 0.
int AtoiSpan(Span text);
// From the first non-blank at pos: *n = EvalToInt of that token; returns the
// token's end, or null (and *n = 0) when nothing is left.
const char* NextWordInt(const char* pos, const char* end, int* n);
bool TestDefined(Span reference);

// The as-written test. True when a fetched argument's value is its text as
// written in the page: the evaluation changed nothing but the enclosing pair
// of a bracket form ("..", [..], (..)). Such a value is the site's own code
// (its reference items and the name forms '&', '%', '~' may still be
// evaluated, its file names used as given); any other value came out of an
// evaluation and is data (a computed name goes through GuardComputedPath).
// `raw` is the argument's text in the page.
bool SameAsWritten(Span raw, const std::optional<std::string>& value);
// The same for the argument that a fetcher took from `pos` up to `taken_end`
// (the position the fetcher returned).
bool AsWritten(const char* pos, const char* taken_end, const std::optional<std::string>& value);
// Whether the argument, as written, reads a variable whose value a visitor
// gave ('&name' or '\'name', also inside braces or brackets): the text it
// gives is then data, even for the verbs whose argument is markup to run.
bool ArgumentReadsInputVar(Span arg);
