// Table sources: how a table name is resolved to a source kind and source
// text (plain names, ".vdb"/".lcl" and ".tab" files, "FILE:", "WGREP:",
// "SQL:"/"ODBC:" locators), the loaders of locator kinds, and the conversion
// of tab-separated ".tab" files to table text and back.
#pragma once

#include <optional>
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

// Where a locator's text comes from, which decides how it is used.
enum class SourceText {
  kWritten,   // the page's own text as written: run as markup; what the run
              // computed (its paths) counts as computed
  kTrusted,   // from a table variable or a table directory: used as it stands
  kComputed,  // a name the page computed: used as it stands, its paths guarded
};

// The loaders of the locator kinds (WGREP, SQL, FILE): the virtual table of
// the source (named by the locator's text, evaluated when written), or none.
// `status` receives the query status (it may be null).
FileObject* LoadTableSource(int kind, Span source, SourceText use, QueryStatus* status);
// The virtual table of a "FILE:" locator: the whole file (a ".tab" file
// converted) or, with a key part, the key's record; none without a text.
FileObject* LoadFileSource(Span locator, SourceText use);
// The virtual table of a "WGREP:" locator: the query's result, or an empty
// table. The table keeps the query's status.
FileObject* LoadWgrepSource(Span locator, SourceText use, QueryStatus* status);
// Runs a WGREP command (`computed`: its data file is a computed name): the
// result body as table text, or none when nothing came back. The status is
// filled from the trailer and "qrywords" set to its search words; a result
// that finds nothing gives ret -2.
std::optional<std::string> RunWordQuery(Span command, bool computed, QueryStatus* status);
// The body of a WGREP result, with the status read from its trailer (nine
// numbers after the last NUL, each followed by one byte) and "qrywords" set
// to the rest. A result without its separator or with fewer than nine
// numbers counts as nothing found (none, ret -2); so does an empty body
// (an empty text).
std::optional<std::string> ReadQueryResult(std::optional<std::string> result, QueryStatus* status);
// The record of `key` in the first field of a data file (its header line
// first, when the file has one), as table text.
std::optional<std::string> RunKeyQuery(Span path, Span key, QueryStatus* status);
// The record (a new one named `name` when none) given an empty text.
FileObject* EmptyArea(FileObject* record, Span name);

// Publishes a query's status as the variables "qrylastrow", "qryret",
// "qryrows", "qryrecord", "qryfirstrow", "qrynextrow", "qrymaxrows",
// "qryreqrows", "qrymark1", "qrymark2" and "qrystatus", in this order. A
// status without rows first gets its first and next row set to 0.
void QueryStatusPublish(QueryStatus* status);

// The table text of a ".tab" text: a ';' header line from the first line,
// each field in [..] (one whose square brackets do not balance in the
// "HH:@" form, so that it stays one field). Line ends may be "\r" or "\n";
// empty lines vanish. The result has `spare` bytes of room behind the text.
std::string TabToBrackets(Span text, size_t spare);
// The ".tab" form of a table text: a record's fields (its continuation
// lines' too) separated by one tab, records by "\n"; the header without its
// ';' or ";fields"; each value without one enclosing pair, a bare "HH:"
// field decoded, control bytes turned into blanks.
std::string BracketsToTab(Span text);
