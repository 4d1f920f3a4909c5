// The state of one start tag being handled by the rule runner of document
// mode: the element, its class, its attributes and the rule being run.
// The rule runner owns the records (one per run, reused for each element)
// and the rule-object stack points at them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TagAttribute {
  const char* name = nullptr;
  const char* name_end = nullptr;
  const char* value = nullptr;  // null: no value
  const char* value_end = nullptr;
  uint16_t flags = 0;           // 0x01 used
};

inline constexpr int kMaxTagAttributes = 32;

struct TagState {
  uint32_t applied = 0;
  const char* name = nullptr;
  const char* name_end = nullptr;
  const char* element = nullptr;
  const char* element_end = nullptr;
  const char* class_text = nullptr;
  const char* class_text_end = nullptr;
  const char* child_name = nullptr;
  const char* child_name_end = nullptr;
  const char* child_body = nullptr;
  const char* child_body_end = nullptr;
  const char* attributes_in_use = nullptr;
  const char* attributes_in_use_end = nullptr;
  const char* type = nullptr;
  const char* type_end = nullptr;
  const char* xtype = nullptr;
  const char* xtype_end = nullptr;
  const char* saved_type = nullptr;
  const char* saved_type_end = nullptr;
  const char* start_tag = nullptr;
  const char* start_tag_end = nullptr;
  const char* close_tag = nullptr;
  const char* close_tag_end = nullptr;
  const char* attribute_text = nullptr;
  const char* attribute_text_end = nullptr;
  const char* body = nullptr;
  const char* body_end = nullptr;
  const char* class_body = nullptr;
  const char* class_body_end = nullptr;
  const char* rule_body = nullptr;
  const char* rule_body_end = nullptr;
  uint8_t anchor = 0;
  int32_t attribute_count = 0;
  std::array<TagAttribute, kMaxTagAttributes> attributes;

  // The owned texts that class_text and attribute_text point into, the
  // attribute text as written in the start tag, and how it was taken (the
  // rule runner's kAttributes* codes).
  std::string class_copy;
  std::string attribute_copy;
  const char* attributes_raw = nullptr;
  const char* attributes_raw_end = nullptr;
  uint8_t attributes_taken = 0;
};
