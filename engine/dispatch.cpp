// The verb dispatcher. Early forms first ('%', define, classify, the
// library-mode gate, the positional groups, references, cells, cursors),
// then the name group chosen by the word's first byte, the '~' words, and
// for every word no built-in serves the common tail: user definitions, icon
// libraries, the tail words, library prefixes, document hooks, auxiliary
// libraries and at last error 702 or a quiet fallback.
#include "engine/dispatch.h"

#include <cstring>
#include <string>

#include "engine/evaluate.h"
#include "engine/frames.h"
#include "runtime/error_log.h"
#include "engine/statement.h"
#include "engine/user_tags.h"
#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/output.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

const VerbGroup& FindGroup(const char* label) {
  size_t count = 0;
  const VerbGroup* groups = VerbGroups(&count);
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(groups[i].label, label) == 0) return groups[i];
  return groups[0];
}

const VerbGroup& EarlyForms() {
  static const VerbGroup& group = FindGroup("early");
  return group;
}

const VerbGroup& TailWords() {
  static const VerbGroup& group = FindGroup("tail");
  return group;
}

void RunRow(const VerbRow& row, Span op, const char* suffix) {
  VerbCall call;
  call.start = op.data();
  call.end = SpanEnd(op);
  call.suffix = suffix;
  row.handler(call);
}

bool TryGroup(const VerbGroup& group, Span op) {
  const char* suffix = nullptr;
  const VerbRow* row = MatchVerb(group, op, &suffix);
  if (!row) return false;
  RunRow(*row, op, suffix);
  return true;
}

bool StartsWith(Span op, const char* prefix) {
  size_t n = std::strlen(prefix);
  return op.size() >= n && std::memcmp(op.data(), prefix, n) == 0;
}

Span FirstToken(Span op) {
  const char* s = op.data();
  return SpanOf(s, SkipToken(s, SpanEnd(op)));
}

// The libraries chosen by a word's prefix.
struct LibraryPrefix {
  const char* prefix;
  bool ignore_case;
  const char* dir_statement;
  const char* file;
};
constexpr LibraryPrefix kLibraryPrefixes[] = {
    {"SqlMySql", false, "~libdir", "sqlmysql.lib"},
    {"SqlOdbc", false, "~libdir", "sqlodbc.lib"},
    {"Sql", false, "~libdir", "sql.lib"},
    {"Udb", false, "~libdir", "udb.lib"},
    {"Pmt", false, "~libdir", "pmt.lib"},
    {"lan_", true, "~panels", "main.lan"},
    {"HFTP", false, "~libdir", "hftp.lib"},
};

bool FromGlobal(const char* file, Span op) { return CallLibraryTag(g_ctx->site.global_dir, file, op); }

// A directory held in a variable that the site set (never one from form input).
bool FromVarDir(const char* var, const char* file, Span op) {
  Span dir = GetTrustedVar(var);
  return !IsNone(dir) && !dir.empty() && CallLibraryTag(dir, file, op);
}

void UndefinedWord(Span op);

void CommonTail(Span op) {
  RequestContext& c = *g_ctx;
  // 1. User definitions.
  if (CallTag(op)) return;
  // 2. Icon libraries: '*name*' words load the library "icondir" names once.
  Span token = FirstToken(op);
  if (token.size() >= 3 && token.front() == '*' && token.back() == '*') {
    Span lib = GetTrustedVar("icondir");
    if (!IsNone(lib) && !lib.empty() && !FileObjectFind(lib)) {
      std::string name(lib);
      LoadAndRunFile(nullptr, name);
      if (CallTag(op)) return;
    }
  }
  // 3. The tail words.
  if (TryGroup(TailWords(), op)) return;
  // 4. Libraries chosen by the word's prefix.
  for (const LibraryPrefix& row : kLibraryPrefixes) {
    size_t n = std::strlen(row.prefix);
    if (op.size() <= n) continue;
    bool match = row.ignore_case ? StartsWithNoCase(op, row.prefix) : StartsWith(op, row.prefix);
    if (!match) continue;
    std::string dir = ScriptToString(row.dir_statement);
    if (CallLibraryTag(dir, row.file, op)) return;
  }
  // 5. End tags end quietly.
  if (c.end_tag) return;
  // 6. Document hooks and auxiliary libraries.
  if (c.document_mode) {
    Span def = token;
    while (!def.empty() && (CharClass(def.back()) & kClsVerbSuffix)) def.remove_suffix(1);
    SetVar("vantor-def", def);
    if (CallTag("vantor-lookup")) {
      Span lib = GetTrustedVar("vantor-lib");
      if (!IsNone(lib) && !lib.empty() && CallFileTag(lib, op)) return;
    }
    for (const char* file : {"aux401.lib", "aux402.lib", "aux403.lib"})
      if (FromGlobal(file, op)) return;
    // 7. Obsolete verbs of document mode are served and logged.
    if (FromGlobal("old40.lib", op)) {
      LogError(401, op);
      return;
    }
  } else {
    if (FromGlobal("aux301.lib", op)) return;
    if (FromVarDir("qmx", "shopping.lib", op)) return;
    if (FromVarDir("qmx", "shopaux.lib", op)) return;
    if (FromGlobal("aux302.lib", op)) return;
    if (FromGlobal("aux303.lib", op)) return;
  }
  // 8. Obsolete verbs.
  if (FromGlobal("old.lib", op)) return;
  UndefinedWord(op);
}

void UndefinedWord(Span op) {
  RequestContext& c = *g_ctx;
  if (!c.echo_mode && !c.lookup_only) ErrorExit(702, op);
  c.statement_result = 0;
  Span token = FirstToken(op);
  if (c.document_mode && !c.echo_mode) {
    Span value = GetVar(token);
    if (!IsNone(value) && !value.empty()) {
      EmitSpan(value);
      AppendVar("x-naked-vars", token, " ");
    }
    return;
  }
  if (c.echo_mode && !c.lookup_only) {
    EmitSpan(op);
    const CallFrame* f = CurrentFrame();
    Span statement = f->start && f->end ? SpanOf(f->start, TokenEnd(f->start, f->end)) : Span("", 0);
    std::string entry = "[<b>";
    entry.append(token.data(), token.size());
    entry += "</b> in:<xmp>";
    entry.append(statement.data(), statement.size());
    entry += "</xmp>]";
    AppendVar("x-literals", entry, " ");
  }
}

}  // namespace

void RunVerb(Span operand) {
  RequestContext& c = *g_ctx;
  c.statement_result = 1;
  if (IsNone(operand)) return;
  while (!operand.empty() && IsBlank(operand.back())) operand.remove_suffix(1);
  if (operand.empty()) return;
  Span op = operand;
  const char first = op[0];
  VerbCall call;
  call.start = op.data();
  call.end = SpanEnd(op);

  // 2-4. Forms that run even inside a library.
  if (first == '%') {
    VerbPercent(call);
    return;
  }
  if (first == 'd' || first == 'c') {
    if (TryGroup(EarlyForms(), op)) return;
  }
  // 5. While a library loads, only definition words run.
  if (c.library_mode) {
    if ((op.size() > 8 && StartsWith(op, "library_")) || (op.size() > 7 && StartsWith(op, "define_")))
      c.library_mode = 0;
    else
      return;
  }
  switch (first) {
    case '.':
    case ':':
      if (TryGroup(GroupForByte(first), op)) return;
      CommonTail(op);
      return;
    case '&':
    case '\'':
      VerbReference(call);
      return;
    case '@':
      VerbCell(call);
      return;
    case '?':
      VerbCellCursor(call);
      return;
    case '~':
      VerbTilde(call);
      return;
    default:
      break;
  }
  // 11. The name group of the first byte.
  if (TryGroup(GroupForByte(first), op)) return;
  if (first == ';') return;
  CommonTail(op);
}
