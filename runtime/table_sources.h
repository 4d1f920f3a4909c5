// Table sources: how a table name is resolved to a source kind and source
// text (plain names, ".vdb"/".lcl" and ".tab" files, "FILE:", "WGREP:",
// "SQL:"/"ODBC:" locators), the loaders of locator kinds, and the conversion
// of tab-separated ".tab" files to table text and back.
#pragma once

#include <string>

#include "runtime/text.h"

struct FileObject;
struct QueryStatus;

// Source kinds.
inline constexpr int kSourcePlain = 0;
inline constexpr int kSourceVdb = 1;    // ".vdb" or ".lcl", or any file name
inline constexpr int kSourceTab = 2;    // ".tab"
inline constexpr int kSourceWgrep = 3;  // "WGREP:"
inline constexpr int kSourceSql = 4;    // "SQL:" or "ODBC:"
inline constexpr int kSourceFile = 6;   // "FILE:"

inline bool IsLocatorKind(int kind) { return kind == kSourceWgrep || kind == kSourceSql || kind == kSourceFile; }

int TableSourceKind(Span name);

struct TableLocation {
  int kind = kSourcePlain;
  std::string source;      // the file name or locator text
  bool from_name = false;  // the source is the name's own first item (not a variable's or a directory's)
};
// Resolves a table name through the name itself, the site's table variables
// (name + "-table", and in page mode the name itself; values from form input
// do not count) and the table directories "tables.vdb".
TableLocation TableLocate(Span name);

// The loaders of the locator kinds (WGREP, SQL, FILE): the virtual table of
// the source, or none. `evaluate`: the source is the page's own text as
// written, so it is run as markup to give the table's name (and its query);
// a source found in a variable, a table directory or a record's name is
// used as it stands. `status` receives the query status (it may be null).
FileObject* LoadTableSource(int kind, Span source, bool evaluate, QueryStatus* status);

// Publishes a query's status as the variables "qrylastrow", "qryret",
// "qryrows", "qryrecord", "qryfirstrow", "qrynextrow", "qrymaxrows",
// "qryreqrows", "qrymark1", "qrymark2" and "qrystatus", in this order. A
// status without rows first gets its first and next row set to 0.
void QueryStatusPublish(QueryStatus* status);

// The table text of a ".tab" text: a ';' header line from the first line,
// each field in [..]. The result has `spare` bytes of room behind the text.
std::string TabToBrackets(Span text, size_t spare);
// The ".tab" form of a table text: fields separated by one tab, lines by "\n".
std::string BracketsToTab(Span text);
