// Table sources: source kinds, the resolution of a table name to its source
// (name, table variables, table directories), the loader entry of locator
// kinds, and the ".tab" conversions used when such files are loaded and saved.
#include "runtime/table_sources.h"

#include <algorithm>

#include "runtime/cells.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/wgrep.h"
#if VELL_WITH_SQL
#include "sql/bridge.h"
#endif

namespace {

constexpr uint32_t kDocumentTableVarsFlag = 0x10000;

// End of the first comma item: the next ',' outside {..}, [..] and "..".
size_t FirstItemLength(Span text) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ',') return i;
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      int depth = 0;
      for (; i < text.size(); ++i) {
        if (text[i] == c) ++depth;
        else if (text[i] == close && --depth == 0) break;
      }
      if (i < text.size()) ++i;
      continue;
    }
    if (c == '"') {
      size_t q = text.find('"', i + 1);
      i = q == Span::npos ? text.size() : q + 1;
      continue;
    }
    ++i;
  }
  return text.size();
}

Span FirstItem(Span text) { return text.substr(0, FirstItemLength(text)); }

// A variable's value names a source when its first item has a kind.
bool SourceFromVariable(Span variable, TableLocation* out) {
  Span value = GetTrustedVar(variable);  // table sources named by form input do not count
  if (IsNone(value)) return false;
  Span item = FirstItem(value);
  int kind = TableSourceKind(item);
  if (kind == kSourcePlain) return false;
  out->kind = kind;
  out->source = std::string(item);
  return true;
}

// The source of a name in the site's table directories: field 2 of the
// name's record in "tables.vdb" of the page's directory, the shop, the web
// root and the mall, the first found.
std::optional<std::string> TableDirectorySource(Span name) {
  static const char* const kDirectories[] = {"FILE:[~srcdir/tables.vdb]", "FILE:[~shop/tables.vdb]",
                                             "FILE:[~web/tables.vdb]", "FILE:[~mall/tables.vdb]"};
  for (const char* directory : kDirectories) {
    std::optional<std::string> value = LookupTableValue(directory, name, "#2");
    if (value && TableSourceKind(FirstItem(*value)) != kSourcePlain) return value;
  }
  return std::nullopt;
}

// Whether a field can stand in [..]: its square brackets balance, so the
// group that opens before it closes after it.
bool BracketsBalance(Span field) {
  long depth = 0;
  for (char c : field) {
    if (c == '[') ++depth;
    else if (c == ']' && --depth < 0) return false;
  }
  return depth == 0;
}

// One ".tab" line as table text: every field, the first one too, as '['
// bytes ']' and a blank (or in the "HH:@" form when its brackets do not
// balance); returns the start of the next line.
const char* TabLineToBrackets(const char* p, const char* end, std::string& out) {
  for (;;) {
    const char* field = p;
    while (p < end && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    Span bytes(field, static_cast<size_t>(p - field));
    if (BracketsBalance(bytes)) {
      out += '[';
      out.append(bytes.data(), bytes.size());
      out += ']';
    } else {
      out += QuoteValue(bytes, 'H');
    }
    out += ' ';
    if (p >= end || *p != '\t') break;
    ++p;  // the tab before the next field
  }
  out += '\n';
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  return p;
}

// A field's value in the ".tab" form: a bare "HH:" field decoded, any other
// without one enclosing pair; control bytes (the tab among them) become
// blanks.
void CopyFieldText(std::string& out, Span field) {
  std::string decoded;
  if (field.size() > 3 && field.substr(0, 3) == "HH:") {
    decoded = HhDecode(field);
    field = decoded;
  } else if (field.size() >= 2) {
    char open = field.front(), close = field.back();
    if ((open == '"' && close == '"') || (open == '[' && close == ']') || (open == '{' && close == '}') ||
        (open == '(' && close == ')'))
      field = field.substr(1, field.size() - 2);
  }
  size_t from = out.size();
  out.append(field.data(), field.size());
  for (size_t i = from; i < out.size(); ++i)
    if (Byte(out[i]) < 32) out[i] = ' ';
}

// The end of the group that opens at i (its own kind nested), or the end.
size_t GroupEnd(Span text, size_t i) {
  char open = text[i];
  char close = open == '[' ? ']' : open == '{' ? '}' : ')';
  long depth = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == open) ++depth;
    else if (text[i] == close && --depth == 0) return i + 1;
  }
  return text.size();
}

// The end of the table field at i: a "..." string, a bracket group, or a
// word up to the next blank with groups inside it taken whole. Unclosed
// groups run to the end; nothing here can fail.
size_t TableFieldEnd(Span text, size_t i) {
  char c = text[i];
  if (c == '"') {
    size_t q = text.find('"', i + 1);
    return q == Span::npos ? text.size() : q + 1;
  }
  while (i < text.size() && !IsBlank(text[i])) {
    if (text[i] == '[' || text[i] == '{' || text[i] == '(') i = GroupEnd(text, i);
    else ++i;
  }
  return i;
}

// The start of the next record line after i (a line that begins above
// blank), or the end.
size_t RecordLimit(Span text, size_t i) {
  for (;;) {
    size_t lf = text.find('\n', i);
    if (lf == Span::npos || lf + 1 >= text.size()) return text.size();
    if (!IsBlank(text[lf + 1])) return lf + 1;
    i = lf + 1;
  }
}

}  // namespace

int TableSourceKind(Span name) {
  if (IsNone(name)) return kSourcePlain;
  if (name.size() > 5 && StartsWithNoCase(name, "FILE:")) return kSourceFile;
  if (EndsWithNoCaseSv(name, ".vdb") || EndsWithNoCaseSv(name, ".lcl")) return kSourceVdb;
  if (EndsWithNoCaseSv(name, ".tab")) return kSourceTab;
  if ((name.size() > 4 && StartsWithNoCase(name, "SQL:")) || (name.size() > 5 && StartsWithNoCase(name, "ODBC:")))
    return kSourceSql;
  if (name.size() > 6 && StartsWithNoCase(name, "WGREP:")) return kSourceWgrep;
  return kSourcePlain;
}

namespace {

TableLocation Locate(Span name) {
  TableLocation found;
  if (IsNone(name)) name = "";
  if (!name.empty() && name[0] == '%') name.remove_prefix(1);
  Span item = FirstItem(name);
  if (int kind = TableSourceKind(item); kind != kSourcePlain) {
    found.kind = kind;
    found.source = std::string(item);
    found.from_name = true;
    return found;
  }
  if (!name.empty() && name[0] == '&') {
    name.remove_prefix(1);
    item = FirstItem(name);
  }
  if (item.find('.') != Span::npos) {
    found.kind = kSourceVdb;
    found.source = std::string(item);
    return found;
  }
  std::string variable(name);
  variable += "-table";
  if (SourceFromVariable(variable, &found)) return found;
  if ((g_ctx->document_mode == 0 || (g_ctx->request_flags & kDocumentTableVarsFlag)) &&
      SourceFromVariable(name, &found))
    return found;
  if (std::optional<std::string> listed = TableDirectorySource(name)) {
    Span listed_item = FirstItem(*listed);
    if (int kind = TableSourceKind(listed_item); kind != kSourcePlain) {
      found.kind = kind;
      found.source = std::string(listed_item);
      SetVar(variable, found.source);  // the next lookup stops at the table variable
      return found;
    }
  }
  found.kind = kSourceVdb;
  found.source = std::string(item);
  return found;
}

}  // namespace

TableLocation TableLocate(Span name) {
  // The table-variable probes are no reads of the page: they leave the
  // condition flag and the value kind as they were.
  uint8_t condition = g_ctx->condition;
  int16_t value_kind = g_ctx->value_kind;
  TableLocation found = Locate(name);
  g_ctx->condition = condition;
  g_ctx->value_kind = value_kind;
  return found;
}

namespace {

constexpr int kVirtualSpare = 5000;

// The path part of a "FILE:" locator as a file-system path: a '~' path
// mapped, a '%' path the value of the variable it names (never one from
// form input), any other used as written. A computed path is guarded.
std::optional<std::string> SourcePath(Span path, bool computed) {
  path = TrimSpan(path);
  if (path.empty()) return std::nullopt;
  if (path[0] == '~') return computed ? MapComputedName(path) : PathMap(path);
  if (path[0] == '%') {
    Span value = GetTrustedVar(TrimSpan(path.substr(1)));
    if (IsNone(value) || value.empty()) return std::nullopt;
    return GuardComputedPath(value);
  }
  if (computed) return GuardComputedPath(path);
  return std::string(path);
}

// The locator's text as it names the table: a written one run as markup.
std::string LocatorText(Span locator, SourceText use) {
  if (use == SourceText::kWritten) return MarkupToString(KeepText(std::string(locator)));
  return std::string(locator);
}

bool IsComputed(Span locator, Span text, SourceText use) {
  return use == SourceText::kComputed || (use == SourceText::kWritten && text != locator);
}

// A table loaded by this locator earlier in the request.
FileObject* LoadedTable(Span name) {
  FileObject* found = FileObjectFind(name);
  if (found && (found->has_text || (found->flags & kFoUnavailable))) return found;
  return nullptr;
}

}  // namespace

std::optional<std::string> ReadQueryResult(std::optional<std::string> result, QueryStatus* status) {
  QueryStatus local;
  if (!status) status = &local;
  *status = QueryStatus();
  status->ret = -2;
  if (!result || result->empty()) return std::nullopt;
  size_t nul = result->rfind('\0');
  if (nul == std::string::npos) return std::nullopt;
  if (nul == 0) return std::string();  // an empty body: nothing came back
  int32_t values[9];
  size_t i = nul + 1;
  for (int32_t& v : values) {
    size_t b = i;
    if (i < result->size() && (*result)[i] == '-') ++i;
    int64_t n = 0;
    size_t digits = i;
    while (i < result->size() && IsAsciiDigit((*result)[i])) {
      if (n <= INT32_MAX) n = n * 10 + ((*result)[i] - '0');
      ++i;
    }
    if (i == digits || i >= result->size()) return std::nullopt;  // each number is followed by one byte
    if ((*result)[b] == '-') n = -n;
    v = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
    ++i;
  }
  *status = QueryStatus{values[0], values[1], values[2], values[3], values[4],
                        values[5], values[6], values[7], values[8]};
  SetVar("qrywords", Span(*result).substr(i));
  result->resize(nul);
  return std::move(*result);
}

std::optional<std::string> RunWordQuery(Span command, bool computed, QueryStatus* status) {
  return ReadQueryResult(WgrepSearch(command, computed), status);
}

std::optional<std::string> RunKeyQuery(Span path, Span key, QueryStatus* status) {
  return ReadQueryResult(WgrepKeyLookup(path, key), status);
}

FileObject* EmptyArea(FileObject* record, Span name) { return FileObjectFromText(record, name, std::string()); }

FileObject* LoadFileSource(Span locator, SourceText use) {
  std::string text_name = LocatorText(locator, use);
  if (FileObject* loaded = LoadedTable(text_name)) return loaded;
  const bool computed = IsComputed(locator, text_name, use);
  std::optional<std::string> part = GetPart(text_name, ':', 2, kNone);
  if (!part) return nullptr;
  std::optional<std::string> path = SourcePath(*part, computed);
  if (!path) return nullptr;
  std::optional<std::string> text;
  if (std::optional<std::string> key = GetPart(text_name, ':', 3, kNone)) {
    text = RunKeyQuery(*path, *key, nullptr);
  } else {
    bool from_table = false;
    text = FileLoadText(*path, &from_table);
    // The text of a table already loaded is table text already.
    if (text && !from_table && EndsWithNoCase(*path, ".tab")) text = TabToBrackets(*text, 0);
  }
  if (!text) return nullptr;
  FileObject* record = FileObjectFind(text_name);
  if (!record) record = FileObjectNew(nullptr, text_name, kVirtualSpare);
  FileObjectFromText(record, text_name, std::move(*text));
  record->is_virtual = 1;
  return record;
}

FileObject* LoadWgrepSource(Span locator, SourceText use, QueryStatus* status) {
  QueryStatus local;
  if (!status) status = &local;
  *status = QueryStatus();
  std::string text_name = LocatorText(locator, use);
  if (FileObject* loaded = LoadedTable(text_name)) return loaded;
  // The command stands between "WGREP:[" and the closing "]".
  std::optional<std::string> body;
  Span t = text_name;
  if (t.size() >= 8 && StartsWithNoCase(t, "WGREP:[") && t.back() == ']')
    body = RunWordQuery(t.substr(7, t.size() - 8), IsComputed(locator, text_name, use), status);
  else
    status->ret = -2;
  FileObject* record = FileObjectFind(text_name);
  if (status->ret == 0 && body && !body->empty())
    record = FileObjectFromText(record, text_name, std::move(*body));
  else
    record = EmptyArea(record, text_name);
  record->is_virtual = 1;
  record->status = *status;
  return record;
}

FileObject* LoadTableSource(int kind, Span source, SourceText use, QueryStatus* status) {
  if (kind == kSourceFile) return LoadFileSource(source, use);
  if (kind == kSourceWgrep) return LoadWgrepSource(source, use, status);
#if VELL_WITH_SQL
  // A query the page computed is data: no outside text may become SQL.
  if (kind == kSourceSql && use != SourceText::kComputed) {
    QueryStatus local;
    return SqlTableLoad(source, use == SourceText::kWritten, status ? status : &local);
  }
#endif
  return nullptr;
}

void QueryStatusPublish(QueryStatus* status) {
  if (!status) return;
  if (status->rows == 0) status->first_row = status->next_row = 0;
  int64_t last = status->rows == 0 ? 0 : std::max<int64_t>(int64_t{status->next_row} - 1, 1);
  auto publish = [](Span name, int64_t value) { SetVar(name, std::to_string(value)); };
  publish("qrylastrow", last);
  publish("qryret", status->ret);
  publish("qryrows", status->rows);
  publish("qryrecord", status->mark1);
  publish("qryfirstrow", status->first_row);
  publish("qrynextrow", status->next_row);
  publish("qrymaxrows", status->max_rows);
  publish("qryreqrows", status->req_rows);
  publish("qrymark1", status->mark1);
  publish("qrymark2", status->mark2);
  publish("qrystatus", status->status);
}

std::string TabToBrackets(Span text, size_t spare) {
  std::string out;
  if (IsNone(text) || text.empty()) {
    out.reserve(spare + 4);
    return out;
  }
  const char* p = text.data();
  const char* end = SpanEnd(text);
  while (p < end && (*p == '\r' || *p == '\n')) ++p;  // empty lines vanish
  if (p == end) return out;
  out.reserve(text.size() + text.size() / 2 + 16);
  out += ';';  // the first line becomes the field-name header
  while (p < end) p = TabLineToBrackets(p, end, out);
  out.reserve(out.size() + spare + 4);
  return out;
}

std::string BracketsToTab(Span text) {
  std::string out;
  if (IsNone(text) || text.empty()) return out;
  out.reserve(text.size() + 4);
  size_t i = 0;
  if (text[0] == ';') {
    // The header's names line up with the data columns: no ';', no ";fields".
    ++i;
    if (text.size() >= i + 6 && EqualsNoCase(text.substr(i, 6), "fields") &&
        (text.size() == i + 6 || IsBlank(text[i + 6])))
      i += 6;
  }
  while (i < text.size()) {
    // A record and its continuation lines become one line.
    const size_t next = RecordLimit(text, i);
    Span record = text.substr(0, next);
    while (!record.empty() && IsBlank(record.back())) record.remove_suffix(1);
    bool first = true;
    for (;;) {
      while (i < record.size() && IsBlank(text[i])) ++i;
      if (i >= record.size()) break;
      size_t e = TableFieldEnd(record, i);
      if (!first) out += '\t';
      CopyFieldText(out, record.substr(i, e - i));
      first = false;
      i = e;
    }
    if (!first) out += '\n';
    i = next;
  }
  return out;
}
