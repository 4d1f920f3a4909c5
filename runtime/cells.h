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

// --- Declared for the language engine (the '%', '@' and '?' forms, the
// existence test and cell assignments) ---
#include <optional>
// Position of the next ',' outside {..}, [..] and "..", or the end.
const char* SkipToComma(const char* p, const char* end);
// The value of one comma item, or none when it is empty.
std::optional<std::string> EvalCommaItem(Span item);
// The addressed cell's text inside the table (none when not found); *kind:
// 0 an empty field, 1 a field with text, 2 a whole record or table.
Span ReadCell(Span reference, int* kind);
// Writes the cell; 1 when the reference named a record.
int WriteCell(Span reference, Span value);
// The value of the '?' form.
std::string CellCursor(Span reference);
