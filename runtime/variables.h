// The variable store: named text values of one request in 3000 hash buckets,
// each with a kind, input marks (from-input, was-input, verified) and an
// optional binding to a file object (tables named "<var>.lcl").
// Also the small value predicates, SQL quoting and environment setting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/text.h"

struct FileObject;

// Input flags of a variable.
inline constexpr uint8_t kFromInput = 0x01;  // current value was stored from form input
inline constexpr uint8_t kWasInput = 0x02;   // stored from form input at some time
inline constexpr uint8_t kVerified = 0x04;   // value came from a verified "EE-@" form value

struct Variable;
struct VariableTable;

struct VarState {
  VariableTable* table = nullptr;
  std::string vctx_result;  // text of the last handler / quoting read
  bool noting_wait = false; // an allocation wait is being noted (no recursion)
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
Span AppendVar(Span name, Span text, Span separator);
bool IsVarSet(Span name);
int TestVarFlags(Span name, uint8_t mask);  // 2 absent, 1 shares a bit, 0 not
void EachVar(const std::function<void(Variable*)>& callback);

// File-bound variables (tables named after a variable with ".lcl").
Span BindFileToVar(FileObject* file, Span name);
void RefreshVarByName(Span name);
void UnbindFileObject(FileObject* file);  // clears every binding to the record

// Predicates and small operations.
bool IsNumber(Span text);
bool IfYes(Span text);
void NegateCondition();
bool Fuzzy(Span a, Span b);
std::string SqlQuoteValue(Span value);
void SetEnvVar(Span name, Span value);
