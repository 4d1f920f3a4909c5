// The definition index: a 1000-bucket hash of named definitions (user tags
// and routines) used by the three definition tables. NameHash is also the
// hash of the variable table.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/text.h"

// Bucket of a name: the engine's 16-bit name hash modulo `modulus`.
unsigned NameHash(Span name, unsigned modulus);

struct DefinitionEntry {
  const char* key = nullptr;        // the defined name inside the defining text
  const char* value_end = nullptr;  // end of the defining statement
  const char* mode = nullptr;       // the byte after "define": '!' or ':'
};

struct DefinitionIndex;

DefinitionIndex* DefIndexNew();
void DefIndexFree(DefinitionIndex* index);
void DefIndexInsert(DefinitionIndex* index, Span name, const char* value_end, const char* mode);
// The newest entry for the name, or null.
const DefinitionEntry* DefIndexLookup(DefinitionIndex* index, Span name);
void DefIndexWalk(DefinitionIndex* index, const std::function<void(const DefinitionEntry&)>& cb);
