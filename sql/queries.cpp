// SQL queries and their result text: one locator (or its three parts) run on
// the request's connection for its source, the statement or query sent
// through the client library, and the outcome written as table text, a
// tab-separated table, name-value pairs, a list, a value or a message.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/file_objects.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "sql/bridge.h"
#include "sql/client.h"
#include "sql/connections.h"

namespace {

int32_t Clamp(my_ulonglong n) {
  if (n == static_cast<my_ulonglong>(-1)) return -1;
  return n > static_cast<my_ulonglong>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

int StatusCode(int format) {
  switch (format) {
    case 400: return 400;
    case 200: return 200;
    case 101: return 101;
    case 301: return 102;
    case 103: return 103;
    default: return 300;
  }
}

// First row of the next page; mark2 is where it starts while such a row
// exists, else -1 (the end of the result).
void QueryStatusNext(QueryStatus* status) {
  status->mark1 = status->first_row;
  int64_t next = static_cast<int64_t>(status->first_row) + status->rows;
  status->next_row = next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
  status->mark2 = next <= status->max_rows ? status->next_row : -1;
}

void Append(SqlConnection* conn, Span text) { SqlBufAppend(conn, text); }
void AppendChar(SqlConnection* conn, char c) { SqlBufAppend(conn, Span(&c, 1)); }

// The text between the quote and its closer ('[' closes with ']'); bare
// without a quote.
void AppendQuoted(SqlConnection* conn, Span text, char quote) {
  if (!quote) {
    Append(conn, text);
    return;
  }
  AppendChar(conn, quote);
  Append(conn, text);
  AppendChar(conn, quote == '[' ? ']' : quote);
}

// A listed value inside single quotes is escaped by the client library, so
// a stored quote cannot end the literal early.
void AppendListed(SqlConnection* conn, const SqlClient* client, Span value) {
  if (conn->quote != '\'') {
    AppendQuoted(conn, value, conn->quote);
    return;
  }
  std::string escaped(value.size() * 2 + 1, '\0');
  unsigned long n = client->real_escape_string(conn->handle, escaped.data(), value.data(), value.size());
  escaped.resize(n);
  AppendQuoted(conn, escaped, '\'');
}

// Names and values of name-value pairs: the bytes that would split or
// change a pair are written in their %XX form.
void AppendPairText(SqlConnection* conn, Span text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "%26"; break;
      case '=': out += "%3D"; break;
      case '%': out += "%25"; break;
      case '+': out += "%2B"; break;
      default: out += c;
    }
  }
  Append(conn, out);
}

// A value in the table-text form: bare unless it needs quoting.
void AppendTableValue(SqlConnection* conn, Span value) {
  char q = NeedQuoteChar(value, 't');
  if (q)
    Append(conn, QuoteValue(value, q));
  else
    Append(conn, value);
}

// A column name as the header writes it: in the connection's quotes, unless
// the name holds the quote's own closer or a line end ("a]b" in brackets,
// "x\ny"), which would end the name early or begin a record of its own:
// such a name is written in the table text's own quoting instead.
void AppendHeaderName(SqlConnection* conn, Span name) {
  const char q = conn->quote;
  bool fits = true;
  for (char c : name) fits = fits && Byte(c) >= 32;
  if (q == '[')
    fits = fits && name.find_first_of("[]") == Span::npos;
  else if (q)
    fits = fits && name.find(q) == Span::npos;
  if (fits) {
    AppendQuoted(conn, name, q);
    return;
  }
  char t = NeedQuoteChar(name, 't');
  Append(conn, QuoteValue(name, t ? t : '"'));
}

Span FieldName(const MYSQL_FIELD* field) {
  if (!field || !field->name) return Span("", 0);
  return Span(field->name, field->name_length);
}

void WriteHeader(SqlConnection* conn, const SqlClient* client, MYSQL_RES* result, unsigned fields) {
  int format = conn->format;
  if (format == 300 && !conn->names_only) AppendChar(conn, ';');
  if (format != 300 && format != 301 && format != 400) return;
  unsigned count = format == 301 ? 1 : fields;
  for (unsigned i = 0; i < count; ++i) {
    Span name = FieldName(client->fetch_field(result));
    if (format == 300) {
      if (i > 0) AppendChar(conn, ' ');
      AppendHeaderName(conn, name);
    } else if (format == 400) {
      if (i > 0) AppendChar(conn, '\t');
      Append(conn, name);
    }
  }
  if (format == 300 || format == 400) AppendChar(conn, '\n');
}

// Writes the rows wanted; returns the number written.
int32_t WriteRows(SqlConnection* conn, const SqlClient* client, MYSQL_RES* result, unsigned fields,
                  int32_t wanted) {
  int format = conn->format;
  int32_t rows = 0;
  bool wrote_listed = false;
  for (;;) {
    if (format < 300) client->field_seek(result, 0);
    MYSQL_ROW row = client->fetch_row(result);
    if (!row) break;
    unsigned long* lengths = client->fetch_lengths(result);
    unsigned count = format == 301 ? 1 : fields;
    for (unsigned i = 0; i < count; ++i) {
      Span value;
      if (row[i]) {
        size_t n = lengths ? lengths[i] : std::strlen(row[i]);
        while (n > 0 && IsBlank(row[i][n - 1])) --n;  // trailing blanks and control bytes
        value = Span(row[i], n);
      }
      bool present = !IsNone(value) && !value.empty();
      switch (format) {
        case 300:
          if (i > 0) AppendChar(conn, ' ');
          if (present)
            AppendTableValue(conn, value);
          else
            Append(conn, "[]");
          break;
        case 400:
          if (i > 0) AppendChar(conn, '\t');
          if (present) Append(conn, value);
          break;
        case 200:
          AppendChar(conn, '&');
          AppendPairText(conn, FieldName(client->fetch_field(result)));
          AppendChar(conn, '=');
          if (present) AppendPairText(conn, value);
          break;
        case 101:
          if (present) AppendListed(conn, client, value);
          break;
        case 301:
          if (present) {
            if (wrote_listed) Append(conn, conn->separator);
            AppendListed(conn, client, value);
            wrote_listed = true;
          }
          break;
        case 103:
          if (present) Append(conn, value);
          break;
        default:
          break;
      }
    }
    if (format == 300 || format == 400) AppendChar(conn, '\n');
    ++rows;
    if (format == 101 || format == 103 || format == 200) break;
    if (rows >= wanted) break;
  }
  return rows;
}

// Every further result of the query is read and freed, so the next query
// never finds the connection out of step.
void DrainResults(const SqlClient* client, MYSQL* handle) {
  while (client->next_result(handle) == 0) {
    if (MYSQL_RES* extra = client->store_result(handle)) client->free_result(extra);
  }
}

// A statement that ran and has no rows to write: the success message, and
// the connection kept escaping backslashes (the statement may have changed
// the mode).
void ExecuteSucceeded(SqlConnection* conn, const SqlClient* client, QueryStatus* status) {
  status->ret = 1;
  Append(conn, "SQL EXECUTE SUCCESSFUL");
  QueryStatusNext(status);
  SqlKeepBackslashEscapes(client, conn->handle);
}

void SqlExecute(SqlConnection* conn, QueryStatus* status) {
  const SqlClient* client = SqlClientGet(nullptr);
  MYSQL* handle = conn->handle;
  const std::string& query = *conn->query;
  if (client->real_query(handle, query.data(), query.size()) != 0) {
    status->rows = 0;
    SqlErrorText("SQLExecute", conn, status);
    return;
  }
  if (conn->execute) {
    if (client->field_count(handle) > 0) {
      MYSQL_RES* rows = client->store_result(handle);
      status->rows = rows ? Clamp(client->num_rows(rows)) : 0;
      if (rows) client->free_result(rows);
    } else {
      status->rows = Clamp(client->affected_rows(handle));
    }
    DrainResults(client, handle);
    if (conn->need_affected && status->rows <= 0) {
      status->ret = -1;
      Append(conn, "NO ROWS AFFECTED");
      return;
    }
    ExecuteSucceeded(conn, client, status);
    return;
  }
  MYSQL_RES* result = client->store_result(handle);
  if (!result) {
    if (client->field_count(handle) == 0) {
      // A statement without a result set (SET, USE, COMMIT, CALL ...).
      status->rows = Clamp(client->affected_rows(handle));
      DrainResults(client, handle);
      ExecuteSucceeded(conn, client, status);
      return;
    }
    SqlErrorText("SQLStoreResult", conn, status);
    DrainResults(client, handle);
    return;
  }
  conn->result = result;
  unsigned fields = client->num_fields(result);
  if (fields == 0) {
    SqlErrorText("No fields", conn, status);
  } else {
    WriteHeader(conn, client, result, fields);
    if (conn->names_only) {
      status->ret = 100;
      status->rows = 1;
      status->max_rows = 1;
    } else {
      if (status->first_row > 1) client->data_seek(result, static_cast<my_ulonglong>(status->first_row) - 1);
      status->ret = StatusCode(conn->format);
      status->rows = WriteRows(conn, client, result, fields, status->req_rows);
    }
  }
  if (!conn->names_only) status->max_rows = Clamp(client->num_rows(result));
  QueryStatusNext(status);
  DrainResults(client, handle);
  SqlKeepBackslashEscapes(client, handle);
}

const char* ShowRoutine(int code) {
  switch (code) {
    case 5: return "SqlMySqlShowDriver";
    case 200: return "SqlMySqlShowXTypes";
    case 201: return "SqlMySqlShowXKeys";
    case 202: return "SqlMySqlShowXForgin";
    default: return nullptr;
  }
}

const char* ShowStatement(int code) {
  switch (code) {
    case 100: return "SHOW TABLES";
    case 101: return "SHOW DATABASES";
    case 102: return "SHOW COLUMNS FROM";
    case 103: return "SHOW INDEX FROM";
    default: return nullptr;
  }
}

int NumberVar(const char* name, int fallback) {
  Span v = GetTrustedVar(name);
  if (IsNone(v)) return fallback;
  return std::atoi(std::string(v).c_str());
}

// A SHOW form answered by the site's routine. The routine may run queries
// itself (even on this connection, through "x-sql-source"), so the record
// is fetched again afterwards. Returns the connection.
SqlConnection* ShowViaScript(SqlConnection* conn, const char* routine, Span source,
                             const std::optional<std::string>& query, const std::optional<std::string>& options,
                             QueryStatus* status) {
  SetVarResetModes("x-sql-table", conn->query ? Span(*conn->query) : kNone);
  SetVarResetModes("x-sql-source", SqlMaskedSource(source));
  SqlFreeResult(conn);
  std::string text = ScriptToString(routine);
  *status = QueryStatus();
  conn = SqlNodeGet(source, query, options, status);
  if (!text.empty()) Append(conn, text);
  bool has_rows = !IsNone(GetTrustedVar("x-sql-rows"));
  if (!text.empty() && has_rows) {
    status->ret = NumberVar("x-sql-ret", 300);
    status->rows = status->max_rows = NumberVar("x-sql-rows", 0);
  } else {
    status->ret = NumberVar("x-sql-ret", -1);
    status->rows = status->max_rows = 0;
  }
  QueryStatusNext(status);
  return conn;
}

std::optional<std::string> RunQuery(Span source, const std::optional<std::string>& query,
                                    const std::optional<std::string>& options, Span shown, QueryStatus* status) {
  SqlConnection* conn = SqlNodeGet(source, query, options, status);
  if (!query || query->empty()) {
    status->ret = -1;
    std::string text = SqlMaskLocator(shown, source);
    SqlNodeFree(conn);
    SqlReportError(501, text);
    return std::nullopt;
  }
  const char* routine = nullptr;
  if (conn->login.driver == 1 && conn->show) {
    if (const char* statement = ShowStatement(conn->show)) {
      std::string rest = *conn->query;
      conn->query = rest.empty() ? std::string(statement) : std::string(statement) + " " + rest;
      conn->show = 0;
    } else {
      routine = ShowRoutine(conn->show);
    }
  }
  if (routine) {
    conn = ShowViaScript(conn, routine, source, query, options, status);
  } else if (!SqlConnect(conn, status)) {
    status->ret = -1;
    std::string text = conn->buf + SqlMaskLocator(shown, source);
    SqlNodeFree(conn);
    SqlReportError(502, text);
    return std::nullopt;
  } else {
    SqlExecute(conn, status);
  }
  std::string text;
  text.swap(conn->buf);
  text.shrink_to_fit();
  conn->buf_dropped = false;
  SqlFreeResult(conn);
  if (status->ret < 0) SqlReportError(500, text);
  return text;
}

std::optional<std::string> Part(Span locator, int n) { return GetPart(locator, ':', n, kNone); }

// Sets "qryret", and "qryerrmsg" or "qryrows", after a query of the verbs.
void NoteOutcome(const std::optional<std::string>& text, const QueryStatus& status) {
  SetVarResetModes("qryret", std::to_string(status.ret));
  if (status.ret < 0)
    SetVarResetModes("qryerrmsg", text ? Span(*text) : kNone);
  else
    SetVarResetModes("qryrows", std::to_string(status.rows));
}

std::optional<std::string> SqlQuery(Span locator, QueryStatus* status) {
  std::optional<std::string> options = Part(locator, 4);
  std::optional<std::string> query = Part(locator, 3);
  std::optional<std::string> source = Part(locator, 2);
  return RunQuery(source ? Span(*source) : kNone, query, options, locator, status);
}

}  // namespace

std::optional<std::string> SqlQueryText(Span locator, QueryStatus* status) {
  *status = QueryStatus();
  std::optional<std::string> text = SqlQuery(locator, status);
  NoteOutcome(text, *status);
  return text;
}

std::optional<std::string> SqlQueryParts(Span source, Span query, Span options, Span shown, QueryStatus* status) {
  *status = QueryStatus();
  std::optional<std::string> q, o;
  if (!IsNone(query)) q = std::string(query);
  if (!IsNone(options)) o = std::string(options);
  Span s = IsNone(source) || source.empty() ? kNone : source;
  std::optional<std::string> text = RunQuery(s, q, o, shown, status);
  NoteOutcome(text, *status);
  return text;
}

FileObject* SqlTableLoad(Span locator, bool literal, QueryStatus* status) {
  *status = QueryStatus();
  // A locator written in the page may compute its parts; a source found in
  // a variable or a table directory is used as it stands.
  std::string name = literal ? MarkupToString(KeepText(std::string(locator))) : std::string(locator);
  FileObject* found = FileObjectFind(name);
  if (found && found->has_text) return found;
  std::optional<std::string> text = SqlQuery(name, status);
  SetVarResetModes("qryret", std::to_string(status->ret));
  if (status->ret < 0) {
    SetVarResetModes("qryerrmsg", text ? Span(*text) : kNone);
    return nullptr;
  }
  if (!text || text->empty()) return nullptr;
  FileObject* record = FileObjectFromText(FileObjectFind(name), name, std::move(*text));
  record->is_virtual = 1;
  record->status = *status;
  return record;
}
