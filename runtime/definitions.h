// The definition index: a 1000-bucket hash of named definitions (user tags
// and routines) used by the three definition tables. NameHash is also the
// hash of the variable table.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/text.h"

// Bucket of a name: the engine's 16-bit name hash modulo `modulus`. Only the
// length, the first and the last byte count (bytes taken as signed); the
// walk order of the index and of the variable table depends on it.
unsigned NameHash(Span name, unsigned modulus);

inline constexpr unsigned kDefBuckets = 1000;

struct DefinitionEntry {
  const char* key = nullptr;        // the defined name inside the defining text
  const char* value_end = nullptr;  // end of the defining statement
  const char* mode = nullptr;       // the byte after "define": '!' or ':'
};

struct DefinitionIndex;

DefinitionIndex* DefIndexNew();
void DefIndexFree(DefinitionIndex* index);
// Adds a definition: `name` lies in the defining text, which runs on to
// `value_end`. A definition whose text is not kept for the whole request is
// copied into kept storage first, so entries never point at freed text.
void DefIndexInsert(DefinitionIndex* index, Span name, const char* value_end, const char* mode);
// The newest entry for the name, or null; on a hit definition_mode is set
// from the entry's mode.
const DefinitionEntry* DefIndexLookup(DefinitionIndex* index, Span name);
// Every entry: buckets 0 to 999, newest first within a bucket.
void DefIndexWalk(DefinitionIndex* index, const std::function<void(const DefinitionEntry&)>& cb);

// Notes a text that stays in place until the process ends (a KeepText
// result): definitions that lie inside it are recorded without a copy.
void NoteKeptText(Span text);
// Forgets every noted text (DropKeptTexts, between two requests of a test).
void ForgetKeptTexts();
