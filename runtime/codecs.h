// Value codecs: "EE-" values (letter pairs, mixed, or enciphered), "HH:"
// hex packets, query text shown as quoted pairs, and the Blowfish cipher
// with its Code64 text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/text.h"

// --- Hexadecimal byte pairs ---
// Writes the two upper-case digits of the byte at buf.
void PutHexByte(char* buf, unsigned char byte);
// The byte two characters read as (upper or lower case; other characters
// are not rejected and give what the digit arithmetic gives).
unsigned char GetHexByte(const char* p);
// The value of a hex pair (the lenient decoder used by URL decoding too).
char HexPairValue(char hi, char lo);

// --- "EE-" values ---
// Letter pairs of the value, mixed with two random bytes for modes 'b' and
// 'p'; none for an empty value. The "EE-" prefix and mode are not included.
std::optional<std::string> EncodeValue(Span value, char mode);
// Decodes an "EE-" body in place by its mode ('@': deciphered Code64 text).
void DecodeValue(std::string& body, char mode);
// The decoded value of a text longer than 4 bytes beginning "EE-"; any other
// text comes back as a plain copy.
std::string DecodeMarkedValue(Span value);
// The decoded value of an "EE-" text longer than 4 bytes, or none for any
// other text (which the caller uses as it is).
std::optional<std::string> EeDecode(Span value);

// --- "HH:" packets ---
void EmitHhEncoded(Span text, char escape);
std::string HhEncodeToString(Span text, char escape);
// Writes an "HH:" packet decoded to the current sink, or any other text
// unchanged; true when it was a packet.
bool EmitHhDecoded(Span value);
// The decoded text of an "HH:" packet, or a copy of any other text.
std::string HhDecodeToString(Span value);
std::string HhDecode(Span value);  // the same as HhDecodeToString
// The decoded field when the field is a packet (at least 4 bytes, "HH:").
std::optional<std::string> HhDecodeField(Span field);

// --- Query text ---
// The names and values of a URL query, each in double quotes, a name and
// its value separated by one blank, one pair per line.
void EmitQueryAsPairs(Span query);
std::string QueryToPairsString(Span query);
// A stored button value turned into the query the form reader runs; none
// for the y half of an image button or a value too short to hold one.
std::optional<std::string> ButtonValueToQuery(Span value);

// --- Blowfish (ECB, NUL-filled last block) and Code64 text ---
// Makes the key current; an empty or none key selects the site key (the map
// file's "pvt"), else the default key. The schedule runs only for a new key.
void BlowfishSelectKey(Span key);
void BlowfishKeySchedule(Span key);  // first 56 bytes of the key
void BlowfishEncryptBlock(uint32_t& left, uint32_t& right);
void BlowfishDecryptBlock(uint32_t& left, uint32_t& right);
void BlowfishEncryptBE(unsigned char* block);  // 8 bytes, big-endian halves
void BlowfishDecryptBE(unsigned char* block);
// Number of key schedules run in this process.
uint64_t BlowfishScheduleCount();
// The cipher text of the data (its Code64 text when as_text).
std::string EncryptBuffer(Span data, bool as_text);
// The plaintext (input as Code64 text when is_text), trailing NULs dropped.
std::string DecryptBuffer(Span data, bool is_text);
unsigned char Code64Value(char symbol);
std::string Code64Encode(Span bytes);
std::string Code64Decode(Span text);
// The key used when neither the caller nor the map file gives one: the
// environment setting VELL_DEFAULT_KEY, else "Wv4%pRz".
std::string DefaultCipherKey();
