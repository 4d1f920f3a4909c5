// The request's SQL connections: source parsing, finding or making the
// connection of a login, connecting and selecting the database, the error
// lines of failed client calls, the SQL errors 500 to 502, and the end of
// the connections (at the end of the request, on "flushall", and in a
// forked child, which must not touch the parent's server sessions).
#include "sql/connections.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <new>

#include "runtime/context.h"
#include "runtime/debug_dumps.h"
#include "runtime/error_log.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/output.h"
#include "runtime/variables.h"
#include "sql/bridge.h"
#include "sql/client.h"

namespace {

// Room reserved when a buffer is reset and added again as slack when it must grow, so many short
// appends cost few reallocations.
constexpr size_t kBufferRoom = 50000;

// The password that names an already open connection: what the engine shows
// in place of a password. It is never sent to a server.
constexpr char kMaskedPassword[] = "***";

// Returns a reference to the list's head pointer, so callers can relink the list through it. It
// needs a live g_ctx, which it does not check.
SqlConnection*& Head() { return g_ctx->sql_connections; }

// An unset and an empty variable both give nullopt, which OrNull later hands to the client library
// as a null pointer.
std::optional<std::string> TrustedValue(const char* name) {
  Span v = GetTrustedVar(name);
  if (IsNone(v) || v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> NonEmpty(Span text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool IsWordByte(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '_'; }

// The leading decimal integer of a word (0 when it has none), clamped.
int LeadingInt(Span word) {
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  long long n = 0;
  while (i < word.size() && IsAsciiDigit(word[i])) {
    // Adding stops once n is above INT_MAX, so n stays below about 2.2e10 and cannot overflow;
    // further digits are only skipped. The clamp below then brings the value into int range.
    if (n <= INT_MAX) n = n * 10 + (word[i] - '0');
    ++i;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  return static_cast<int>(n);
}

// The password's position in the source text is left out, so two sources written differently can
// share one connection.
bool SameLogin(const SqlLogin& a, const SqlLogin& b, bool compare_password) {
  return a.driver == b.driver && a.host == b.host && a.user == b.user && a.database == b.database &&
         (!compare_password || a.password == b.password);
}

const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// Status words of a query from its options: first row and rows wanted.
void QueryStatusInit(QueryStatus* status, Span options) {
  // Without options the status covers the result from row 1 with no limit. "11 20" means 20 rows
  // starting at row 11.
  int first = 1, wanted = INT_MAX;
  if (!IsNone(options)) {
    const char* p = options.data();
    const char* end = SpanEnd(options);
    const char* word_end = NextWordEnd(&p, end);
    if (p) {
      first = LeadingInt(SpanOf(p, word_end));
      p = word_end;
      word_end = NextWordEnd(&p, end);
      if (p) wanted = LeadingInt(SpanOf(p, word_end));
    }
  }
  *status = QueryStatus();
  // Zero rows wanted means no limit.
  if (wanted == 0) wanted = INT_MAX;
  // A negative count asks for the page before the given row: "30 -10" gives first row 20 and 10
  // rows, so rows 20 to 29. The first row is moved before the sign of the count is turned.
  if (wanted < 0) {
    first += wanted;
    // -INT_MIN does not fit in an int, so that one value becomes INT_MAX.
    wanted = wanted == INT_MIN ? INT_MAX : -wanted;
  }
  // Rows count from 1, and a backward page may reach before the start: "5 -10" computes -5 and is
  // set to row 1, still with 10 rows wanted.
  if (first <= 0) first = 1;
  status->first_row = first;
  status->req_rows = wanted;
  status->mark1 = first;
  status->mark2 = 0;
}

// A prefix word: it counts only when a blank or the end follows; a removed
// word takes the blanks after it along.
bool TakeWord(Span& text, const char* word) {
  size_t n = std::char_traits<char>::length(word);
  if (text.size() < n || !EqualsNoCase(text.substr(0, n), word)) return false;
  // This check keeps "LISTCOL" from being read as LIST, or "TABLES" as TAB. The text is untouched
  // whenever the answer is false.
  if (text.size() > n && !IsBlank(text[n])) return false;
  text.remove_prefix(n);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return true;
}

bool TakeWords(Span& text, const char* first, const char* second) {
  // Works on a copy, so a match of the first word alone leaves the text whole for the next test.
  Span probe = text;
  if (!TakeWord(probe, first) || !TakeWord(probe, second)) return false;
  text = probe;
  return true;
}

bool FirstWordIs(Span text, const char* word) {
  Span probe = text;
  return TakeWord(probe, word);
}

// Reads the prefix words of the connection's query and cuts them off.
void SqlParsePrefix(SqlConnection* conn) {
  // A record is reused by later queries with the same login, so each field read from the prefix
  // must return to its default here, or the last query's format would carry over.
  conn->quote = '[';
  conn->separator = " ";
  conn->format = 300;
  conn->execute = conn->need_affected = conn->names_only = false;
  conn->show = 0;
  conn->column = 0;
  if (!conn->query) return;
  Span q = *conn->query;
  while (!q.empty() && IsBlank(q.front())) q.remove_prefix(1);
  // The prefix has a fixed order: a quoting word, then one format word, then the statement. "COMMA
  // LISTCOL SELECT a FROM t" gives the first column's values, unquoted and separated by commas.
  if (TakeWord(q, "QRYLIST")) {
    conn->quote = '\'';
    conn->separator = ",";
  } else if (TakeWord(q, "COMMA")) {
    conn->quote = 0;
    conn->separator = ",";
  }
  if (TakeWord(q, "VDB")) conn->format = 300;
  else if (TakeWord(q, "TAB")) conn->format = 400;
  else if (TakeWord(q, "NVP")) conn->format = 200;
  else if (TakeWord(q, "LISTCOL")) conn->format = 301, conn->column = 1;
  else if (TakeWord(q, "LIST")) conn->format = 101;
  else if (TakeWord(q, "VALUE")) conn->format = 103;

  std::string rewritten;
  bool rewrite = false;
  // "FIELDS FROM t" becomes "SELECT * FROM t". With names_only set, SqlExecute writes the header
  // and reads no rows.
  if (TakeWords(q, "FIELDS", "FROM")) {
    rewritten = "SELECT * FROM " + std::string(q);
    rewrite = true;
    conn->names_only = true;
  } else if (TakeWord(q, "SHOW")) {
    // For driver 1 these plain forms are not taken here, so "SHOW TABLES" gets its first word back
    // below and goes to the server as an ordinary statement.
    if (conn->login.driver != 1) {
      if (TakeWord(q, "TABLES")) conn->show = 1;
      else if (TakeWord(q, "DATABASES")) conn->show = 2;
      else if (TakeWords(q, "COLUMNS", "FROM")) conn->show = 3;
      else if (TakeWords(q, "INDEX", "FROM")) conn->show = 4;
    }
    // RunQuery acts on these codes for driver 1: 100 to 103 become a SHOW statement again, while 5
    // and 200 to 202 are answered by a site routine.
    if (!conn->show) {
      if (TakeWord(q, "XDATABASES")) conn->show = 101;
      else if (TakeWord(q, "XTABLES")) conn->show = 100;
      else if (TakeWords(q, "XCOLUMNS", "FROM")) conn->show = 102;
      else if (TakeWords(q, "XINDEX", "FROM")) conn->show = 103;
      else if (TakeWord(q, "XTYPES")) conn->show = 200;
      else if (TakeWords(q, "XKEYS", "FROM")) conn->show = 201;
      else if (TakeWords(q, "XFOREIGN", "FROM")) conn->show = 202;
      else if (TakeWord(q, "DRIVER")) conn->show = 5;
    }
    // No known form followed, so the SHOW that TakeWord cut off is put back: "SHOW STATUS" was
    // reduced to "STATUS" and is made whole.
    if (!conn->show) {
      rewritten = "SHOW " + std::string(q);
      rewrite = true;
    }
  } else {
    bool retrieve = false;
    if (TakeWord(q, "EXECUTE")) conn->execute = true;
    else if (TakeWord(q, "RETRIEVE")) retrieve = true;
    // The execute flag is left alone here, so "EXECUTE SELECT ..." still runs as a statement and
    // its rows are counted but not written.
    if (FirstWordIs(q, "SELECT") || FirstWordIs(q, "SHOW")) {
      conn->need_affected = false;
    } else if (FirstWordIs(q, "UPDATE") || FirstWordIs(q, "DELETE")) {
      conn->execute = true;
      conn->need_affected = false;
    } else if (FirstWordIs(q, "INSERT") || FirstWordIs(q, "REPLACE")) {
      conn->execute = true;
      // With this flag SqlExecute turns a count of zero into "NO ROWS AFFECTED" and ret -1. An
      // UPDATE or DELETE that touches no row counts as a success.
      conn->need_affected = true;
    } else if (FirstWordIs(q, "ALTER") || FirstWordIs(q, "CREATE") || FirstWordIs(q, "DROP") ||
               FirstWordIs(q, "GRANT") || FirstWordIs(q, "REVOKE")) {
      conn->execute = true;
      conn->need_affected = false;
    }
    // RETRIEVE has the last word: it undoes what the statement's first word set, so the outcome is
    // handled as a result set to write.
    if (retrieve) conn->execute = conn->need_affected = false;
  }
  // q points into the string held by conn->query, so the rest must be copied out before that
  // string is replaced.
  if (!rewrite) rewritten = std::string(q);
  conn->query = std::move(rewritten);
}

void ResetBuffer(SqlConnection* conn) {
  conn->buf.clear();
  conn->buf_dropped = false;
  try {
    if (conn->buf.capacity() < kBufferRoom) conn->buf.reserve(kBufferRoom);
  } catch (const std::bad_alloc&) {
    // From here on SqlBufAppend ignores text for this query; the next reset clears the mark and
    // tries again.
    conn->buf_dropped = true;
  }
}

// Closes the handle once (mysql_close frees it); the record forgets it.
void CloseHandle(SqlConnection* conn) {
  if (!conn->handle) return;
  if (const SqlClient* client = SqlClientGet(nullptr)) {
    // The result belongs to the session, so it is freed while the handle still exists.
    SqlFreeResult(conn);
    client->close(conn->handle);
  }
  conn->handle = nullptr;
  // A new session has no database selected. If this stayed true, SqlOpen would skip the selection
  // after reconnecting.
  conn->db_selected = false;
}

void Unlink(SqlConnection* conn) {
  // p points at the link that leads to the record, either the head or some next field, so removing
  // the first record needs no case of its own.
  for (SqlConnection** p = &Head(); *p; p = &(*p)->next) {
    if (*p == conn) {
      *p = conn->next;
      break;
    }
  }
  conn->next = nullptr;
}

// A forked child forgets every connection it inherited without a word to
// the server: each descriptor is pointed at /dev/null before mysql_close,
// so the goodbye goes nowhere and the parent's sessions keep working.
void ForgetConnectionsInChild() {
  if (!g_ctx) return;
  const SqlClient* client = SqlClientGet(nullptr);
  SqlConnection* conn = g_ctx->sql_connections;
  // The list is detached before the records are freed, so the context never points at a deleted
  // record.
  g_ctx->sql_connections = nullptr;
  while (conn) {
    SqlConnection* next = conn->next;
    if (conn->handle && client) {
      my_socket fd = client->get_socket(conn->handle);
      if (fd >= 0) {
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd >= 0) {
          // dup2 changes only the child's descriptor table; the parent's descriptor still refers
          // to the live socket. This must come before CloseHandle, whose mysql_close writes to
          // that descriptor.
          dup2(null_fd, fd);
          close(null_fd);
        }
      }
    }
    CloseHandle(conn);
    delete conn;
    conn = next;
  }
}

void RegisterForkHook() {
  // pthread_atfork has no way to remove a handler and would add the same one again on each call,
  // so the flag allows one registration per process.
  static bool registered = false;
  if (registered) return;
  registered = true;
  pthread_atfork(nullptr, nullptr, ForgetConnectionsInChild);
}

}  // namespace

// The server's NO_BACKSLASH_ESCAPES mode would make the backslashes of
// quoted values literal: the bridge turns it off on that connection.
void SqlKeepBackslashEscapes(const SqlClient* client, MYSQL* handle) {
  if (!(handle->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES)) return;
  // The commas put around the mode list let the name match as a whole item at either end.
  // "A,NO_BACKSLASH_ESCAPES,B" becomes ",A,NO_BACKSLASH_ESCAPES,B,", then ",A,B,", and is trimmed
  // to "A,B".
  static const char kStatement[] =
      "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
      "',NO_BACKSLASH_ESCAPES,', ','), ',,', ','))";
  if (client->real_query(handle, kStatement, sizeof kStatement - 1) == 0) {
    if (MYSQL_RES* r = client->store_result(handle)) client->free_result(r);
  }
}

namespace {

int SqlDriverConnect(SqlConnection* conn, QueryStatus* status) {
  std::string load_error;
  const SqlClient* client = SqlClientGet(&load_error);
  // A login whose password is the mask is refused before a handle is made, so the mask is not
  // tried as a real password. A client library that failed to load is reported first.
  const char* refusal = !client ? load_error.c_str()
                        : conn->masked_login ? "no open connection with this login"
                                             : nullptr;
  if (refusal) {
    SqlErrorText("SqlDriverConnect", conn, status, refusal);
    return 0;
  }
  MYSQL* handle = client->init(nullptr);
  if (!handle) {
    SqlErrorText("SqlDriverConnect", conn, status, "out of memory");
    return 0;
  }
  // Zero turns LOAD DATA LOCAL off, so a server cannot ask this process to send it a local file.
  unsigned int local_infile = 0;
  unsigned int connect_timeout = kSqlConnectTimeoutSeconds;
  unsigned int read_timeout = kSqlReadTimeoutSeconds;
  unsigned int write_timeout = kSqlWriteTimeoutSeconds;
  // The client library takes these options only between init and real_connect; set later, they
  // would not affect this connection attempt.
  client->options(handle, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  client->options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  client->options(handle, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  client->options(handle, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  client->options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Stored before connecting, because SqlErrorText reads the error number and text from
  // conn->handle and CloseHandle frees it if the attempt fails.
  conn->handle = handle;
  // The database argument is null on purpose: SqlOpen selects it in a step of its own, so a wrong
  // database name is reported as "SqlSelectDB" and not as a failed connection.
  if (!client->real_connect(handle, OrNull(conn->login.host), OrNull(conn->login.user),
                            OrNull(conn->login.password), nullptr, 0, nullptr, 0)) {
    SqlErrorText("SqlDriverConnect", conn, status);
    // Closing comes after the error lines, since the message lives in the handle.
    CloseHandle(conn);
    return 0;
  }
  RegisterForkHook();
  my_socket fd = client->get_socket(handle);
  if (fd >= 0) {
    // The present flags are read first so that only close-on-exec is added. Programs started by
    // this process then do not inherit the server socket.
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  SqlKeepBackslashEscapes(client, handle);
  return 1;
}

// Connects when there is no handle, then selects the database once.
int SqlOpen(SqlConnection* conn, QueryStatus* status) {
  if (!conn->handle && !SqlDriverConnect(conn, status)) return 0;
  if (conn->db_selected) return 1;
  if (conn->login.database) {
    const SqlClient* client = SqlClientGet(nullptr);
    if (client->select_db(conn->handle, conn->login.database->c_str()) != 0) {
      // The handle stays open here, so another SqlOpen on this record would retry only the
      // selection. RunQuery instead frees the whole record after a failure.
      conn->db_selected = false;
      SqlErrorText("SqlSelectDB", conn, status);
      return 0;
    }
  }
  // Also set when the login names no database, so later queries return at the check above.
  conn->db_selected = true;
  return 1;
}

// The password's place in a "scheme://" source.
void FindPassword(Span source, size_t login_start, size_t login_end, SqlLogin* login) {
  Span part = source.substr(login_start, login_end - login_start);
  // The last '@' ends the login, so a password may hold one: "bob:p@ss@db1" gives host "db1", user
  // "bob" and password "p@ss". Without an '@' no host is set.
  size_t at = part.rfind('@');
  if (at != Span::npos) {
    login->host = NonEmpty(part.substr(at + 1));
    part = part.substr(0, at);
  }
  // The last colon splits user from password, so a user name may contain a colon but a password
  // may not.
  size_t colon = part.rfind(':');
  if (colon != Span::npos) {
    Span password = part.substr(colon + 1);
    login->password = NonEmpty(password);
    if (!password.empty()) {
      login->password_at = login_start + colon + 1;
      login->password_length = password.size();
    }
    part = part.substr(0, colon);
  }
  login->user = NonEmpty(part);
}

}  // namespace

// Gives the scheme's place in the table, counted from 1. A missing source or an unlisted scheme
// gives 1, the one driver SqlConnect accepts.
int SqlDriverKind(Span source) {
  if (IsNone(source)) return 1;
  static const char* const kSchemes[] = {"mysql://", "odbc://", "msql://", "oracle://", "mssql://"};
  for (int i = 0; i < 5; ++i)
    if (StartsWithNoCase(source, kSchemes[i])) return i + 1;
  return 1;
}

SqlLogin SqlParseSource(Span source) {
  SqlLogin login;
  const bool named = !IsNone(source) && !source.empty();
  const size_t scheme = named ? source.find("://") : Span::npos;
  if (scheme == Span::npos) {
    // No login of its own: the site's, for the named database or none.
    if (named) login.database = std::string(source);
    login.host = TrustedValue("sql_host");
    login.user = TrustedValue("sql_user");
    login.password = TrustedValue("sql_passwd");
    return login;
  }
  login.driver = SqlDriverKind(source);
  size_t last_slash = source.rfind('/');
  login.database = NonEmpty(source.substr(last_slash + 1));
  size_t start = scheme + 3;
  while (start < last_slash && source[start] == '/') ++start;
  if (start < last_slash) FindPassword(source, start, last_slash, &login);
  return login;
}

std::string SqlMaskedSource(Span source) {
  if (IsNone(source)) return std::string();
  SqlLogin login = SqlParseSource(source);
  // A plain database name uses the site's password, which is not in the text, so there is nothing
  // to replace.
  if (login.password_at == std::string::npos) return std::string(source);
  std::string out(source);
  // User, host and database stay in place, so the masked text still leads SqlNodeGet to the open
  // connection; ShowViaScript relies on this when it sets "x-sql-source".
  out.replace(login.password_at, login.password_length, kMaskedPassword);
  return out;
}

std::string SqlMaskLocator(Span locator, Span source) {
  if (IsNone(locator)) return std::string();
  std::string out(locator);
  if (!IsNone(source) && !source.empty()) {
    SqlLogin login = SqlParseSource(source);
    if (login.password_at != std::string::npos) {
      size_t at = out.find(source);
      // password_at counts from the start of the source, so the place where the source begins in
      // the locator is added.
      if (at != std::string::npos) out.replace(at + login.password_at, login.password_length, kMaskedPassword);
    }
  }
  return MaskCredentials(out);
}

std::string SqlMaskQuery(Span query) {
  std::string out;
  size_t i = 0;
  // Returns the index just past the closing quote. A backslash skips the byte after it and a
  // doubled quote stays inside, so 'a''b' is one literal.
  auto quoted_end = [&](size_t q) {
    char quote = query[q];
    size_t k = q + 1;
    while (k < query.size()) {
      if (query[k] == '\\') {
        k += 2;
        continue;
      }
      if (query[k] == quote) {
        if (k + 1 < query.size() && query[k + 1] == quote) {
          k += 2;
          continue;
        }
        return k + 1;
      }
      ++k;
    }
    // A literal that never closes runs to the end of the query, so its whole rest is masked.
    return query.size();
  };
  auto skip_blanks = [&](size_t k) {
    while (k < query.size() && IsBlank(query[k])) ++k;
    return k;
  };
  auto quote_at = [&](size_t k) { return k < query.size() && (query[k] == '\'' || query[k] == '"'); };
  while (i < query.size()) {
    size_t literal = Span::npos;
    Span rest = query.substr(i);
    // The keyword must begin a word, so the tail of a longer name such as "old_password" does not
    // match.
    const bool word_start = i == 0 || !IsWordByte(query[i - 1]);
    if (word_start && StartsWithNoCase(rest, "IDENTIFIED")) {
      size_t k = skip_blanks(i + 10);
      if (StartsWithNoCase(query.substr(k), "BY")) {
        k = skip_blanks(k + 2);
        if (StartsWithNoCase(query.substr(k), "PASSWORD")) k = skip_blanks(k + 8);
        if (quote_at(k)) literal = k;
      }
    } else if (word_start && StartsWithNoCase(rest, "PASSWORD")) {
      size_t k = skip_blanks(i + 8);
      if (k < query.size() && query[k] == '(') {
        k = skip_blanks(k + 1);
        if (quote_at(k)) literal = k;
      }
    }
    if (literal == Span::npos) {
      out += query[i++];
      continue;
    }
    // The text up to the quote is copied as it stands, then a fixed mask replaces the literal
    // whatever its length or quote: PASSWORD("abc") becomes PASSWORD('***').
    out.append(query.data() + i, literal - i);
    out += "'***'";
    i = quoted_end(literal);
  }
  return out;
}

SqlConnection* SqlConnections() { return g_ctx ? g_ctx->sql_connections : nullptr; }

SqlConnection* SqlNodeGet(Span source, std::optional<std::string> query, std::optional<std::string> options,
                          QueryStatus* status) {
  SqlLogin login = SqlParseSource(source);
  bool masked = login.password && *login.password == kMaskedPassword;
  SqlConnection* conn = nullptr;
  for (SqlConnection* c = Head(); c; c = c->next) {
    // A masked login matches an open connection by everything but its password. A real login needs
    // an equal password and skips records made for a masked one, which cannot connect.
    if (masked ? (c->handle && SameLogin(c->login, login, false)) : (!c->masked_login && SameLogin(c->login, login, true))) {
      conn = c;
      break;
    }
  }
  if (!conn) {
    conn = new SqlConnection();
    // The login is moved only after the search is over, as the loop compares against it.
    conn->login = std::move(login);
    conn->masked_login = masked;
    conn->next = Head();
    Head() = conn;
  }
  conn->query = std::move(query);
  conn->options = std::move(options);
  ResetBuffer(conn);
  QueryStatusInit(status, conn->options ? Span(*conn->options) : kNone);
  // Runs last because it reads the new query and the login's driver, and rewrites conn->query in
  // place.
  SqlParsePrefix(conn);
  return conn;
}

int SqlConnect(SqlConnection* conn, QueryStatus* status) {
  // Other drivers fail without adding error lines, so RunQuery's error 502 then shows just the
  // masked locator.
  if (conn->login.driver != 1) return 0;
  return SqlOpen(conn, status);
}

void SqlBufAppend(SqlConnection* conn, Span text) {
  if (IsNone(text) || text.empty() || conn->buf_dropped) return;
  try {
    if (conn->buf.size() + text.size() >= conn->buf.capacity())
      conn->buf.reserve(conn->buf.size() + text.size() + kBufferRoom);
    conn->buf.append(text.data(), text.size());
  } catch (const std::bad_alloc&) {
    // Swapping with an empty string gives the memory back, which clear() would not do. The whole
    // text is dropped, not cut short, and later appends do nothing.
    std::string().swap(conn->buf);
    conn->buf_dropped = true;
  }
}

int SqlErrorText(const char* operation, SqlConnection* conn, QueryStatus* status, Span message) {
  if (operation) {
    SqlBufAppend(conn, "Error doing ");
    SqlBufAppend(conn, operation);
    SqlBufAppend(conn, "\r\n");
  }
  // Before a handle exists there is no client error to read, so only the caller's message and the
  // query are written.
  if (conn->handle) {
    if (const SqlClient* client = SqlClientGet(nullptr)) {
      SqlBufAppend(conn, "ERROR: " + std::to_string(client->error_number(conn->handle)) + "\r\n");
      const char* text = client->error_text(conn->handle);
      if (text && *text) {
        SqlBufAppend(conn, text);
        SqlBufAppend(conn, "\r\n");
      }
    }
  }
  if (!IsNone(message) && !message.empty()) {
    SqlBufAppend(conn, message);
    SqlBufAppend(conn, "\r\n");
  }
  if (conn->query && !conn->query->empty()) {
    SqlBufAppend(conn, SqlMaskQuery(*conn->query));
    SqlBufAppend(conn, "\r\n");
  }
  // RunQuery turns a negative ret into error 500 with the buffer as its text, so the lines must be
  // in the buffer by the time it returns.
  status->ret = -1;
  return -1;
}

void SqlReportError(int code, Span text) {
  // Only whether the variable is set matters, not its value. In this mode the function returns, so
  // callers must be able to carry on after it.
  if (!IsNone(GetTrustedVar("x-sql-warn-only"))) {
    LogError(code, text);
    AppendVar("x-sql-error-msg", IsNone(text) ? Span("") : text, "\r\n\r\n");
    return;
  }
  ErrorExit(code, text);
}

void SqlFreeResult(SqlConnection* conn) {
  if (!conn->result) return;
  if (const SqlClient* client = SqlClientGet(nullptr)) client->free_result(conn->result);
  // Clearing the pointer makes a second call harmless; CloseHandle and SqlDisconnect both come
  // through here for the same record.
  conn->result = nullptr;
}

void SqlNodeFree(SqlConnection* conn) {
  if (!conn) return;
  CloseHandle(conn);
  // The record must leave the list before it is deleted, or the next search in SqlNodeGet would
  // read freed memory.
  Unlink(conn);
  delete conn;
}

void SqlDisconnect() {
  if (!g_ctx) return;
  // SqlNodeFree unlinks the head, so each turn sees a new one and the loop ends when the list is
  // empty.
  while (SqlConnection* conn = Head()) {
    SqlFreeResult(conn);
    SqlNodeFree(conn);
  }
}

void SqlProtocol(int kind) {
  if (kind == 1) EmitString("mysql://");
}

void SqlProtocols() { EmitString("mysql://"); }
