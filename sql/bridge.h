// The SQL bridge as the runtime and the verbs see it (only in vellcgi): the
// "SQL:"/"ODBC:" table loader, the query of the verbs "sql" and "dosql",
// the protocol answers and the end of the request's connections.
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

struct FileObject;
struct QueryStatus;

// Driver kind of a source by its scheme: "mysql://" 1, "odbc://" 2,
// "msql://" 3, "oracle://" 4, "mssql://" 5, anything else (or none) 1.
int SqlDriverKind(Span source);

// Runs the query of a locator ("KIND:source:query:options") and returns its
// result text (none on errors 501 and 502); sets "qryret", and "qryerrmsg"
// or "qryrows". The locator is never run as markup here.
std::optional<std::string> SqlQueryText(Span locator, QueryStatus* status);
// The same with the three parts given apart (a plain "sql" query): none of
// them is spliced into a locator and parsed again. `shown` is the locator
// text that error reports show.
std::optional<std::string> SqlQueryParts(Span source, Span query, Span options, Span shown, QueryStatus* status);

// The loader of SQL table sources: the virtual table of the locator (run as
// markup first only when it is the page's text as written), found loaded or
// filled by one query; none when the query gave no text.
FileObject* SqlTableLoad(Span locator, bool literal, QueryStatus* status);

// Writes "mysql://" for kind 1 and nothing for the other kinds.
void SqlProtocol(int kind);
// Writes the list of served schemes, "mysql://".
void SqlProtocols();

// Closes and frees every SQL connection of the request.
void SqlDisconnect();
