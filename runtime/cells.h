// Cell references: a table, a record and a field named in one reference,
// read and written, with the table cursor that follows them.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/text.h"

struct FileObject;

struct CursorState {
  FileObject* current_table = nullptr;
  uint8_t keep_cursor_strings = 0;
  int32_t key_column = 0;        // 0 = first field
  uint8_t sorted_insert = 0;     // one shot
  std::string missing_field_pad = " \"\"";
  uint8_t ref_table_only = 0;
  uint8_t ref_record_only = 0;
};
