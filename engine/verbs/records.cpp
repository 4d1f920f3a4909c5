// The record and field verbs: loops over the records and fields of a table,
// the cursor and current-table verbs, keyed access, saving, unloading and
// unlocking tables, and the value conversions for table storage.
#include "engine/verbs/families.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/loops.h"
#include "engine/rules.h"
#include "engine/verb.h"
#include "runtime/cells.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/output.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/table_sources.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

using Arg = std::optional<std::string>;

CursorState& Cur() { return g_ctx->cursor; }

// Text that does not begin with a number gives 0, so a non-numeric skip count acts like no skip at
// all.
int IntOf(const std::string& s) { return std::atoi(s.c_str()); }

// The suffix byte chooses the reading of a loop body: after ':' it is markup, run by the rule
// engine in document mode and by the plain runner otherwise; after anything else it is a
// statement. An empty body runs nothing, but the calling loop still advances its cursor.
void RunBody(Span body, char suffix) {
  if (body.empty()) return;
  if (suffix == ':') {
    if (g_ctx->document_mode) RunRuleMarkup(body);
    else RunMarkup(body);
  } else {
    RunStatement(body);
  }
}

// The key token of a record line.
Span KeyToken(const FileObject* t, size_t line) {
  Span text = t->text;
  // A line offset at or past the end gives an empty key that still points into the text, so
  // callers can copy or measure it without a special case.
  if (line >= text.size()) return Span(text.data() + text.size(), 0);
  const char* e = SkipToken(text.data() + line, text.data() + text.size());
  return text.substr(line, static_cast<size_t>(e - (text.data() + line)));
}

// Moves a record loop to the record line `line` (record number `number`,
// 0 when not known): the cursor's record part becomes its key, and the
// record cache points at it, so references to the current record find it
// without a search.
void WalkTo(FileObject* t, size_t walk, size_t line, int32_t number) {
  Span key = KeyToken(t, line);
  t->cursor_record = std::string(key);
  // The cached hit covers just the key token: a key of 3 bytes on the line at offset 40 gives the
  // range 40 to 43. The cursor key, this range and the walk entry must describe the same record,
  // so they are set together here.
  t->last_hit_start = line;
  t->last_hit_end = line + key.size();
  TableWalk& w = Cur().walks[walk];
  w.line = line;
  w.number = number;
  w.attached = true;
}

// Whether each running loop's cursor stood on its record line; a loop puts
// them back when it ends, as it puts back the cursor it replaced.
std::vector<bool> AttachedWalks() {
  std::vector<bool> attached;
  for (const TableWalk& w : Cur().walks) attached.push_back(w.attached);
  return attached;
}
void RestoreAttached(const std::vector<bool>& attached) {
  std::vector<TableWalk>& walks = Cur().walks;
  for (size_t i = 0; i < attached.size() && i < walks.size(); ++i) walks[i].attached = attached[i];
}

// Steps from the line kept in the walk entry, not from the cursor's key, so the loop does not
// depend on keys being unique. A known number goes from 3 to 4, while 0 stays 0 because the
// position is still not known. On false nothing has moved, and the cursor stays on the last
// record.
bool AdvanceRecord(FileObject* t, size_t walk) {
  const TableWalk& w = Cur().walks[walk];
  size_t next = NextRecordLine(t->text, w.line);
  if (next == kNoPos) return false;
  WalkTo(t, walk, next, w.number > 0 ? w.number + 1 : 0);
  return true;
}

// The end of the name token at p of a header.
size_t NameEnd(Span header, size_t p) {
  const char* e = ArgumentEnd(header.data() + p, header.data() + header.size());
  // The result is an offset from the start of the header, not from p, which is why callers
  // subtract their position to get a length.
  return static_cast<size_t>(e - header.data());
}

// An absent name gives null, so verbs such as flush can hand over their argument without testing
// it first. The name goes along with the answer to whether it stood in the page or was computed,
// which OpenTableByName receives as its last argument.
FileObject* TableArg(const char* pos, const char* taken_end, const Arg& name, bool create) {
  if (!name) return nullptr;
  return OpenTableByName(*name, create, AsWritten(pos, taken_end, name));
}

}  // namespace

// --- Loops ---

void VerbEachRecord(const VerbCall& call) {
  // Selects the table, then runs the body once for each record from the starting one onward,
  // moving the table's own cursor so that references in the body see the current record. The flag
  // keep_cursor_strings is 1 while the arguments are read and the table is selected, 0 while the
  // body runs, and gets its former value back on each way out.
  RequestContext& c = *g_ctx;
  CursorState& cur = c.cursor;
  char suffix = call.suffix ? *call.suffix : 0;
  uint8_t keep = cur.keep_cursor_strings;
  cur.keep_cursor_strings = 1;
  Arg ref;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &ref);
  if (!ref) {
    cur.keep_cursor_strings = keep;
    return;
  }
  FileObject* previous = cur.current_table;
  std::vector<bool> attached = AttachedWalks();
  FileObject* t = SelectTable(*ref, AsWritten(call.start, after, ref));
  if (!t) {
    cur.current_table = previous;
    cur.keep_cursor_strings = keep;
    return;
  }
  // Read after SelectTable has run, and written into this table's own cursor when the loop ends.
  Arg saved_record = cur.cursor_record, saved_field = cur.cursor_field;
  int32_t saved_field_number = cur.cursor_field_number;
  // A loop nested in another over the same table leaves it in use.
  const uint8_t in_use = t->flags2 & kFoInUse;
  // While this bit is set, unlock keeps the text in memory and only marks the table as not to be
  // saved, since emptying it would take away the text the loop is stepping through.
  t->flags2 |= kFoInUse;
  if (!t->has_text) FileObjectMakeWritable(t);
  if (t->field_number == 0) t->field_number = 1;
  // The walk is remembered by index, not by pointer or reference, because a loop nested in the
  // body pushes onto the same vector and may move its elements.
  size_t walk = cur.walks.size();
  cur.walks.push_back(TableWalk{t, kNoPos, kNoPos, false});
  if (t->has_text) {
    const char* body_start = after ? SkipBlanks(after, call.end) : nullptr;
    Span body = body_start ? Span(body_start, static_cast<size_t>(call.end - body_start)) : Span();
    // The loop starts at the record named by the table's cursor, or wherever LocateRecord puts it
    // when given kNone. If no line is found the body does not run, but the restoring steps at the
    // end still do.
    size_t line = LocateRecord(t, t->cursor_record ? Span(*t->cursor_record) : kNone);
    if (line != kNoPos) {
      WalkTo(t, walk, line, 0);
      cur.keep_cursor_strings = 0;
      for (;;) {
        cur.current_table = t;
        t->skip_count = 0;
        c.break_count = 0;
        // The body may point the cursor at other records. The key and its number flag are put back
        // after each run, and the walk is marked as attached again, so the next step begins from
        // the loop's own record.
        Arg record = t->cursor_record;
        uint8_t record_is_number = t->record_is_number;
        t->record_is_number = 0;  // the body addresses the record by its key
        RunBody(body, suffix);
        t->record_is_number = record_is_number;
        t->cursor_record = std::move(record);
        cur.walks[walk].attached = true;
        bool more = true;
        // This makes all but the last step of a skip, and the ordinary advance below makes the
        // last one. With a skip count of 3 it advances twice (3 to 2, then 2 to 1) and the next
        // run is three records further on. Counts of 0 and 1 both mean the next record. Running
        // out of records on the way ends the loop.
        while (t->skip_count > 1 && c.return_count == 0 && c.break_count <= 0) {
          if (!(more = AdvanceRecord(t, walk))) break;
          --t->skip_count;
        }
        if (!more || c.return_count != 0 || c.break_count > 0) break;
        if (!AdvanceRecord(t, walk)) break;
      }
      EndLoopCounters();
    }
  }
  // With no previous table, current_table is left as the loop leaves it and is not set to null.
  if (previous) cur.current_table = previous;
  t->cursor_record = std::move(saved_record);
  t->cursor_field = std::move(saved_field);
  t->field_number = saved_field_number;
  t->flags2 = static_cast<uint8_t>((t->flags2 & ~kFoInUse) | in_use);
  t->skip_count = 0;
  cur.keep_cursor_strings = keep;
  // Cutting the vector back to the saved index drops this loop's entry. It comes before the flags
  // are restored, so that these apply only to the loops still running around this one.
  cur.walks.resize(walk);
  RestoreAttached(attached);
}

void VerbEachField(const VerbCall& call) {
  // Runs the body once per field, in one of two ways: over the names in the table's header, or,
  // when the header is empty or lacks the starting field, over the fields of the current record's
  // line. In the first way the cursor holds a field name, in the second only a number. A
  // field_number of 0 means there are no more fields, and it is what normally ends the loop.
  RequestContext& c = *g_ctx;
  CursorState& cur = c.cursor;
  constexpr size_t kNameLength = 10;  // "eachfield" and its suffix byte
  char suffix = call.start[kNameLength - 1];
  uint8_t keep = cur.keep_cursor_strings;
  cur.keep_cursor_strings = 1;
  const char* p = call.start + kNameLength < call.end ? SkipBlanks(call.start + kNameLength, call.end) : nullptr;
  if (!p) {
    cur.keep_cursor_strings = keep;
    return;
  }
  const char* ref_end = SkipToken(p, call.end);
  FileObject* previous = cur.current_table;
  std::vector<bool> attached = AttachedWalks();
  FileObject* t = SelectTable(Span(p, static_cast<size_t>(ref_end - p)));
  if (t && !t->has_text) FileObjectMakeWritable(t);
  // Zero is the loop's stop value, so a table with no field chosen yet has to be set to 1 before
  // the loop starts.
  if (t && t->field_number == 0) t->field_number = 1;
  if (!t || !t->has_text) {
    cur.current_table = previous;
    cur.keep_cursor_strings = keep;
    RestoreAttached(attached);
    return;
  }
  const uint8_t in_use = t->flags2 & kFoInUse;
  t->flags2 |= kFoInUse;
  const char* body_start = SkipBlanks(ref_end, call.end);
  Span body = body_start ? Span(body_start, static_cast<size_t>(call.end - body_start)) : Span();
  Arg saved_record = cur.cursor_record, saved_field = cur.cursor_field;
  int32_t saved_field_number = cur.cursor_field_number;
  Span header_span;
  GetTableFields(t, &header_span);
  // The header is walked in a copy of its own, which no edit in the body moves.
  std::string header = IsNone(header_span) ? std::string() : std::string(header_span);
  bool by_header = false;
  size_t pos = kNoPos;
  size_t walk = cur.walks.size();
  cur.walks.push_back(TableWalk{t, kNoPos, kNoPos, false});
  if (!header.empty()) {
    pos = NthField(header, 0, t->field_number);
    by_header = pos != kNoPos;
  }
  if (by_header) {
    t->cursor_field = header.substr(pos, NameEnd(header, pos) - pos);
  } else {
    // Without a header name the field is known by number alone. Clearing the name makes the field
    // verb write the number instead of a name left from earlier.
    t->cursor_field.reset();
    size_t line = LocateRecord(t, t->cursor_record ? Span(*t->cursor_record) : kNone);
    if (line == kNoPos) {
      t->field_number = 0;
    } else {
      cur.walks[walk].line = line;
      cur.walks[walk].field = NthField(t->text, line, t->field_number);
      if (cur.walks[walk].field == kNoPos) t->field_number = 0;
    }
  }
  cur.keep_cursor_strings = 0;
  // Moves one field on and sets field_number to 0 when there is none. Starting at 2 with one more
  // field after it, the body runs for 2 and 3, and then the number becomes 0. Without header
  // names, the step is bounded by the end of the record's line, so it can't run into the next
  // record.
  auto advance = [&]() {
    ++t->field_number;
    if (by_header) {
      pos = NextFieldInLine(header, pos, header.size());
      if (pos == kNoPos) t->field_number = 0;
      else t->cursor_field = header.substr(pos, NameEnd(header, pos) - pos);
    } else {
      TableWalk& w = cur.walks[walk];
      w.field = NextFieldInLine(t->text, w.field, RecordEnd(t->text, w.line));
      if (w.field == kNoPos) t->field_number = 0;
    }
  };
  while (c.return_count == 0 && c.break_count <= 0 && t->field_number != 0) {
    cur.current_table = t;
    c.break_count = 0;
    t->field_index = 0;
    uint8_t field_is_number = t->field_is_number;
    t->field_is_number = 0;
    RunBody(body, suffix);
    t->field_is_number = field_is_number;
    cur.current_table = t;
    advance();
    // field_index counts fields to pass over on top of the ordinary step. If the body at field 3
    // asks for 2, the cursor goes to 4, then 5 and 6, and the next run is at 6. This differs from
    // skip_count, which includes the ordinary step. The test of field_number stops the skipping
    // when the fields run out.
    while (t->field_number != 0 && t->field_index != 0) {
      --t->field_index;
      advance();
    }
  }
  EndLoopCounters();
  t->cursor_field = std::move(saved_field);
  t->cursor_record = std::move(saved_record);
  t->field_number = saved_field_number;
  t->flags2 = static_cast<uint8_t>((t->flags2 & ~kFoInUse) | in_use);
  if (previous) cur.current_table = previous;
  cur.keep_cursor_strings = keep;
  cur.walks.resize(walk);
  RestoreAttached(attached);
}

// Sets the count instead of adding to it, so the last call in a body wins. It acts on the current
// table, and eachrecord clears the count before every run, so it must be called from inside the
// body while the loop's table is current.
void VerbSkipRecords(const VerbCall& call) {
  Arg n;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &n);
  if (n && Cur().current_table) Cur().current_table->skip_count = IntOf(*n);
}

// Adds to the count, unlike the record skip: two plain calls in one body pass over two fields.
// eachfield clears the count before each run of its body.
void VerbIncfld(const VerbCall& call) {
  FileObject* t = Cur().current_table;
  if (!call.suffix) {
    if (t) ++t->field_index;
    return;
  }
  Arg n;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &n);
  if (n && t) t->field_index += IntOf(*n);
}

// --- Cursor verbs ---

void VerbRecord(const VerbCall& call) {
  // With a suffix this takes the record part out of the given reference and leaves the cursor
  // alone. Without one it writes the current table's record key, or "1" when there is no table or
  // no key.
  if (call.suffix) {
    Arg ref;
    const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &ref);
    if (!ref) return;
    if (Arg record = CellRefRecord(*ref, AsWritten(call.start, taken, ref))) EmitSpan(*record);
    return;
  }
  FileObject* t = Cur().current_table;
  if (!t || !t->cursor_record) {
    EmitSpan("1");
    return;
  }
  const std::string& r = *t->cursor_record;
  EmitUnquoted(r.data(), r.data() + r.size(), false);
}

void VerbRcd(const VerbCall&) {
  CursorState& cur = Cur();
  FileObject* t = cur.current_table;
  TableWalk* walk = nullptr;
  if (t && t->cursor_record && t->has_text) {
    // Searched from the innermost loop outward, so with nested loops over one table the inner
    // loop's position is used. Walks whose cursor has left their record line are passed over.
    for (size_t i = cur.walks.size(); i-- > 0;) {
      if (cur.walks[i].table == t && cur.walks[i].attached) {
        walk = &cur.walks[i];
        break;
      }
    }
  }
  int n = 1;
  if (walk && walk->number > 0) {
    n = walk->number;
  } else if (walk) {
    // Counted once; the loop then keeps the count as it advances, until an
    // edit of the table makes it count again.
    int k = 1;
    // Counts from the first record until it meets the walk's line: on the third record k is 3,
    // which is stored, and the next advance makes it 4. If no record starts at that line, the
    // answer stays 1 and nothing is stored.
    for (size_t p = FirstRecord(t->text); p != kNoPos; p = NextRecordLine(t->text, p), ++k) {
      if (p == walk->line) {
        n = walk->number = k;
        break;
      }
    }
  }
  EmitInt(n);
}

void VerbField(const VerbCall& call) {
  if (call.suffix) {
    Arg ref;
    const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &ref);
    if (!ref) return;
    if (Arg field = CellRefField(*ref, AsWritten(call.start, taken, ref))) EmitSpan(*field);
    return;
  }
  // A field name is preferred, then a non-zero number, and "1" is the answer when neither is set.
  // Inside eachfield this gives the name when the loop follows the header and the number when it
  // follows the record line.
  FileObject* t = Cur().current_table;
  if (t && t->cursor_field) {
    const std::string& f = *t->cursor_field;
    EmitUnquoted(f.data(), f.data() + f.size(), false);
  } else if (t && t->field_number != 0) {
    EmitInt(t->field_number);
  } else {
    EmitSpan("1");
  }
}

// Writes the number even where the cursor also has a field name, and 2 when no table is current.
void VerbFld(const VerbCall&) {
  FileObject* t = Cur().current_table;
  EmitInt(t ? t->field_number : 2);
}

void VerbBase(const VerbCall& call) {
  if (call.suffix) {
    Arg ref;
    const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &ref);
    if (!ref) return;
    Span r = *ref;
    // The leading '%' is optional here: it is dropped before parsing, so a reference gives the
    // same table part with or without it.
    if (!r.empty() && r[0] == '%') r.remove_prefix(1);
    CellParts parts;
    ParseCellRef(r, &parts, AsWritten(call.start, taken, ref));
    if (parts.table.value) EmitSpan(*parts.table.value);
    return;
  }
  if (FileObject* t = Cur().current_table) EmitSpan(TableAlias(t));
}

// Writes the column as '#' and its index, such as "#3". Both arguments and the table are checked
// before the '#' goes out, so a call that fails writes nothing.
void VerbColnum(const VerbCall& call) {
  Arg table, field;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &table);
  if (!table) return;
  NextArgBracketed(p, call.end, call.suffix, &field);
  if (!field) return;
  FileObject* t = TableArg(call.start, p, table, false);
  if (!t) return;
  EmitChar('#');
  EmitInt(FieldIndex(t, *field));
}

namespace {
// nextrecord and priorrecord: the key of the record after or before the
// one REF addresses, written literally (table data is never run).
void NeighbourRecord(Span ref, bool as_written, bool next) {
  // Reads the cell that the reference addresses to find out which table and line it is on, then
  // moves one record line either way. The condition is set to 1 when a neighbour exists, and to 0
  // when the cell is not found or the record is the first or last. The first byte of the reference
  // is its sigil and is dropped; a second '%' marks the rest as text to be evaluated first.
  RequestContext& c = *g_ctx;
  if (ref.empty()) return;
  std::string reference;
  if (ref.size() >= 2 && ref[1] == '%') {
    if (as_written) {
      uint8_t echo = c.echo_mode;
      // Echo mode writes references back instead of their values, so it is switched off while the
      // inner text is computed and put back before the test below.
      c.echo_mode = 0;
      reference = ScriptToString(ref.substr(2));
      c.echo_mode = echo;
    } else {
      reference.assign(ref.substr(2));
    }
  } else {
    reference.assign(ref.substr(1));
  }
  if (c.echo_mode) {
    EmitChar('%');
    EmitSpan(reference);
    return;
  }
  int kind = 0;
  FileObject* t = nullptr;
  // The items of a reference the page wrote are evaluated; a computed
  // reference (the output of "%%" or of the argument's evaluation) is data.
  CellParts parts;
  ParseCellParts(reference, &parts, as_written && !(ref.size() >= 2 && ref[1] == '%'));
  Span cell = ReadCellParts(parts, &kind, &t);
  if (IsNone(cell) || !t) {
    c.condition = 0;
    return;
  }
  Span text = t->text;
  // This relies on the cell being a piece of the table's own text: the offset is the distance
  // between the two pointers and would mean nothing for a copied value.
  size_t pos = static_cast<size_t>(cell.data() - text.data());
  size_t line = next ? NextRecordLine(text, pos) : PrevRecordLine(text, pos);
  if (line == kNoPos) {
    c.condition = 0;
    return;
  }
  c.condition = 1;
  const char* start = text.data() + line;
  const char* end = ArgumentEnd(start, text.data() + text.size());
  EmitUnquoted(start, end, false);
}
}  // namespace

void VerbNextRecord(const VerbCall& call) {
  Arg ref;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &ref);
  if (!ref) {
    g_ctx->condition = 0;
    return;
  }
  NeighbourRecord(*ref, AsWritten(call.start, taken, ref), true);
}

void VerbPriorRecord(const VerbCall& call) {
  constexpr size_t kNameLength = 12;  // "priorrecord" and its suffix byte
  Span raw;
  Arg ref = RestAfterName(call, kNameLength, &raw);
  // A missing or empty reference leaves the condition as it was.
  if (!ref || ref->empty()) return;
  NeighbourRecord(*ref, SameAsWritten(raw, ref), false);
}

void VerbFilebase(const VerbCall& call) {
  Arg name;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &name);
  if (!name) return;
  bool written = AsWritten(call.start, taken, name);
  std::string resolved = *name;
  if (written)
    if (Arg v = ResolveTableRef(*name)) resolved = std::move(*v);
  std::string source = TableLocate(resolved).source;
  if (source.empty()) return;
  // A source that is the computed name itself is data: it is not run.
  bool from_name = Span(resolved).find(source) != Span::npos;
  // A source that begins with '~' is evaluated if the page wrote the name, or if the source does
  // not appear inside the computed name. A computed name "~x" whose source is also "~x" is
  // therefore written as it stands.
  if (source[0] == '~' && (written || !from_name)) {
    EmitSpan(ScriptToString(KeepText(std::move(source))));
  } else {
    EmitSpan(source);
  }
}

void VerbFields(const VerbCall& call) {
  Arg name;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &name);
  if (!name) return;
  std::string n = *name;
  bool written = AsWritten(call.start, taken, name);
  if (written)
    if (Arg v = ResolveTableRef(*name)) n = std::move(*v);
  int kind = TableSourceKind(n);
  // For source kinds up to 2 only a table that is already loaded is used, and otherwise the header
  // is read straight from the file below. Other kinds are opened as tables. Once a table is found
  // the file is not tried, even if the table has no fields to give.
  FileObject* t = kind <= 2 ? FileObjectFind(n) : OpenTableByName(n, true, false);
  if (t) {
    Span header;
    if (GetTableFields(t, &header)) Flatten(header);
    return;
  }
  if (EndsWithNoCase(n, ".lcl")) return;
  // The file is opened under the name itself; a computed name passes the
  // guard for computed names.
  if (!written) {
    std::optional<std::string> guarded = GuardComputedPath(n);
    if (!guarded) return;
    n = std::move(*guarded);
  }
  // Mode "r+" does not create a missing file; the open fails and the verb writes nothing.
  FILE* f = FileOpen(n.c_str(), "r+");
  if (!f) return;
  char buffer[10000];  // the first line, at most 9,999 bytes
  std::string line = std::fgets(buffer, sizeof buffer, f) ? std::string(buffer) : std::string();
  FileClose(f, "r+");
  size_t p = 0;
  while (p < line.size() && IsBlank(line[p])) ++p;
  Span rest = Span(line).substr(p);
  // Outside .tab files the first line counts as a header only if it starts with ';'. The line
  // ";fields name city" loses the ';', then the word "fields"; its newline becomes a blank, and
  // trimming leaves "name city".
  if (!EndsWithNoCase(n, ".tab")) {
    if (rest.empty() || rest[0] != ';') return;
    rest.remove_prefix(1);
  }
  if (rest.size() >= 6 && StartsWithNoCase(rest, "fields")) rest.remove_prefix(6);
  std::string names(rest);
  for (char& ch : names)
    if (Byte(ch) < 32) ch = ' ';
  EmitSpan(TrimSpan(names));
}

// --- Setting verbs ---

void VerbSetBase(const VerbCall& call) {
  Arg ref;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &ref);
  if (!ref) return;
  // The variable takes the text as given and is set whether or not the table can then be selected.
  // Unlike the loops, this verb does not put the previous table back.
  SetVar("cb", *ref);
  SelectTable(*ref, AsWritten(call.start, taken, ref));
}

void VerbSetRecord(const VerbCall& call) {
  Arg record;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &record);
  if (!record) return;
  SetTableDefaults(*record, kNone);
  SetVar("cr", *record);
}

void VerbSetField(const VerbCall& call) {
  Arg field;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &field);
  if (!field) return;
  SetTableDefaults(kNone, *field);
  SetVar("cf", *field);
}

void VerbSetfields(const VerbCall& call) {
  // Both arguments are checked before the table is opened with create set, so a call without names
  // does not create a table. The new list replaces the whole header and is not merged into it.
  Arg table, names;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &table);
  if (!table) return;
  ArgBySuffixNonEmpty(p, call.end, call.suffix, &names);
  if (!names) return;
  if (FileObject* t = TableArg(call.start, p, table, true)) t->fields_header = std::move(names);
}

void VerbKeycol(const VerbCall& call) {
  // The order matters: the key column is changed before the text argument is taken, so that
  // anything evaluated in that text sees it, and is put back afterwards, which lets these calls
  // nest. If the table can't be opened, the text is still written, under the old column.
  CursorState& cur = Cur();
  int32_t saved = cur.key_column;
  Arg table, field, text;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &table);
  if (table) {
    const char* q = NextArgBracketed(p, call.end, call.suffix, &field);
    if (field) {
      if (FileObject* t = TableArg(call.start, p, table, false)) cur.key_column = FieldIndex(t, *field);
      ArgBySuffixNonEmpty(q, call.end, call.suffix, &text);
      if (text) EmitSpan(*text);
    }
  }
  cur.key_column = saved;
}

void VerbSorted(const VerbCall&) { Cur().sorted_insert = 1; }

void VerbNumeric(const VerbCall&) {}

// --- Table file verbs ---

void VerbFlush(const VerbCall& call) {
  Arg table;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &table);
  // Opening and releasing a table may change the condition, so it is saved and put back, and a
  // test later in the page sees the value from before this verb.
  uint8_t condition = g_ctx->condition;
  if (FileObject* t = TableArg(call.start, taken, table, false)) FileObjectRelease(t, false);
  g_ctx->condition = condition;
}

// Takes the same path as flush, except that it passes true to FileObjectRelease.
void VerbWflush(const VerbCall& call) {
  Arg table;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &table);
  uint8_t condition = g_ctx->condition;
  if (FileObject* t = TableArg(call.start, taken, table, false)) FileObjectRelease(t, true);
  g_ctx->condition = condition;
}

void VerbFlushall(const VerbCall&) { FileObjectsFlushAll(); }

void VerbUnlock(const VerbCall& call) {
  constexpr size_t kNameLength = 7;  // "unlock."
  RequestContext& c = *g_ctx;
  Span raw;
  Arg table = RestAfterName(call, kNameLength, &raw);
  if (!table) return;
  uint8_t condition = c.condition;
  FileObject* t = OpenTableByName(*table, false, SameAsWritten(raw, table));
  // Only a table with an open stream is touched; without one there is no lock to give up.
  if (t && t->stream) {
    FileClose(t->stream, t->open_mode);
    t->stream = nullptr;
    t->flags &= static_cast<uint8_t>(~kFoWritable);
    // Without its lock the text may be overtaken by another request: it is
    // never written back. A table no loop walks is emptied instead, so a
    // later use reloads it under a fresh lock.
    if (t->flags2 & kFoInUse) {
      t->flags2 |= kFoNoSave;
    } else {
      // Swapping with an empty string frees the memory, which clear() need not do. The cached
      // offsets below are reset along with it because they refer to the text just dropped.
      std::string().swap(t->text);
      t->has_text = false;
      t->modified = 0;
      t->last_hit_start = t->last_hit_end = kNoPos;
      t->seek_start = t->seek_end = kNoPos;
      t->seek_stack.clear();
    }
  }
  c.condition = condition;
}

void VerbNosave(const VerbCall& call) {
  Arg table;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &table);
  if (!table) return;
  // A '%' or '~' name written in the page stands for its value; the table
  // is the one the request opened under that name (kept by its mapped path).
  std::optional<std::string> value;
  if (AsWritten(call.start, taken, table)) value = ResolveTableRef(*table);
  Span name = value ? Span(*value) : Span(*table);
  // Looks only among the tables the request already holds and does not open one. The name is tried
  // as it stands first, then as a mapped path, except for .lcl names, which are not mapped. The
  // text stays in memory, so the page can go on using it after the stream is closed.
  FileObject* t = FileObjectFind(name);
  if (!t && !EndsWithNoCaseSv(name, ".lcl")) {
    if (std::optional<std::string> mapped = PathMap(name)) t = FileObjectFind(*mapped);
  }
  if (!t) return;
  t->is_virtual = 1;
  if (t->stream) {
    FileClose(t->stream, t->open_mode);
    t->stream = nullptr;
  }
  t->flags2 |= kFoNoSave;
}

void VerbLoadDt(const VerbCall&) {
  RequestContext& c = *g_ctx;
  // The object is built on the first call and kept in the context, so later calls run the same one
  // again. If the path can't be built, nothing runs.
  if (!c.objects.domain_tag_object) {
    std::optional<std::string> path = PathJoinNew(c.site.mirror_dir, c.site.domain_tag_file);
    if (!path) return;
    c.objects.domain_tag_object = FileObjectNew(nullptr, *path, 0);
  }
  LoadAndRunFile(c.objects.domain_tag_object, kNone);
}

// --- Value verbs ---

void VerbRcdDot(const VerbCall& call) {
  // The first byte of the value is the mode and the rest is the data. Modes 'l' and 'q' write the
  // value back whole, mode byte included. Another mode gives "EE-", the mode byte and the encoded
  // data, so "xabc" becomes "EE-x" followed by the encoding of "abc" in mode x.
  constexpr size_t kNameLength = 4;  // "rcd."
  Arg value = RestAfterName(call, kNameLength);
  if (!value || value->empty()) return;
  char mode = (*value)[0];
  if (mode == 'l' || mode == 'q') {
    EmitSpan(*value);
    return;
  }
  if (value->size() < 2) return;
  EmitSpan("EE-");
  EmitChar(mode);
  if (std::optional<std::string> encoded = EncodeValue(Span(*value).substr(1), mode)) EmitSpan(*encoded);
}

void VerbDcdDot(const VerbCall& call) {
  constexpr size_t kNameLength = 4;  // "dcd."
  Arg value = RestAfterName(call, kNameLength);
  if (!value) return;
  // The reverse of rcd: the mode is the byte at index 3 and the data starts at index 4. The value
  // must be longer than four bytes, so a bare prefix with no data, like text without the prefix,
  // is written unchanged.
  if (value->size() > 4 && value->compare(0, 3, "EE-") == 0) {
    char mode = (*value)[3];
    std::string body = value->substr(4);
    DecodeValue(body, mode);
    EmitSpan(body);
    return;
  }
  EmitSpan(*value);
}

void VerbVdbize(const VerbCall& call) {
  Arg text;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &text);
  if (!text) return;
  // Removes the blanks at the start of each line and keeps the line ends: "  a\n   b" becomes
  // "a\nb". A last line without a newline does not gain one.
  Span t = *text;
  size_t p = 0;
  while (p < t.size()) {
    while (p < t.size() && IsBlank(t[p])) ++p;
    if (p >= t.size()) break;
    size_t nl = t.find('\n', p);
    size_t e = nl == Span::npos ? t.size() : nl + 1;
    EmitSpan(t.substr(p, e - p));
    p = e;
  }
}
