// The operand stack of the statement evaluator and the operators:
// arithmetic (applied as soon as the right operand arrives), comparisons,
// wildcard match and assignment (applied right to left at the clause end).
#pragma once

#include <optional>
#include <string>

#include "engine/interp_state.h"
#include "runtime/text.h"

void InitOperandStack();

Operand& OperandAt(int index);
Span OperandText(const Operand& e);
// Pushes an entry over a span of stable text (error 62 when full); the
// literal bit is added for a number.
void PushOperand(const char* start, const char* end, char op, uint8_t state);
// Pushes an entry that owns its text.
void PushOwnedOperand(std::string text, char op, uint8_t state);
// PushOperand with the print bit; then a pending arithmetic operator on the
// entry below is applied.
void PushWord(const char* start, const char* end, char op, uint8_t state);
void ClearOperand(Operand& e);
void EvaluateOperand(Operand& e);
void ApplyForceFlags(uint8_t marks);
void FlushOperand(Operand& e);
void FlushOperands(int first, int last);
std::string OperandsToString(int first, int last);
void ApplyOperator(uint8_t flags);
// Applies the statement's deferred operators right to left; the final text,
// or none when no operator was applied.
std::optional<std::string> ReduceOperators();
// Clears the entries above `base` without running them and sets the top there.
void DropOperandsAbove(int base);

// relation: 0 equal, 1 greater, -1 less, 2 greater or equal, -2 less or equal.
bool CompareValues(Span a, Span b, int relation, bool evaluate_left);
// Both texts as numbers. A text that is already a value (`*_is_value`) is
// converted directly; only operand text as written is run as a statement.
void EvalTwoNumbers(Span a, bool a_is_value, Span b, bool b_is_value, double* x, double* y);
// Assigns by the target's first byte; true when the value is not empty.
bool Assign(Span target, Span value);
// Assigns to the target T by its first byte: '&' or '\'' a variable ('&' and a
// quoted reference an object reference), '@' a cell, '$' an environment
// variable; any other ends the request with error 58. The flags say whether
// the items of an object reference and of a cell reference are evaluated, or
// are data taken as they stand.
void AssignTo(Span t, Span value, bool reference_as_written, bool cell_as_written);
