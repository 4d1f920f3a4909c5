// The SQL verbs (in both builds: the build without the SQL bridge knows
// them and lets them do nothing), the socket verbs on the request's one
// client connection, and the Blowfish cipher verbs in Code64 text.
#include "engine/verbs/families.h"

#include <optional>
#include <string>

#include "engine/user_tags.h"
#include "engine/verb.h"
#include "runtime/cells.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/file_objects.h"
#include "runtime/output.h"
#include "runtime/socket.h"
#include "runtime/table_sources.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"
#if VELL_WITH_SQL
#include "sql/bridge.h"
#endif

namespace {

using Arg = std::optional<std::string>;

void Publish(QueryStatus& status) { QueryStatusPublish(&status); }

#if VELL_WITH_SQL

// Rows a plain query pages through when "qryreqrows" is not set.
constexpr int kPlainQueryRows = 100000000;

// The leading integer of a paging variable (any source may set it: it is
// read only as a number), or the fallback when it is unset.
int PagingValue(const char* name, int fallback) {
  Span v = GetVar(name);
  if (IsNone(v)) return fallback;
  return AtoiSpan(v);
}

// The page's own handler of failed queries, when the site defines one.
void RunSqlErrorHandler() {
  Span body;
  if (FindTagDefinition("sql_handle_error", &body)) RunStatement("sql_handle_error");
}

bool HasBlank(Span text) {
  for (char c : text)
    if (IsBlank(c)) return true;
  return false;
}

#endif

}  // namespace

void VerbSql([[maybe_unused]] const VerbCall& call) {
#if VELL_WITH_SQL
  QueryStatus status;
  status.ret = -1;
  Arg source;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &source);
  if (!source) {
    Publish(status);
    return;
  }
  bool written = AsWritten(call.start, taken, source);
  std::string text = std::move(*source);
  if (std::optional<std::string> resolved = ResolveTableRef(text)) {
    text = std::move(*resolved);
    written = false;
  }
  TableLocation where = TableLocate(text);
  std::optional<std::string> result;
  if (!IsLocatorKind(where.kind)) {
    // A plain query: the database from "tablespace", the paging from the
    // last query's status; the three parts go to the query apart.
    SetVarResetModes("x-sql-query", text);
    Span space = GetTrustedVar("tablespace");
    std::string options = std::to_string(PagingValue("qryfirstrow", 1)) + " " +
                          std::to_string(PagingValue("qryreqrows", kPlainQueryRows));
    std::string shown = "SQL:[" + std::string(IsNone(space) ? Span("") : space) + "]:[" + text + "]:[" + options + "]";
    result = SqlQueryParts(space, text, options, shown, &status);
  } else {
    // Only a locator that is the page's own text runs as markup; one found in
    // a variable or a table directory is used as it stands.
    bool from_page = written && where.from_name;
    std::string locator = from_page ? MarkupToString(KeepText(where.source)) : where.source;
    result = SqlQueryText(locator, &status);
  }
  Publish(status);
  if (result && status.ret >= 0) {
    EmitSpan(*result);
    return;
  }
  RunSqlErrorHandler();
#endif
}

void VerbDosql([[maybe_unused]] const VerbCall& call) {
#if VELL_WITH_SQL
  SetVarResetModes("qryret", "-4");
  Arg source;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &source);
  if (!source) return;
  std::string locator;
  if (!HasBlank(*source)) {
    // A variable that holds the locator; only the site may set it.
    Span value = GetTrustedVar(*source);
    if (IsNone(value)) return;
    locator = MarkupToString(KeepText(std::string(value)));
  } else {
    locator = std::move(*source);
  }
  QueryStatus status;
  std::optional<std::string> result = SqlQueryText(locator, &status);
  if (result) EmitSpan(*result);
  Publish(status);
#endif
}

void VerbSqlStatus(const VerbCall&) {
#if VELL_WITH_SQL
  EmitString("ACTIVE");
#endif
}

void VerbSqlType(const VerbCall&) {
#if VELL_WITH_SQL
  EmitString("MySQL");
#endif
}

void VerbSqlProtocol([[maybe_unused]] const VerbCall& call) {
#if VELL_WITH_SQL
  if (!call.suffix) {
    SqlProtocol(1);
    return;
  }
  Arg source;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &source);
  if (!source) return;
  std::string text = std::move(*source);
  if (std::optional<std::string> resolved = ResolveTableRef(text)) text = std::move(*resolved);
  if (text.find(':') == std::string::npos) {
    EmitString("mysql://");
    return;
  }
  std::optional<std::string> part;
  if (text.size() > 3 && StartsWithNoCase(text, "SQL:")) part = GetPart(text, ':', 2, kNone);
  else part = text;
  SqlProtocol(SqlDriverKind(part ? Span(*part) : kNone));
#endif
}

void VerbSqlProtocols(const VerbCall&) {
#if VELL_WITH_SQL
  SqlProtocols();
#endif
}

void VerbSqlUseProtocol(const VerbCall& call) {
  Arg source;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &source);
#if VELL_WITH_SQL
  if (!source || ((*source)[0] != '%' && (*source)[0] != '~')) return;
  std::optional<std::string> resolved = ResolveTableRef(*source);
  if (!resolved) return;
  std::optional<std::string> part = GetPart(*resolved, ':', 2, kNone);
  g_ctx->sql_dialect = SqlDriverKind(part ? Span(*part) : kNone);
#endif
}

void VerbSqlDisconnect(const VerbCall&) {
#if VELL_WITH_SQL
  SqlDisconnect();
#endif
}

void VerbSqlAble(const VerbCall&) {
  EmitString(VELL_WITH_SQL ? "y" : "n");
  g_ctx->condition = VELL_WITH_SQL ? 1 : 0;
}

void VerbSqlVars(const VerbCall& call) {
  Arg table;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &table);
  if (!table) return;
  if (FileObject* record = FileObjectFind(*table)) Publish(record->status);
}

void VerbFf(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  c.value_kind = 0;  // a literal is a text; a variable read sets its own kind
  Arg value;
  ArgBySuffix(call.start, call.end, call.suffix, &value);
  if (!value) return;
  std::string quoted = SqlQuoteValue(*value);
  if (c.sql_quote_braces) {
    // Braces would be read as an escape by an ODBC driver: the value goes
    // in its hex form.
    EmitChar('\'');
    EmitRaw(QuoteValue(*value, 'H'));
    EmitChar('\'');
    return;
  }
  EmitRaw(quoted);
}

// --- The client socket. Every verb takes a NAME first: there is one
// connection per request, so the name is evaluated and not used. ---

void VerbOpenSocket(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg name, host, port;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &name);
  if (name) p = NextArgBracketed(p, call.end, call.suffix, &host);
  if (host) ArgBySuffixNonEmpty(p, call.end, call.suffix, &port);
  c.condition = port ? OpenSocket(*host, *port) : 0;
}

void VerbSendSocket(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg name, text;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &name);
  if (name) ArgBySuffixNonEmpty(p, call.end, call.suffix, &text);
  c.condition = text ? SendSocket(*text) : 0;
}

void VerbRecvSocket(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  uint8_t condition = c.condition;
  Arg name, retries;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &name);
  if (name) ArgBySuffixNonEmpty(p, call.end, call.suffix, &retries);
  c.condition = condition;
  if (!name) return;
  RecvSocket(retries ? AtoiSpan(*retries) : 0);
  c.condition = condition;
}

void VerbCloseSocket(const VerbCall& call) {
  Arg name;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &name);
  if (name) CloseSocket();
}

// --- Blowfish in Code64 text. An empty KEY is the site's key ("pvt"), else
// the configured default key. ---

namespace {

// KEY and TEXT taken, the key selected, and TEXT written through `cipher`.
void EmitCiphered(const VerbCall& call, std::string (*cipher)(Span data, bool as_text)) {
  Arg key, text;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &key);
  if (!key) return;
  ArgBySuffix(p, call.end, call.suffix, &text);
  if (!text) return;
  BlowfishSelectKey(*key);
  EmitSpan(cipher(*text, true));
}

}  // namespace

void VerbEncrypt(const VerbCall& call) { EmitCiphered(call, EncryptBuffer); }

void VerbDecrypt(const VerbCall& call) { EmitCiphered(call, DecryptBuffer); }
