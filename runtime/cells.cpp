// Cell references: parsing and evaluating the table, record and field items
// of a reference, the current table and its cursor, reading and writing the
// addressed cell, and the '?' form with its defaults.
#include "runtime/cells.h"

#include <cstdlib>
#include <cstring>

#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/output.h"
#include "runtime/scanner.h"
#include "runtime/table_sources.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

// Passed to FileObjectLoad when a write meets a table that has no text yet.
constexpr int kTableSpare = 5000;

bool IsSigil(char c) { return (CharClass(c) & kClsSigil) != 0; }

// The inside of an item that opens with `open`: up to its last byte when
// that is the closer, else to the end.
Span Inside(Span item, char close) {
  // Drops the first byte unseen, so the item must not be empty; EvalItem checks that before it
  // calls. An item without its closer is accepted: both "{abc}" and "{abc" give "abc".
  Span s = item.substr(1);
  if (!s.empty() && s.back() == close) s.remove_suffix(1);
  return s;
}

// Evaluates an item by its first byte. `computed` tells whether the value
// is the output of an evaluation rather than the text as written.
std::optional<std::string> EvalItem(Span item, bool* computed) {
  *computed = false;
  if (item.empty()) return std::nullopt;
  std::string out;
  char c = item[0];
  // Here the first byte is part of the script and stays, while the braces and brackets below only
  // delimit and are removed.
  if (IsSigil(c) || c == '.') {
    out = ScriptToString(item);
    *computed = true;
  } else if (c == '{') {
    out = ScriptToString(Inside(item, '}'));
    *computed = true;
  } else if (c == '[') {
    out = MarkupToString(Inside(item, ']'));
    *computed = true;
  } else if (c == '"') {
    Span in = Inside(item, '"');
    out.assign(in.data(), in.size());
  } else {
    out.assign(item.data(), item.size());
  }
  // An evaluation that yields nothing counts as an absent item. Callers rely on a present value
  // having at least one byte.
  if (out.empty()) return std::nullopt;
  return out;
}

// An item holding a value that is already data (no evaluation).
CellItem DataItem(const std::optional<std::string>& v, bool is_last) {
  CellItem it;
  it.is_last = is_last;
  // Marking the value as computed keeps OpenTableByName from evaluating a leading '%' or '&' in it
  // a second time.
  it.computed = true;
  if (!v) return it;
  std::string s = *v;
  // "#12" becomes the number "12"; a lone "#" sets the number mark but leaves no value.
  if (!s.empty() && s[0] == '#') {
    it.is_number = true;
    s.erase(0, 1);
  }
  if (!s.empty()) it.value = std::move(s);
  return it;
}

// Called whenever the cursor's record part is replaced: the key at a walk's line is then no longer
// what the cursor holds. Only the flag is cleared, so the loops keep their line and field
// positions.
void DetachWalks(FileObject* t) {
  for (TableWalk& w : g_ctx->cursor.walks)
    if (w.table == t) w.attached = false;
}


Span SkipPercent(Span ref) {
  if (!ref.empty() && ref[0] == '%') ref.remove_prefix(1);
  return ref;
}

}  // namespace

// --- Parsing ---

const char* SkipToComma(const char* p, const char* end) {
  // One depth counter serves braces and brackets alike, and quotes count only at depth 0. In
  // {a,b},"x,y",c the first call stops at the comma after the brace, and a call starting at the
  // quote stops at the comma before c. A stray closer is ignored; an unclosed quote or bracket
  // runs to the end.
  int depth = 0;
  bool quoted = false;
  for (; p < end; ++p) {
    char c = *p;
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      if (c == '"') quoted = true;
      else if (c == ',') return p;
    }
  }
  return end;
}

// For callers that need just the text: a leading '#' in the value is left in place, unlike in
// ParseListArgument.
std::optional<std::string> EvalCommaItem(Span item) {
  bool computed;
  return EvalItem(item, &computed);
}

const char* ParseListArgument(const char* p, const char* end, CellItem* item) {
  *item = CellItem();
  // A null or used-up position gives an absent item that is also the last, so a caller can go on
  // asking for parts after the text has run out.
  if (!p || p >= end) {
    item->is_last = true;
    return end;
  }
  const char* q = SkipToComma(p, end);
  Span s(p, static_cast<size_t>(q - p));
  // The mark is removed before the evaluation, so the byte after it decides how the item is
  // evaluated. The same holds for the byte after a leading backslash.
  if (!s.empty() && s[0] == '#') {
    item->is_number = true;
    s.remove_prefix(1);
  } else if (!s.empty() && s[0] == '\\') {
    s.remove_prefix(1);
  }
  item->value = EvalItem(s, &item->computed);
  // The result of an evaluation may carry the mark itself: a script giving "#12" yields the number
  // "12", and one giving "#" yields a number without a value. Reading byte 0 relies on EvalItem
  // not returning an empty string.
  if (item->value && (*item->value)[0] == '#') {
    item->is_number = true;
    item->value->erase(0, 1);
    if (item->value->empty()) item->value.reset();
  }
  // A trailing comma matters: in "t,r," the record is not last although the field is empty,
  // whereas in "t,r" it is. Readers and writers use this to tell a field reference from a whole
  // record.
  item->is_last = !(q < end && *q == ',');
  return item->is_last ? q : q + 1;
}

namespace {
// One item of a reference that is data: its text as it stands, a leading
// '#' marking a number.
const char* DataListArgument(const char* p, const char* end, CellItem* item) {
  *item = CellItem();
  item->computed = true;
  if (!p || p >= end) {
    item->is_last = true;
    return end;
  }
  const char* q = SkipToComma(p, end);
  Span s(p, static_cast<size_t>(q - p));
  if (!s.empty() && s[0] == '#') {
    item->is_number = true;
    s.remove_prefix(1);
  }
  // No evaluation and no backslash removal here: "{x}" stays the three bytes it is.
  if (!s.empty()) item->value = std::string(s);
  item->is_last = !(q < end && *q == ',');
  return item->is_last ? q : q + 1;
}
}  // namespace

void ParseCellParts(Span ref, CellParts* parts, bool evaluate) {
  const char* p = ref.data();
  const char* end = SpanEnd(ref);
  if (!p) p = end = "";
  auto item = evaluate ? ParseListArgument : DataListArgument;
  p = item(p, end, &parts->table);
  // Once a part is last, the parts after it are read from the end and so come out absent and last
  // as well. A reference with only a table therefore sets both is_last marks, and code must test
  // the table's mark before the record's.
  p = item(parts->table.is_last ? end : p, end, &parts->record);
  item(parts->record.is_last ? end : p, end, &parts->field);
}

int ParseCellRef(Span ref, CellParts* parts, bool evaluate) {
  ParseCellParts(ref, parts, evaluate);
  // A missing table is the current one; with no current table it stays
  // absent, so every reader finds nothing.
  FileObject* cur = g_ctx->cursor.current_table;
  // The name comes from an open table, so it is marked computed and will not be evaluated when the
  // table is opened by it.
  if (!parts->table.value && cur) {
    parts->table.value = cur->name;
    parts->table.computed = true;
  }
  // "t" gives 2, "t,r" gives 1 and "t,r,f" gives 0. Commas are counted, not values, so "t,," also
  // gives 0.
  if (parts->table.is_last) return 2;
  if (parts->record.is_last) return 1;
  return 0;
}

std::array<Span, 3> SplitCellRef(Span ref) {
  std::array<Span, 3> items{};
  Span found[3];
  int n = 0;
  const char* p = ref.data();
  const char* end = SpanEnd(ref);
  if (!p) return items;
  // Stops after three items; anything behind a third comma is ignored.
  while (n < 3) {
    const char* q = SkipToComma(p, end);
    found[n++] = Span(p, static_cast<size_t>(q - p));
    if (q >= end) break;
    p = q + 1;
  }
  // The n items found fill the last n places: "7,price" has n = 2, so "7" goes to place 1 (record)
  // and "price" to place 2 (field), while the table stays none. Empty items are left as none too.
  for (int i = 0; i < n; ++i)
    if (!found[i].empty()) items[3 - n + i] = found[i];
  return items;
}

// --- Tables by name ---

std::optional<std::string> ResolveTableRef(Span name) {
  if (name.empty()) return std::nullopt;
  if (name[0] == '%') {
    Span rest = name.substr(1);
    // Only the first item after the '%' is evaluated; the rest of a longer reference is ignored.
    const char* q = SkipToComma(rest.data(), SpanEnd(rest));
    return EvalCommaItem(Span(rest.data(), static_cast<size_t>(q - rest.data())));
  }
  if (name[0] == '~') return ScriptToString(name);
  return std::nullopt;
}

// Gives null when the name cannot be resolved or opened, and also for an empty name without a
// current table, so callers must check the result.
FileObject* OpenTableByName(Span name, bool create, bool as_written) {
  CursorState& cur = g_ctx->cursor;
  if (IsNone(name) || name.empty()) return cur.current_table;
  std::optional<std::string> value;
  if (as_written && name[0] == '&') {
    // An '&' item that evaluates to nothing falls back to the current table, while a '%' item that
    // does so gives no table at all.
    CellItem item;
    ParseListArgument(name.data(), SpanEnd(name), &item);
    if (item.value) value = std::move(item.value);
    else if (cur.current_table) value = cur.current_table->name;
    else return nullptr;
  } else if (as_written && name[0] == '%') {
    CellItem item;
    ParseListArgument(name.data() + 1, SpanEnd(name), &item);
    if (!item.value) return nullptr;
    value = std::move(item.value);
  }
  // The value of an evaluation is used as it is: it is not resolved again.
  if (value) return FileObjectOpen(*value, create, false);
  return FileObjectOpen(name, create, as_written);
}

Span TableAlias(const FileObject* record) { return record ? Span(record->name) : kNone; }

bool GetTableFields(FileObject* record, Span* header) {
  *header = kNone;
  if (!record) return false;
  // A header already held by the record is used as it is; otherwise EnsureFieldsHeader has to
  // supply it. True can come with an empty header, so callers test for that separately.
  if (record->fields_header) {
    *header = *record->fields_header;
    return true;
  }
  Span h = EnsureFieldsHeader(record);
  if (IsNone(h)) return false;
  *header = h;
  return true;
}

// Field positions count from 1, and 0 means not found. With the header "id name price", "price"
// gives 3. A number, with or without '#', is taken as the position itself and is not checked
// against the header.
int FieldIndex(FileObject* record, Span field) {
  if (IsNone(field)) return 0;
  if (!field.empty() && field[0] == '#') field.remove_prefix(1);
  if (IsNumber(field)) {
    // A span has no terminating zero, which atoi needs, so the digits are copied first.
    char buf[32];
    size_t n = field.size() < sizeof buf - 1 ? field.size() : sizeof buf - 1;
    std::memcpy(buf, field.data(), n);
    buf[n] = 0;
    return std::atoi(buf);
  }
  Span header;
  if (!GetTableFields(record, &header) || header.empty()) return 0;
  const char* end = SpanEnd(header);
  const char* p = SkipBlanks(header.data(), end);
  for (int index = 1; p; ++index) {
    const char* e = SkipToken(p, end);
    if (KeyEquals(Span(p, static_cast<size_t>(e - p)), field)) return index;
    p = NextToken(p, end);
  }
  return 0;
}

// --- The cursor ---

FileObject* SelectTableCursor(Span ref, bool evaluate) {
  CursorState& cur = g_ctx->cursor;
  CellParts parts;
  ParseCellParts(ref, &parts, evaluate);
  // Set before the table is opened, so these flags describe the reference even when the function
  // returns null.
  cur.ref_table_only = parts.table.is_last;
  cur.ref_record_only = parts.record.is_last;
  FileObject* t;
  if (parts.table.value) {
    t = OpenTableByName(*parts.table.value, true, !parts.table.computed);
    if (!t) return nullptr;
    if (!t->stream) FileObjectMakeWritable(t);
    if (!t->fields_header) {
      Span header;
      GetTableFields(t, &header);
    }
    // The current table changes only after the open has succeeded; a failed selection leaves the
    // previous one in place.
    cur.current_table = t;
  } else {
    t = cur.current_table;
    if (!t) return nullptr;
  }
  // These copies must be taken before the assignments below overwrite the table's cursor, because
  // the loops restore the cursor from them.
  cur.cursor_record = t->cursor_record;
  cur.cursor_field = t->cursor_field;
  cur.cursor_field_number = t->field_number;
  t->record_is_number = parts.record.is_number;
  t->field_is_number = parts.field.is_number;
  // An absent record part, as in "t,,f", keeps the record the cursor already had.
  if (parts.record.value) {
    t->cursor_record = std::move(parts.record.value);
    DetachWalks(t);
  }
  // A reference with only a table restarts at record number 1, even if the cursor stood elsewhere.
  // The same default fills a cursor that has no record yet.
  if (cur.ref_table_only || !t->cursor_record) {
    t->cursor_record = "1";
    t->record_is_number = 1;
    DetachWalks(t);
  }
  if (parts.field.value) {
    // The index is worked out before the name is moved into the cursor. A name the header lacks is
    // stored as -1, which stays distinct from 0 and makes WriteCellParts skip the write.
    int index = FieldIndex(t, *parts.field.value);
    t->cursor_field = std::move(parts.field.value);
    t->field_number = index ? index : -1;
  }
  // "t" and "t,r" both put the cursor on field 1; only a reference with a second comma can keep
  // the old field.
  if (cur.ref_record_only || !t->cursor_field) {
    t->cursor_field = "1";
    t->field_number = 1;
    t->field_is_number = 1;
  }
  return t;
}

FileObject* SelectTable(Span ref, bool evaluate) { return SelectTableCursor(SkipPercent(ref), evaluate); }

// Finds a cell without moving the table's cursor: absent parts are read from the cursor, but its
// record and field are not replaced. The number marks of the parts given are still stored in the
// table. The record value is moved out of `parts`, so the same parts cannot be located twice.
FileObject* LocateCellParts(CellParts& parts, std::optional<std::string>* record, int* field_no) {
  CursorState& cur = g_ctx->cursor;
  cur.ref_table_only = parts.table.is_last;
  cur.ref_record_only = parts.record.is_last;
  FileObject* t;
  if (parts.table.value) {
    // Opening a name as written may run script, and a cell reference in that script would
    // overwrite these shared flags. They are saved and put back because the code below and the
    // callers still read them.
    uint8_t table_only = cur.ref_table_only, record_only = cur.ref_record_only;
    t = OpenTableByName(*parts.table.value, true, !parts.table.computed);
    cur.ref_table_only = table_only;
    cur.ref_record_only = record_only;
    if (t && !FileObjectIsFileBacked(t)) FileObjectMakeWritable(t);
    // An opened table becomes current only when there was none; selecting a table is left to
    // SelectTableCursor.
    if (t && !cur.current_table) cur.current_table = t;
  } else {
    t = cur.current_table;
  }
  if (!t) {
    record->reset();
    *field_no = 0;
    return nullptr;
  }
  if (parts.record.value) t->record_is_number = parts.record.is_number;
  if (parts.field.value) t->field_is_number = parts.field.is_number;
  if (parts.record.value) *record = std::move(parts.record.value);
  else *record = t->cursor_record;
  // A named field gives its position, or -1 when the header lacks it. Without one, a whole-record
  // reference gives 1 and any other reference the cursor's field number.
  if (parts.field.value) {
    int index = FieldIndex(t, *parts.field.value);
    *field_no = index ? index : -1;
  } else {
    *field_no = cur.ref_record_only ? 1 : t->field_number;
  }
  return t;
}

FileObject* LocateCell(Span ref, std::optional<std::string>* record, int* field_no) {
  CellParts parts;
  ParseCellParts(ref, &parts);
  return LocateCellParts(parts, record, field_no);
}

// --- Reading and writing cells ---

Span ReadCellParts(CellParts& parts, int* kind, FileObject** table) {
  RequestContext& c = *g_ctx;
  *kind = 0;
  std::optional<std::string> record;
  int field_no = 0;
  FileObject* t = LocateCellParts(parts, &record, &field_no);
  Span result = kNone;
  if (t) {
    // A whole table is its text without trailing blanks. This test comes first because a
    // table-only reference sets the record-only flag too.
    if (c.cursor.ref_table_only) {
      Span text = t->Text();
      if (!IsNone(text)) {
        result = Span(text.data(), static_cast<size_t>(TrimBackBlanks(text.data(), SpanEnd(text)) - text.data()));
        *kind = 2;
      }
    } else {
      if (c.cursor.ref_record_only) {
        field_no = 1;
        *kind = 2;
      }
      // RecordField gives the start of the field and leaves its end in the cursor's located_end,
      // which must be read before another lookup changes it. A whole record starts at field 1 and
      // runs to the end of its line instead.
      size_t f = record ? RecordField(t, *record, field_no) : kNoPos;
      if (f != kNoPos) {
        size_t e = *kind == 2 ? RecordLineEnd(t->text, f) : c.cursor.located_end;
        result = Span(t->text).substr(f, e - f);
      }
    }
  }
  // A field stored as "" is found but has kind 0, so the found flag is true for it while EmitCell
  // sets the condition to false.
  if (!IsNone(result) && *kind == 0) *kind = (!result.empty() && result != "\"\"") ? 1 : 0;
  c.found = !IsNone(result);
  if (table) *table = IsNone(result) ? nullptr : t;
  return result;
}

Span ReadCell(Span ref, int* kind) {
  CellParts parts;
  ParseCellParts(ref, &parts);
  return ReadCellParts(parts, kind);
}

void EmitCell(Span ref, bool evaluate) {
  CellParts parts;
  ParseCellParts(ref, &parts, evaluate);
  int kind = 0;
  Span cell = ReadCellParts(parts, &kind);
  if (kind == 2)
    EmitSpan(cell);
  else
    EmitValue(cell);
  // Set after the output, so a condition set by anything run while writing does not remain.
  g_ctx->condition = !IsNone(cell) && (kind == 2 ? !cell.empty() : kind == 1);
}

int WriteCellParts(CellParts& parts, Span value) {
  CursorState& cur = g_ctx->cursor;
  std::optional<std::string> record;
  int field_no = 0;
  FileObject* t = LocateCellParts(parts, &record, &field_no);
  if (!t) return 0;
  // A table without text is loaded with the create flag set. If it still has none, the request
  // ends with error 55, after the table's name has been recorded as the last one opened.
  if (!t->has_text) {
    t->flags2 |= kFoCreate;
    FileObjectLoad(t, t->name, kTableSpare, true);
    if (!t->has_text) {
      SetLastOpen(t->name);
      ErrorExit(55);
    }
  }
  if (cur.ref_table_only) {
    // Only a reference that names nothing but the table replaces the text.
    WriteTableField(t, kNone, value, 0);
    return 0;
  }
  // LocateCellParts gives 1 for a whole-record reference, which would address just the first
  // field; 0 stands for the record as a whole.
  if (cur.ref_record_only) field_no = 0;
  // A record reference without a record (no cursor record) writes nothing:
  // it must never fall through to replacing the whole text.
  if (!record) return 0;
  // An unknown field (-1) is not written, yet the result is still 1: it tells that a record was
  // addressed, not that the text changed.
  if (field_no >= 0) WriteTableField(t, *record, value, field_no);
  return 1;
}

int WriteCell(Span ref, Span value, bool evaluate) {
  CellParts parts;
  ParseCellParts(ref, &parts, evaluate);
  return WriteCellParts(parts, value);
}

namespace {
// What the '@' form writes for a cell: a whole record or table unchanged, a
// field as a stored value. Sets the condition flag as that form does.
std::optional<std::string> CellValueText(CellParts& parts) {
  int kind = 0;
  Span cell = ReadCellParts(parts, &kind);
  // Any non-empty cell counts here, so a field stored as "" sets the condition, unlike in
  // EmitCell.
  bool has_value = !IsNone(cell) && !cell.empty();
  std::string out;
  if (has_value) {
    // The cell is copied before it is written: writing a value may run
    // markup, which may change the table (a braced cell is run in place and
    // so is kept for the process, like every text that is run).
    std::string copy(cell);
    Span value = copy[0] == '{' ? KeepText(std::move(copy)) : Span(copy);
    // The sink collects what the emit calls write, so it becomes the return value instead of page
    // output. Each push needs the pop below.
    OutputSink* sink = PushSink(value.size() + 64);
    if (kind == 2) EmitRaw(value);
    else EmitValue(value);
    out = PopSink(sink);
  }
  g_ctx->condition = has_value;
  if (out.empty()) return std::nullopt;
  return out;
}
}  // namespace

std::optional<std::string> LookupTableValue(Span table, Span key, Span field) {
  CursorState& cur = g_ctx->cursor;
  // Locating the cell can make the opened table current when there was none, so the old state is
  // put back before returning.
  FileObject* saved = cur.current_table;
  CellParts parts;
  parts.table = DataItem(TableLocate(table).source, false);
  // The key is a key, even when it reads as a number or begins with '#'.
  if (!IsNone(key) && !key.empty()) parts.record.value = std::string(key);
  parts.record.computed = true;
  // Neither table nor record is marked last, so this always reads one field. A missing key or
  // field falls back to the table's cursor.
  parts.field = DataItem(IsNone(field) ? std::optional<std::string>() : std::string(field), true);
  std::optional<std::string> out = CellValueText(parts);
  cur.current_table = saved;
  return out;
}

std::optional<std::string> CellRefRecord(Span ref, bool evaluate) {
  CellParts parts;
  ParseCellRef(SkipPercent(ref), &parts, evaluate);
  std::optional<std::string>& record = parts.record.value;
  // A missing or numeric record is replaced by the value of the variable named like the table's
  // first field. With the header "id name", the reference "stock,#3,name" gives the value of "id"
  // when that is set, and otherwise keeps "3".
  if (!record || record->empty() || parts.record.is_number || IsNumber(*record)) {
    FileObject* t = parts.table.value ? OpenTableByName(*parts.table.value, true, !parts.table.computed)
                                      : g_ctx->cursor.current_table;
    Span header;
    if (t && GetTableFields(t, &header) && !header.empty()) {
      const char* end = SpanEnd(header);
      const char* p = SkipBlanks(header.data(), end);
      if (p) {
        Span first(p, static_cast<size_t>(SkipToken(p, end) - p));
        Span v = GetVar(first);
        if (!IsNone(v)) record = std::string(v);
      }
    }
  }
  return record;
}

// Returns the evaluated field text, not its position; an absent field gives none and the cursor is
// not consulted.
std::optional<std::string> CellRefField(Span ref, bool evaluate) {
  CellParts parts;
  ParseCellParts(SkipPercent(ref), &parts, evaluate);
  return parts.field.value;
}

// Tries the written part, then the table's default, then the variable, and takes the first that is
// there. A part that evaluates to nothing is treated as if it had not been written.
void ResolveCursorPart(Span part, const std::optional<std::string>& fallback, Span variable,
                       std::optional<std::string>* out) {
  out->reset();
  if (!IsNone(part)) {
    std::optional<std::string> v = EvalCommaItem(part);
    if (v && !v->empty()) {
      *out = std::move(v);
      return;
    }
  }
  if (fallback) {
    *out = fallback;
    return;
  }
  // The default table of the '?' form names a table: a visitor must not
  // choose it, so it is taken only when it was not set from form input.
  Span v = variable == "cb" ? GetTrustedVar(variable) : GetVar(variable);
  if (!IsNone(v)) *out = std::string(v);
}

void SetItemVariable(Span table_text, Span record) {
  if (IsNone(table_text) || IsNone(record)) return;
  // A plain substring search, so a longer name beginning with "&item" matches as well. The record
  // part is stored as written, before any evaluation.
  if (table_text.find("&item") != Span::npos) SetVar("item", record);
}

std::string CellCursor(Span ref) {
  RequestContext& c = *g_ctx;
  CellParts parts;
  // In document mode a reference without a comma is just a field: table and record stay absent, so
  // the current table and its cursor record are used.
  if (c.document_mode && ref.find(',') == Span::npos) {
    SetVar("xcbcf", ref);
    Span v = GetVar("xcbcf");
    parts.table = DataItem(std::nullopt, false);
    parts.record = DataItem(std::nullopt, false);
    parts.field = DataItem(IsNone(v) ? std::optional<std::string>() : std::string(v), true);
    return CellValueText(parts).value_or(std::string());
  }
  std::array<Span, 3> items = SplitCellRef(ref);
  std::optional<std::string> table, record, field;
  if (!IsNone(items[0])) {
    // A table part may name a variable that holds the table: only a value
    // not set from form input is taken, and it is taken as it is.
    Span head = items[0].substr(0, 6);
    // A ':', '/' or '\' among the first six bytes makes the part look like a path, so no variable
    // of that name is looked up.
    Span sub = head.find_first_of(":/\\") == Span::npos ? GetTrustedVar(items[0]) : kNone;
    if (!IsNone(sub) && !sub.empty()) table = std::string(sub);
    else ResolveCursorPart(items[0], std::nullopt, "cb", &table);
  } else {
    Span cb = GetTrustedVar("cb");
    if (!IsNone(cb) && !cb.empty()) table = std::string(cb);
  }
  if (!IsNone(items[1])) SetItemVariable(IsNone(items[0]) ? Span(table ? *table : "") : items[0], items[1]);
  // The table is opened before the other two parts are resolved because its default record and
  // field are their first fallback. If a named table cannot be opened, there are no such defaults
  // and the variables come next.
  FileObject* t = table ? OpenTableByName(*table, false, false) : c.cursor.current_table;
  ResolveCursorPart(items[1], t ? t->default_record : std::nullopt, "cr", &record);
  ResolveCursorPart(items[2], t ? t->default_field : std::nullopt, "cf", &field);
  const std::pair<const char*, const std::optional<std::string>*> vars[] = {
      {"x-cb", &table}, {"x-cr", &record}, {"x-cf", &field}};
  // A part that stayed absent removes its variable, so page code does not see the value of an
  // earlier reference.
  for (const auto& [name, value] : vars) {
    if (*value) SetVar(name, **value);
    else UnsetVar(name);
  }
  // The parts are already evaluated, so they go on as data. Table and record are not marked last,
  // which makes the result a single field even when parts are absent.
  parts.table = DataItem(table, false);
  parts.record = DataItem(record, false);
  parts.field = DataItem(field, true);
  return CellValueText(parts).value_or(std::string());
}

void SetTableDefaults(Span record, Span field) {
  Span cb = GetTrustedVar("cb");
  if (IsNone(cb) || cb.empty()) return;
  // Acts only on a table that FileObjectFind already knows; none is opened or created here.
  FileObject* t = FileObjectFind(cb);
  if (!t) return;
  // None leaves the earlier default in place. CellCursor uses the stored text when its reference
  // leaves out that part.
  if (!IsNone(record)) t->default_record = std::string(record);
  if (!IsNone(field)) t->default_field = std::string(field);
}
