// The request's SQL connections: one record per distinct login, made on
// first use, reused by later queries with the same login, closed at the end
// of the request. Shared by the bridge's files and its tests.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/text.h"

struct QueryStatus;

// Time-outs of the client calls: a server that never answers must not hold
// the request, and the file locks it holds, for ever.
inline constexpr unsigned kSqlConnectTimeoutSeconds = 10;
inline constexpr unsigned kSqlReadTimeoutSeconds = 60;
inline constexpr unsigned kSqlWriteTimeoutSeconds = 60;

// A source text read as login values.
struct SqlLogin {
  int driver = 1;
  std::optional<std::string> user, password, host, database;
  // Where the password lies in the source text (for masking), or npos.
  size_t password_at = std::string::npos, password_length = 0;
};

struct SqlConnection {
  SqlConnection* next = nullptr;
  MYSQL* handle = nullptr;  // made on the first connect; closed once, by mysql_close
  bool db_selected = false;
  MYSQL_RES* result = nullptr;
  SqlLogin login;
  bool masked_login = false;  // the password was "***": only an open connection serves it
  std::string buf;            // the connection's text buffer
  bool buf_dropped = false;   // an append failed: the text is gone
  std::optional<std::string> query;
  std::optional<std::string> options;
  // Read from the query's prefix words.
  int format = 300;
  bool execute = false;
  bool need_affected = false;
  bool names_only = false;
  int show = 0;
  int16_t column = 0;
  char quote = '[';
  const char* separator = " ";
};

// Parses a source text (see the bridge's rules): a "scheme://" source gives
// its own login, a plain name is a database with the login of "sql_host",
// "sql_user" and "sql_passwd", none is the unnamed connection.
SqlLogin SqlParseSource(Span source);
// The source text with its password written as "***".
std::string SqlMaskedSource(Span source);
// The text with the password of every source inside it written as "***".
std::string SqlMaskLocator(Span locator, Span source);
// The query with the quoted literals after IDENTIFIED BY and inside
// PASSWORD( ) written as '***'.
std::string SqlMaskQuery(Span query);

// The connection for a source: found by its login or made; it takes the
// query and options, its buffer is emptied, the status set from the options
// and the query's prefix words read.
SqlConnection* SqlNodeGet(Span source, std::optional<std::string> query, std::optional<std::string> options,
                          QueryStatus* status);
// Connects when there is no handle and selects the database once; 0 on
// failure (the error lines are in the buffer).
int SqlConnect(SqlConnection* conn, QueryStatus* status);
// Appends the error lines of a failed client call; sets ret -1, returns -1.
int SqlErrorText(const char* operation, SqlConnection* conn, QueryStatus* status, Span message = kNone);
// Appends text to the connection's buffer.
void SqlBufAppend(SqlConnection* conn, Span text);
struct SqlClient;
// Turns the server's NO_BACKSLASH_ESCAPES mode off on the connection when
// its status reports it.
void SqlKeepBackslashEscapes(const SqlClient* client, MYSQL* handle);
// Errors 500 to 502: logged and noted under "x-sql-warn-only", else fatal.
void SqlReportError(int code, Span text);
void SqlFreeResult(SqlConnection* conn);
// Disconnects, unlinks and frees the record.
void SqlNodeFree(SqlConnection* conn);
// The request's connections, newest first (for tests).
SqlConnection* SqlConnections();
