// The variable store: named text values of one request in 3000 hash buckets,
// each with a kind, input marks (from-input, was-input, verified) and an
// optional binding to a file object (tables named "<var>.lcl").
// Also the small value predicates, SQL quoting and environment setting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/text.h"

struct FileObject;

// Input flags of a variable.
inline constexpr uint8_t kFromInput = 0x01;  // current value was stored from form input
inline constexpr uint8_t kWasInput = 0x02;   // stored from form input at some time
inline constexpr uint8_t kVerified = 0x04;   // value came from a verified "EE-@" form value

inline constexpr unsigned kVarBuckets = 3000;

// Kinds of 32 and above are numeric (SQL quoting writes a number bare).
inline constexpr uint16_t kNumericKind = 32;

// One variable. Records are never moved or freed during the request, so a
// Variable pointer stays valid until the request ends.
struct Variable {
  Variable* next = nullptr;  // next record of the same bucket
  std::string name;
  // Unbound: the owned value when has_value. Bound: `view` shows the file
  // object's text (refreshed on every lookup) and `value` is unused.
  std::string value;
  bool has_value = false;
  Span view;
  std::optional<std::string> input_copy;  // the value as stored during form input
  uint16_t kind = 0;
  uint8_t placeholder = 0;  // 1: the record exists but the variable counts as not set
  uint8_t input_flags = 0;  // kFromInput | kWasInput | kVerified
  uint8_t handler = 0;      // 1: the value was stored by SetHandler (runnable handler)
  FileObject* bound = nullptr;

  // The value, or none.
  Span Value() const {
    if (bound) return view;
    return has_value ? Span(value) : kNone;
  }
  bool HasValue() const { return bound ? !IsNone(view) : has_value; }
};

struct VariableTable;

struct VarState {
  VariableTable* table = nullptr;
  std::string vctx_result;        // text of the last handler / quoting read
  bool noting_wait = false;       // an allocation wait is being noted (no recursion)
  std::vector<Variable*> bound;   // records bound to a file object
  // Reads of outside input: a variable whose value came from form input,
  // a kept input copy, the raw query or body texts, an environment word that
  // carries the request. The command verbs compare it around each piece of
  // a command line; every reader that hands such a text on bumps it.
  uint64_t outside_input_reads = 0;
};

void VarTableNew();   // creates the request's empty table
void VarTableFree();

Variable* FindVar(Span name);
Variable* NewVar(Span name);
Variable* FindOrNewVar(Span name);

// Stores a value; an empty or none value leaves the variable with no value.
Variable* SetVar(Span name, Span value);
Variable* SetVarResetModes(Span name, Span value);
void SetVarFromInput(Span name, Span value);
// The value, or none; sets value_kind and the condition flag.
Span GetVar(Span name);
// GetVar, but none when the record's input flags share a bit with `mask`:
// the guard for variables the engine itself reads to decide something a
// visitor must not decide.
Span GetTrustedVar(Span name, uint8_t mask = kFromInput);
Span GetVarInputCopy(Span name);
void UnsetVar(Span name);
void IncrementVar(Span name);
uint16_t SetVarKind(Span name, uint16_t kind);
void SetHandler(Span name, Span context, Span text);
size_t VarSize(Span name, size_t length);
// Appends text (with the separator when the variable already has text).
// With a none text it only reads. Returns the value after the call.
// Reads the raw record value: no handler, no quoting, no hiding.
Span AppendVar(Span name, Span text, Span separator);
bool IsVarSet(Span name);
int TestVarFlags(Span name, uint8_t mask);  // 2 absent, 1 shares a bit, 0 not
// Calls the callback once per record, bucket by bucket, with the variables
// "hash-chain", "chain-link", "name" and "value" set for it.
void EachVar(const std::function<void(Variable*)>& callback);

// File-bound variables (tables named after a variable with ".lcl").
Span BindFileToVar(FileObject* file, Span name);
void BindVarToFile(FileObject* file, Variable* record);
void RefreshBoundVar(Variable* record);
void RefreshVarByName(Span name);
// Clears every binding to the record; a bound variable keeps a copy of the
// text the record held, so no data is lost and nothing points at the record.
void UnbindFileObject(FileObject* file);

// Predicates and small operations.
bool IsNumber(Span text);
bool IfYes(Span text);
bool IsNonEmpty(Span text);
void NegateCondition();
// The first ASCII letter from p, or the last space of a run of spaces (the
// end when the run reaches it).
const char* SkipNonLetters(const char* p, const char* end);
bool Fuzzy(Span a, Span b);
// The text after one leading sigil ($ % & ' ? @ ~).
Span SkipSigil(Span text);
// End of the word at the first non-blank from *position, which moves to that
// word's start; when only blanks remain *position becomes null and the
// result is `end`.
const char* NextWordEnd(const char** position, const char* end);
// When the text names a variable (none of its first six bytes is ':', '/'
// or '\') that has a value not set from form input, the text becomes a copy
// of that value. Returns true when it was replaced.
bool ResolveIndirectName(std::string& text);
// The value quoted for the current SQL dialect (kind from value_kind).
std::string SqlQuoteValue(Span value);
// Counts one read of outside input (VarState::outside_input_reads).
void NoteOutsideInput();
// The environment words that carry the request: names beginning "HTTP_",
// QUERY_STRING, PATH_INFO, PATH_TRANSLATED, CONTENT_TYPE, REMOTE_HOST and
// REMOTE_USER.
bool IsRequestEnvironmentName(Span name);
// setenv of name=value; an empty name or one holding '=' sets nothing.
void SetEnvVar(Span name, Span value);
// The marker a verified "EE-@" form value begins with when "uu" is not set
// by the site: the environment setting VELL_EE_MARKER, else "vell".
std::string ConfiguredVerificationMarker();
