// The verb dispatcher: the one place where a word of the page language
// becomes an action. The verb table is data: one ordered table per
// first-byte group, each row {name, form, handler}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/verb.h"
#include "runtime/text.h"

// How a row's name is matched against the operand (case-sensitive, in place).
enum class VerbForm : uint8_t {
  kWhole,           // the operand is exactly the name
  kSuffix,          // the name, then only verb-suffix characters up to a blank (at least one)
  kPrefix,          // the operand starts with the name
  kSuffixOrWhole,   // kSuffix, or else kWhole
  kWholeOrSuffix,   // kWhole, or else kSuffix
  kPrefixExact,     // the name alone: a blank or the operand end follows it
  kPrefixNumber,    // the name followed directly by a digit
  kEnvironment,     // any word whose first byte is '$' (the name is "$")
};

// Bits of VerbRow::flags.
inline constexpr uint8_t kVerbShopOnly = 0x01;  // tested only while shop_mode is set

struct VerbRow {
  std::string_view name;
  VerbForm form;
  VerbHandler handler;
  uint8_t flags = 0;
};

struct VerbGroup {
  const char* label;  // "e", ".", "default", ...: the first byte it serves
  const VerbRow* rows;
  size_t count;
};

// Runs one operand (the verb word and the arguments the token rules gave it).
void RunVerb(Span operand);

// The groups in the order the dispatcher knows them: the early forms, the
// first-byte groups, the default group, and the words of the common tail.
const VerbGroup* VerbGroups(size_t* count);
// The group that serves words beginning with the byte (the default group
// for any byte without a group of its own).
const VerbGroup& GroupForByte(char first);
// The first row of the group that matches the operand, or null; *suffix
// receives the suffix byte the handler sees.
const VerbRow* MatchVerb(const VerbGroup& group, Span operand, const char** suffix);
