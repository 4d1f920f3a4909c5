// Value codecs: "EE-" enciphered values and "HH:" hex packets, and the
// Blowfish cipher with its Code64 text form.
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

// Writes an "HH:@..." value decoded to the current sink.
void EmitHhDecoded(Span value);
// The decoded text of an "HH:@..." value.
std::string HhDecode(Span value);
// The value of a hex pair (the lenient decoder used by URL decoding too).
char HexPairValue(char hi, char lo);
// Deciphers an "EE-@..." value with the current key; none when it cannot.
std::optional<std::string> EeDecode(Span value);

// Declared for the comparisons of the language engine: a text longer than 4
// bytes that begins "EE-" decoded with the mode in its fourth byte; any
// other text copied.
std::string DecodeMarkedValue(Span text);
