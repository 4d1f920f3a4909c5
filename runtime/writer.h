// Output writer and text encoders: every value is written through these
// routines to the current output sink, with the one-shot field width; also
// the span comparisons shared by the scanner, evaluator and dispatcher.
#pragma once

#include <string>

#include "runtime/output.h"
#include "runtime/text.h"

void EmitPadded(const char* text, size_t n);
void EmitSpan(Span s);  // through EmitPadded; none/empty writes nothing
void EmitSpaces(int n);
void EmitSpanOrDefault(Span s, const char* fallback);
void EmitUnquoted(const char* start, const char* end, bool keep_brackets);
void EmitLiteral(Span s);
void EmitTrimmed(Span s);
void EmitValue(Span s);
void EmitRounded(double x);
void EmitNumber(double x);
void EmitInt(int32_t x);

void Flatten(Span s);
void Urlize(Span s);
void Unurlize(Span s);
void EmitUrlPair(Span name, Span value);
void Tagize(Span s);
void WrapText(Span s, int width);
size_t Squeeze(char* start, size_t n);  // in place; returns the new length

const char* IntToText(int32_t x);   // in number_text
const char* RealToText(double x);   // in number_text, "%f"
std::string FormatNumber(double x); // "%.16g"

bool SpanEqualAt(Span a, const char* other);
bool SpanEquals(Span a, Span b);
bool SpanEqualsNoCase(Span a, Span b);
bool ValueEquals(Span a, Span b);
bool CharsEqualNoCase(char a, char b);
bool NameEqualsPrefix(const char* name, const char* text, size_t n);
int CompareWordsForSort(Span a, Span b);
