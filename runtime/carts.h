// Carts and counter files: cart identifiers drawn under lock, and the
// numbered counter files (uni, order, automatic numbers, the error log).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "runtime/text.h"

struct CartState {
  std::string cart_id;
  std::string uni_number;
  std::string order_number;
};

// A cart identifier is 12 characters: "YYMDD" (month 'A'..'L'), counter,
// random, counter, '.', counter, random, counter (letters 'a'..'z').
inline constexpr char kNewCartFileId[] = "00A01flg.cfe";  // text of a new cart counter file
inline constexpr char kNoCartFileId[] = "00A01xxx.xxx";   // the cart counter file cannot be used
inline constexpr char kSharedCartId[] = "00A00aaa.aaa";   // the fixed cart that page code may choose

// The exact identifier shape: [0-9]{2}[A-L][0-9]{2}[a-z]{3}.[a-z]{3}.
bool HasCartShape(Span id);
// An identifier that could have been drawn up to today: the exact shape, a
// date part not later than today's (compared as text) and a day other than "00".
bool ValidCart(Span id);
// Advances the counter letters of `id` and stamps it with today's date and
// two new random letters. A text that is not a usable identifier counts as
// the text of a new cart counter file.
void NextCartId(std::string& id);
// Draws the request's cart identifier from the cart counter file and sets
// the variable "cart" to it; returns the value of "cart".
Span NewCart();
// A random lower-case letter from the operating system's random source.
char RandomLetter();

// Adds one to the counter file at `path` under its lock (a missing file
// counts as "0" and is created) and returns the new value; none when the file
// can neither be opened nor created, or the new value could not be written.
// With `quiet` (the error log's own counter) the request never ends here.
std::optional<std::string> BumpCounterFile(Span path, bool quiet = false);
// The number at the start of `text` plus one; when `limit` is not 0 and the
// value is negative or above it, 1.
std::string NextCounterValue(Span text, uint32_t limit);

// Opens a data file for update under its byte-0 lock, creating it when it is
// missing but never truncating it, so a second request waiting for the lock
// always sees the first one's text. With `append` writes go to the end (the
// error log); without, the caller writes at the offsets it chooses. None when
// the file can neither be opened nor created. With `quiet`, a failure that
// would end the request in the file layer (error 4) also gives none.
FILE* OpenDataFile(const char* path, bool append, bool quiet);
void CloseDataFile(FILE* stream, bool append);
// The whole text of an open data file (read from its start).
std::string ReadDataFile(FILE* stream);
// Writes `text` at the start of the file; with `truncate` the file is then cut
// to its length. False when any write or the truncate failed.
bool WriteDataFile(FILE* stream, Span text, bool truncate);
