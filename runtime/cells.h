// Cell references: a table, a record and a field named in one reference,
// read and written, with the table cursor that follows them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/file_objects.h"
#include "runtime/text.h"

// The position of a record or field loop in the text of the table it walks.
// Kept here by value, so that every splice of that table shifts it and a
// loop's place survives edits made by its body.
struct TableWalk {
  FileObject* table = nullptr;
  size_t line = kNoPos;    // record line of the cursor's record
  size_t field = kNoPos;   // field of that line a field loop stands on
  bool attached = false;   // the table cursor's record part is the key at `line`
  // The position of the record at `line` among the table's record lines
  // (from 1), so that the record number costs nothing per record; 0 while
  // not known. Every splice of the table forgets it.
  int32_t number = 0;
};

// The text cursor of the seek verbs: a table and an offset into its text.
// Every edit of that table leaves the offset as it is; releasing or
// emptying the table clears the cursor.
struct TextCursor {
  FileObject* table = nullptr;
  size_t pos = kNoPos;
};

struct CursorState {
  FileObject* current_table = nullptr;
  TextCursor text_cursor;
  uint8_t keep_cursor_strings = 0;
  int32_t key_column = 0;        // 0 = first field
  uint8_t sorted_insert = 0;     // one shot
  std::string missing_field_pad = " \"\"";
  uint8_t ref_table_only = 0;
  uint8_t ref_record_only = 0;
  // Owned copies of the cursor of the table a reference last selected,
  // taken before the reference replaced it (the loops restore them).
  std::optional<std::string> cursor_record;
  std::optional<std::string> cursor_field;
  int32_t cursor_field_number = 0;
  size_t located_end = kNoPos;   // end of the last located key or field
  std::vector<TableWalk> walks;  // loops running, innermost last
};

// One evaluated item of a reference.
struct CellItem {
  std::optional<std::string> value;  // none when absent or empty
  bool is_number = false;            // written or evaluated with a leading '#'
  bool is_last = false;              // no comma follows
  bool computed = false;             // the output of an evaluation, not text as written
};

// The three parts of a reference: table, record, field.
struct CellParts {
  CellItem table, record, field;
};

// --- Parsing ---
const char* SkipToComma(const char* p, const char* end);
std::optional<std::string> EvalCommaItem(Span item);
const char* ParseListArgument(const char* p, const char* end, CellItem* item);
// With `evaluate` the items are evaluated by their first byte; without, the
// reference is data (a computed text): items are taken as they are.
void ParseCellParts(Span ref, CellParts* parts, bool evaluate = true);
// The three parts; a missing table is the current table's name (none
// without a current table). Returns the number of missing trailing parts.
int ParseCellRef(Span ref, CellParts* parts, bool evaluate = true);
// Unevaluated items assigned from the right: field; record, field; table, record, field.
std::array<Span, 3> SplitCellRef(Span ref);

// --- Tables by name ---
// The value of a '%' or '~' name as written; none for other names.
std::optional<std::string> ResolveTableRef(Span name);
// Opens a table by name. Only a name as written is evaluated first ('&' as
// an item, '%' from the byte after it); a computed name is plain data.
// An empty name is the current table.
FileObject* OpenTableByName(Span name, bool create, bool as_written);
Span TableAlias(const FileObject* record);
bool GetTableFields(FileObject* record, Span* header);
int FieldIndex(FileObject* record, Span field);

// --- The cursor and the cells ---
FileObject* SelectTableCursor(Span ref, bool evaluate = true);
FileObject* SelectTable(Span ref, bool evaluate = true);  // skips one leading '%'
FileObject* LocateCell(Span ref, std::optional<std::string>* record, int* field_no);
FileObject* LocateCellParts(CellParts& parts, std::optional<std::string>* record, int* field_no);
// The cell's text inside the table (valid until the table changes), or
// none; kind 2 for a whole record or table, 1 for a non-empty field, else 0.
Span ReadCell(Span ref, int* kind);
Span ReadCellParts(CellParts& parts, int* kind, FileObject** table = nullptr);
// Writes the cell as a reference written in the page shows it: a whole
// record or table as it stands, a field as a stored value; the condition is
// set when it holds something. Without `evaluate` the reference is data.
void EmitCell(Span ref, bool evaluate);
// Writes the cell; 1 when the reference named a record. Without `evaluate`
// the reference is data: its items are taken as they stand.
int WriteCell(Span ref, Span value, bool evaluate = true);
int WriteCellParts(CellParts& parts, Span value);
// The cell of the table `table` names, keyed `key`, field `field`, all data.
std::optional<std::string> LookupTableValue(Span table, Span key, Span field);
std::optional<std::string> CellRefRecord(Span ref, bool evaluate = true);
std::optional<std::string> CellRefField(Span ref, bool evaluate = true);
// The value of the '?' form.
std::string CellCursor(Span ref);
void ResolveCursorPart(Span part, const std::optional<std::string>& fallback, Span variable,
                       std::optional<std::string>* out);
void SetItemVariable(Span table_text, Span record);
void SetTableDefaults(Span record, Span field);
