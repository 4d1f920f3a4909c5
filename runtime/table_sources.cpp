// Table sources: source kinds, the resolution of a table name to its source
// (name, table variables, table directories), the loader entry of locator
// kinds, and the ".tab" conversions used when such files are loaded and saved.
#include "runtime/table_sources.h"

#include <algorithm>

#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/file_objects.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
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

// The source of a name in the site's table directories ("tables.vdb" in the
// page's directory, the shop, the web root and the mall). They are read as
// "FILE:" sources with a keyed cell read; until those are built no directory
// entry is found.
std::optional<std::string> TableDirectorySource(Span) { return std::nullopt; }

// One ".tab" line as table text; returns the start of the next line.
const char* TabLineToBrackets(const char* p, const char* end, std::string& out) {
  do {
    if (p < end && *p == '\t') ++p;  // the tab before a field
    const char* field = p;
    while (p < end && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    out += '[';
    out.append(field, static_cast<size_t>(p - field));
    out += "] ";
  } while (p < end && *p == '\t');
  out += '\n';
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  return p;
}

// A field's value in the ".tab" form: one enclosing pair removed, "HH:"
// values decoded, control bytes (the tab among them) turned into blanks.
void CopyFieldText(std::string& out, Span field) {
  if (field.size() >= 2) {
    char open = field.front(), close = field.back();
    if ((open == '"' && close == '"') || (open == '[' && close == ']') || (open == '{' && close == '}') ||
        (open == '(' && close == ')'))
      field = field.substr(1, field.size() - 2);
  }
  std::string decoded;
  if (field.size() > 3 && field.substr(0, 3) == "HH:") {
    decoded = HhDecode(field);
    field = decoded;
  }
  size_t from = out.size();
  out.append(field.data(), field.size());
  for (size_t i = from; i < out.size(); ++i)
    if (Byte(out[i]) < 32) out[i] = ' ';
}

// One table field and its separator (a tab when another field follows on the
// same line, else "\n"); returns the position after it.
const char* BracketFieldToTab(const char* p, const char* end, std::string& out) {
  const char* field_end = SkipSemicolons(p, end);
  if (field_end <= p) field_end = p + 1;
  if (field_end > end) field_end = end;
  CopyFieldText(out, Span(p, static_cast<size_t>(field_end - p)));
  const char* q = field_end;
  while (q < end && IsBlank(*q) && *q != '\n') ++q;
  if (q < end && *q != '\n') {
    out += '\t';
  } else {
    out += '\n';
    if (q < end) ++q;
  }
  return q;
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

FileObject* LoadTableSource(int kind, Span source, bool evaluate, QueryStatus* status) {
#if VELL_WITH_SQL
  if (kind == kSourceSql) {
    QueryStatus local;
    return SqlTableLoad(source, evaluate, status ? status : &local);
  }
#endif
  // The loaders of "WGREP:" and "FILE:" sources are not built yet: such a
  // source gives no table.
  (void)kind;
  (void)source;
  (void)evaluate;
  (void)status;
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
  const char* p = text.data();
  const char* end = SpanEnd(text);
  if (*p == ';') {
    ++p;
    while (p < end && IsBlank(*p)) ++p;
  }
  while (p < end) {
    // Blank lines and the blanks before a line's first field write nothing.
    while (p < end && IsBlank(*p)) ++p;
    if (p >= end) break;
    p = BracketFieldToTab(p, end, out);
  }
  return out;
}
