// The variable store of one request: records in 3000 buckets (NameHash),
// newest first, never moved or freed until the request ends. Every store
// keeps the input marks exact: they are what the engine's guards on form
// input rely on.
#include "runtime/variables.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/definitions.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/scanner.h"

struct VariableTable {
  Variable* buckets[kVarBuckets] = {};
  std::deque<Variable> records;  // a deque never moves its elements
};

namespace {

VariableTable* Table() {
  if (!g_ctx->vars.table) VarTableNew();
  return g_ctx->vars.table;
}

bool Aliases(Span text, const std::string& buffer) {
  return !IsNone(text) && text.data() >= buffer.data() && text.data() <= buffer.data() + buffer.size();
}

// Gives the record a new value (or none).
void SetVarValue(Variable* r, std::optional<std::string> copy) {
  if (r->bound) {
    FileObject* f = r->bound;
    if (f->flags2 & kFoInUse) ErrorExit(701, f->name);
    // The table shows the new value (an empty text when there is none).
    f->text = copy ? std::move(*copy) : std::string();
    f->has_text = true;
    BindVarToFile(f, r);
    return;
  }
  if (copy) {
    r->value = std::move(*copy);
    r->has_value = true;
  } else {
    r->value.clear();
    r->has_value = false;
  }
}

// The bookkeeping of every store: input marks, handler mark, placeholder.
void MarkStored(Variable* r) {
  RequestContext& c = *g_ctx;
  if (c.input_mode) {
    r->input_flags |= kFromInput | kWasInput;
    Span v = r->Value();
    if (IsNone(v)) r->input_copy.reset();
    else r->input_copy.emplace(v);
  } else if (!c.input_preserve) {
    r->input_flags &= static_cast<uint8_t>(~kFromInput);
  }
  // Only a verified "EE-@" form value carries the verified mark; its store
  // sets the bit again after this.
  r->input_flags &= static_cast<uint8_t>(~kVerified);
  r->handler = 0;
  r->placeholder = 0;
}

void StoreValue(Variable* r, Span value) {
  const bool has = !IsNone(value) && !value.empty();
  if (r->bound) {
    std::optional<std::string> copy;
    if (has) copy.emplace(value);
    SetVarValue(r, std::move(copy));
  } else if (has) {
    // assign copies correctly even when the value aliases the record's own
    // buffer, and reuses that buffer when it is large enough.
    r->value.assign(value.data(), value.size());
    r->has_value = true;
  } else {
    r->value.clear();
    r->has_value = false;
  }
  MarkStored(r);
}

// A record that the transfer mode leaves alone.
bool TransferKeeps(const Variable* r) { return g_ctx->transfer && !r->placeholder; }

}  // namespace

void VarTableNew() {
  delete g_ctx->vars.table;
  g_ctx->vars.table = new VariableTable;
  g_ctx->vars.bound.clear();
}

void VarTableFree() {
  delete g_ctx->vars.table;
  g_ctx->vars.table = nullptr;
  g_ctx->vars.bound.clear();
  g_ctx->vars.vctx_result.clear();
}

Variable* FindVar(Span name) {
  if (IsNone(name) || name.empty() || !g_ctx->vars.table) return nullptr;
  for (Variable* r = g_ctx->vars.table->buckets[NameHash(name, kVarBuckets)]; r; r = r->next) {
    if (r->name.size() == name.size() && std::memcmp(r->name.data(), name.data(), name.size()) == 0) {
      if (r->bound) RefreshBoundVar(r);
      return r;
    }
  }
  return nullptr;
}

Variable* NewVar(Span name) {
  VariableTable* t = Table();
  Variable* r = &t->records.emplace_back();
  if (!IsNone(name)) r->name.assign(name);
  // Names that begin with a blank, a control byte or nothing are kept but noted.
  if (r->name.empty() || IsBlank(r->name[0])) AppendVar("x-bad-var-names", Span(r->name.data(), r->name.size()), "\r\n");
  unsigned b = NameHash(r->name, kVarBuckets);
  r->next = t->buckets[b];
  t->buckets[b] = r;
  return r;
}

Variable* FindOrNewVar(Span name) {
  Variable* r = FindVar(name);
  return r ? r : NewVar(name);
}

Variable* SetVar(Span name, Span value) {
  if (IsNone(name) || name.empty() || name[0] == 0) return nullptr;
  Variable* r = FindVar(name);
  if (r) {
    if (TransferKeeps(r)) return nullptr;
  } else {
    r = NewVar(name);
  }
  StoreValue(r, value);
  return r;
}

Variable* SetVarResetModes(Span name, Span value) {
  Variable* r = SetVar(name, value);
  g_ctx->input_preserve = 0;
  g_ctx->transfer = 0;
  return r;
}

namespace {

// GetVar on a record already looked up (or null).
Span ReadVar(Variable* r, Span name) {
  RequestContext& c = *g_ctx;
  if (!r || (c.private_mode && (r->input_flags & kFromInput))) {
    c.condition = 0;
    return kNone;
  }
  if (r->input_flags & kFromInput) NoteOutsideInput();
  if (!r->HasValue() && !c.var_context_mode) {
    c.condition = 0;
    return kNone;
  }
  c.value_kind = static_cast<int16_t>(r->kind);
  if (!c.var_context_mode) {
    c.condition = 1;
    return r->Value();
  }

  // Variable-context mode: the value goes through the context's handler, or
  // is quoted for SQL. The condition stays as the nested reads leave it.
  c.var_context_mode = 0;
  std::string handler_name = "handle_";
  handler_name += GetVar("var_ctx");
  handler_name += name;
  Variable* hr = FindVar(handler_name);
  Span h = ReadVar(hr, handler_name);
  // Only handlers the site stored through SetHandler run, never a record
  // whose current value came from form input. A visitor who sent a value of
  // the handler's name first cannot switch the site's handler off: storing
  // the handler replaced that value and its from-input mark.
  if (!IsNone(h) && hr->handler && !(hr->input_flags & kFromInput)) {
    std::string code(h);
    SetVar("vctx_value", r->Value());
    std::string out = ScriptToString(code);
    c.vars.vctx_result = std::move(out);
    c.var_context_mode = 1;
    return c.vars.vctx_result;
  }
  c.var_context_mode = 1;
  c.value_kind = static_cast<int16_t>(r->kind);
  c.vars.vctx_result = SqlQuoteValue(r->Value());
  c.condition = 0;
  return c.vars.vctx_result;
}

}  // namespace

Span GetVar(Span name) { return ReadVar(FindVar(name), name); }

Span GetTrustedVar(Span name, uint8_t mask) {
  Variable* r = FindVar(name);
  if (r && (r->input_flags & mask)) {
    g_ctx->condition = 0;
    return kNone;
  }
  return ReadVar(r, name);
}

void SetVarFromInput(Span name, Span value) {
  RequestContext& c = *g_ctx;
  const uint8_t transfer = c.transfer;
  if (value.size() >= 4 && value.substr(0, 4) == "EE-@") {
    // The marker a verified value begins with: "uu" only when the site set
    // it (form input never chooses it), else the configured marker.
    std::string marker;
    Variable* uu = FindVar("uu");
    if (uu && uu->HasValue() && !uu->Value().empty() && !(uu->input_flags & kWasInput)) marker.assign(uu->Value());
    else marker = ConfiguredVerificationMarker();
    std::string d = DecodeMarkedValue(value);
    c.transfer = transfer;
    const size_t m = marker.size();
    bool verified = d.size() >= m && (c.ignore_case ? EqualsNoCase(Span(d).substr(0, m), marker)
                                                    : Span(d).substr(0, m) == Span(marker));
    // Values of this form are stored untrimmed.
    Variable* r = SetVarResetModes(name, verified ? Span(d).substr(m) : value);
    if (r && c.input_mode) {
      if (verified) r->input_flags |= kVerified;
      else r->input_flags &= static_cast<uint8_t>(~kVerified);
    }
    return;
  }
  std::string decoded;
  Span v = value;
  if (v.size() >= 4 && v.substr(0, 4) == "HH:@") {
    decoded = HhDecodeToString(v);
    v = decoded;
  }
  c.transfer = transfer;
  SetVarResetModes(name, TrimSpan(v));
}

Span GetVarInputCopy(Span name) {
  RequestContext& c = *g_ctx;
  Variable* r = FindVar(name);
  if (!r) {
    c.condition = 0;
    return kNone;
  }
  c.value_kind = static_cast<int16_t>(r->kind);
  if (r->input_copy) NoteOutsideInput();
  c.condition = r->input_copy.has_value();
  return r->input_copy ? Span(*r->input_copy) : kNone;
}

void UnsetVar(Span name) {
  if (IsNone(name) || name.empty() || name[0] == 0) return;
  Variable* r = FindVar(name);
  if (!r) return;
  // Kind, input flags and input copy stay.
  SetVarValue(r, std::nullopt);  // error 701 for a table a loop walks, before any change
  r->placeholder = 1;
  r->handler = 0;
}

void IncrementVar(Span name) {
  Variable* r = FindVar(name);
  Span v = r ? r->Value() : kNone;
  // The leading decimal integer (blanks, a sign, digits), saturating.
  int64_t n = 0;
  size_t i = 0;
  while (i < v.size() && IsBlank(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; i < v.size() && IsAsciiDigit(v[i]); ++i) {
    int d = v[i] - '0';
    if (n > (kMax - d) / 10) {
      n = kMax;
      break;
    }
    n = n * 10 + d;
  }
  if (negative) n = -n;
  if (n < kMax) ++n;
  SetVar(name, std::to_string(n));
}

uint16_t SetVarKind(Span name, uint16_t kind) {
  Variable* r = FindVar(name);
  if (!r) {
    r = NewVar(name);
    r->placeholder = 1;
  }
  uint16_t old = r->kind;
  r->kind = kind;
  return old;
}

void SetHandler(Span name, Span context, Span text) {
  std::string handler_name = "handle_";
  handler_name += context;
  handler_name += name;
  if (Variable* r = SetVar(handler_name, text)) r->handler = 1;
}

size_t VarSize(Span name, size_t length) {
  Variable* r = FindOrNewVar(name);
  size_t old = 0;
  if (r->HasValue()) {
    Span v = r->Value();
    old = v.size();
    if (length == 0) {
      // Re-measure: the value ends at its first NUL byte.
      size_t n = std::strlen(v.data());
      if (n > old) n = old;
      length = n;
    }
  } else if (length == 0) {
    return 0;
  }
  if (r->bound) {
    FileObject* f = r->bound;
    if (f->flags2 & kFoInUse) ErrorExit(701, f->name);
    // The table's text follows the new length.
    if (!f->has_text) f->has_text = true;
    f->text.resize(length);  // new bytes are NUL
    RefreshBoundVar(r);
  } else {
    r->value.resize(length);  // new bytes are NUL
    r->has_value = true;
  }
  r->input_flags &= static_cast<uint8_t>(~kVerified);
  return old;
}

Span AppendVar(Span name, Span text, Span separator) {
  RequestContext& c = *g_ctx;
  Variable* r = FindVar(name);
  Span old = r ? r->Value() : kNone;
  if (IsNone(text)) {
    c.condition = !IsNone(old);
    if (r) c.value_kind = static_cast<int16_t>(r->kind);
    return old;
  }
  if (IsNone(old)) {
    Variable* s = SetVar(name, text);
    return s ? s->Value() : (r ? r->Value() : kNone);
  }
  if (TransferKeeps(r)) return old;
  if (r->bound) {
    std::string joined(old);
    if (!old.empty()) joined += separator;
    joined += text;
    StoreValue(r, joined);
    return r->Value();
  }
  // Appended in place, so that a growing log costs no copy of what it holds.
  std::string sep_copy, text_copy;
  if (Aliases(separator, r->value)) separator = sep_copy.assign(separator);
  if (Aliases(text, r->value)) text = text_copy.assign(text);
  if (!old.empty()) r->value.append(separator);
  r->value.append(text);
  r->has_value = !r->value.empty();
  MarkStored(r);
  return r->Value();
}

bool IsVarSet(Span name) {
  Variable* r = FindVar(name);
  return r && !r->placeholder && !(g_ctx->private_mode && (r->input_flags & kFromInput));
}

int TestVarFlags(Span name, uint8_t mask) {
  Variable* r = FindVar(name);
  if (!r) return 2;
  return (r->input_flags & mask) ? 1 : 0;
}

void EachVar(const std::function<void(Variable*)>& callback) {
  for (unsigned b = 0; b < kVarBuckets; ++b) {
    if (!g_ctx->vars.table || !g_ctx->vars.table->buckets[b]) continue;
    SetVarResetModes("hash-chain", std::to_string(b));
    // The chain as it is now: records added later at this head are not visited.
    int j = 0;
    for (Variable* r = g_ctx->vars.table->buckets[b]; r; r = r->next, ++j) {
      if (r->bound) RefreshBoundVar(r);
      SetVarResetModes("chain-link", std::to_string(j));
      SetVar("name", r->name);
      SetVar("value", r->Value());
      callback(r);
    }
  }
}

// --- File-bound variables ---

void BindVarToFile(FileObject* file, Variable* r) {
  if (r->bound != file) {
    // The record's own value becomes the table's text.
    std::optional<std::string> own;
    if (r->bound) {
      if (!IsNone(r->view)) own.emplace(r->view);  // moved from another table
    } else if (r->has_value) {
      own.emplace(std::move(r->value));
    }
    r->value.clear();
    r->has_value = false;
    if (!r->bound) g_ctx->vars.bound.push_back(r);
    r->bound = file;
    file->text = own ? std::move(*own) : std::string();
    file->has_text = true;
  } else if (!file->has_text) {
    file->text.clear();
    file->has_text = true;
  }
  // The table's text can change under the variable from now on, so the
  // value no longer counts as verified.
  r->input_flags &= static_cast<uint8_t>(~kVerified);
  file->last_hit_start = kNoPos;
  file->last_hit_end = kNoPos;
  file->fields_header.reset();
  file->cursor_record.reset();
  file->cursor_field.reset();
  file->seek_start = kNoPos;
  file->is_new = 0;
  file->flags = static_cast<uint8_t>((file->flags & ~kFoWritable) | kFoLocal);
  RefreshBoundVar(r);
}

void RefreshBoundVar(Variable* r) {
  if (!r->bound) return;
  Span t = r->bound->Text();
  r->view = (!IsNone(t) && !t.empty()) ? t : kNone;
}

Span BindFileToVar(FileObject* file, Span name) {
  if (IsNone(name) || name.empty() || IsBlank(name[0])) return kNone;
  Variable* r = FindOrNewVar(name);
  BindVarToFile(file, r);
  return r->Value();
}

void RefreshVarByName(Span name) {
  if (Variable* r = FindVar(name)) RefreshBoundVar(r);
}

void UnbindFileObject(FileObject* file) {
  if (!g_ctx || !file) return;
  std::vector<Variable*>& list = g_ctx->vars.bound;
  for (size_t i = 0; i < list.size();) {
    Variable* r = list[i];
    if (r->bound != file) {
      ++i;
      continue;
    }
    // The variable keeps the text it showed.
    Span t = file->Text();
    r->bound = nullptr;
    r->view = kNone;
    r->has_value = !IsNone(t) && !t.empty();
    if (r->has_value) r->value.assign(t);
    else r->value.clear();
    list[i] = list.back();
    list.pop_back();
  }
}

// --- Predicates and small operations ---

bool IsNumber(Span s) {
  if (IsNone(s)) return false;
  const char* p = s.data();
  const char* e = SpanEnd(s);
  while (p < e && IsBlank(*p)) ++p;
  if (p == e) return false;
  if (e - p == 1) return IsAsciiDigit(*p);
  if (*p == '.' || *p == '-') ++p;
  while (p < e && IsAsciiDigit(*p)) ++p;
  if (p == e) return true;
  if (*p == '.') {
    if (++p == e) return true;
    while (p < e && IsAsciiDigit(*p)) ++p;
    if (p == e) return true;
  }
  if (!IsBlank(*p)) {
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    if (p < e && (*p == '-' || *p == '+')) ++p;
    if (p == e) return false;
    while (p < e && IsAsciiDigit(*p)) ++p;
    if (p == e) return true;
  }
  for (; p < e; ++p)
    if (!IsBlank(*p)) return false;
  return true;
}

bool IfYes(Span text) {
  if (IsNone(text) || text.empty()) return false;
  char c = AsciiUpper(text[0]);
  return c == '1' || c == 'O' || c == 'T' || c == 'Y';
}

bool IsNonEmpty(Span text) { return !IsNone(text) && !text.empty(); }

void NegateCondition() { g_ctx->condition = !g_ctx->condition; }

const char* SkipNonLetters(const char* p, const char* end) {
  while (p < end) {
    if (IsAsciiAlpha(*p)) return p;
    if (*p == ' ') {
      // A run of spaces counts as one: its last space, or the end.
      while (p + 1 < end && p[1] == ' ') ++p;
      return p + 1 == end ? end : p;
    }
    ++p;
  }
  return end;
}

bool Fuzzy(Span a, Span b) {
  const char* p = a.data();
  const char* pe = SpanEnd(a);
  const char* q = b.data();
  const char* qe = SpanEnd(b);
  for (;;) {
    p = SkipNonLetters(p, pe);
    q = SkipNonLetters(q, qe);
    if (p == pe) return q == qe;
    if (q == qe) return false;
    if (AsciiUpper(*p) != AsciiUpper(*q)) return false;
    ++p;
    ++q;
  }
}

Span SkipSigil(Span text) {
  if (IsNone(text) || text.empty()) return text;
  return (CharClass(text[0]) & kClsSigil) ? text.substr(1) : text;
}

const char* NextWordEnd(const char** position, const char* end) {
  const char* start = SkipBlanks(*position, end);
  *position = start;
  return start ? start + WordLength(start, end) : end;
}

bool ResolveIndirectName(std::string& text) {
  const char* s = text.c_str();
  for (int i = 0; i < 6 && s[i]; ++i)
    if (s[i] == ':' || s[i] == '/' || s[i] == '\\') return false;
  // A table path never comes from a variable that form input touched.
  Span v = GetTrustedVar(SpanOfC(s), kWasInput);
  if (IsNone(v)) return false;
  text.assign(v);
  return true;
}

std::string SqlQuoteValue(Span value) {
  RequestContext& c = *g_ctx;
  c.sql_quote_braces = 0;
  int dialect = c.sql_dialect;
  if (dialect == 0) return std::string(value);  // the build without SQL copies
  bool numeric = static_cast<uint16_t>(c.value_kind) >= kNumericKind;
  if (dialect == 1) {
    if (IsNone(value) || value.empty()) return numeric ? "0" : "''";
    if (EqualsNoCase(value, "NULL")) return "NULL";
  }
  // A numeric kind is written bare only when the text is a number.
  if (numeric) {
    Span t = TrimSpan(value);
    if (IsNumber(t)) return std::string(t);
  }
  std::string out;
  out.reserve(value.size() * 2 + 4);
  out += '\'';
  if (dialect == 1 || dialect == 3) {
    // As the MySQL client library escapes a string.
    for (char ch : value) {
      switch (ch) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\x1a': out += "\\Z"; break;
        default: out += ch;
      }
    }
  } else {
    for (char ch : value) {
      if (ch == '\'') out += '\'';
      else if (dialect == 2 && (ch == '{' || ch == '}')) c.sql_quote_braces = 1;
      out += ch;
    }
  }
  out += '\'';
  return out;
}

void NoteOutsideInput() {
  if (g_ctx) ++g_ctx->vars.outside_input_reads;
}

bool IsRequestEnvironmentName(Span name) {
  if (name.starts_with("HTTP_")) return true;
  for (Span word : {Span("QUERY_STRING"), Span("PATH_INFO"), Span("PATH_TRANSLATED"), Span("CONTENT_TYPE"),
                    Span("REMOTE_HOST"), Span("REMOTE_USER")})
    if (name == word) return true;
  return false;
}

void SetEnvVar(Span name, Span value) {
  if (IsNone(name) || name.empty() || name.find('=') != Span::npos || name.find('\0') != Span::npos) return;
  std::string n(name);
  std::string v = IsNone(value) ? std::string() : std::string(value);
  setenv(n.c_str(), v.c_str(), 1);
}

std::string ConfiguredVerificationMarker() {
  const char* m = std::getenv("VELL_EE_MARKER");
  return (m && *m) ? std::string(m) : std::string("vell");
}
