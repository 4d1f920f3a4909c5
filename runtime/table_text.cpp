// Table text: records and fields of a table's text, the quoting of stored
// values, keyed lookup with its one-entry cache, sorted insert, and the
// splice that every change to a table text goes through.
#include "runtime/table_text.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/file_objects.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

constexpr size_t kGrowSlack = 5000 + 4;  // room kept behind a text after it grows
constexpr int kTableSpare = 5000;

const char* At(Span t, size_t p) { return t.data() + p; }
size_t Off(Span t, const char* q) { return q ? static_cast<size_t>(q - t.data()) : kNoPos; }

// End of the argument at p within [p, end); p itself when nothing is there.
size_t ArgEnd(Span t, size_t p, size_t end) {
  if (p >= end) return p;
  return Off(t, ArgumentEnd(At(t, p), At(t, end)));
}

bool IsOpenerOrQuote(char c) { return c == '(' || c == '[' || c == '{' || c == '"'; }
char CloserOf(char c) { return c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : c; }

// Position after the group or string opening at s[p] (openers of its own
// kind nest; quotes inside are not special), or kNoPos when it is not
// closed. Never fails the request: used on values, not on page text.
size_t GroupEnd(Span s, size_t p) {
  char open = s[p];
  char close = CloserOf(open);
  if (open == '"') {
    size_t q = s.find('"', p + 1);
    return q == Span::npos ? kNoPos : q + 1;
  }
  int depth = 0;
  for (size_t i = p; i < s.size(); ++i) {
    if (s[i] == open) ++depth;
    else if (s[i] == close && --depth == 0) return i + 1;
  }
  return kNoPos;
}

// True when the whole value is one group or string of the given openers.
bool IsOneTerm(Span v, Span openers) {
  if (v.empty() || openers.find(v[0]) == Span::npos) return false;
  return GroupEnd(v, 0) == v.size();
}

// One enclosing ".." or [..] pair removed.
Span StripKeyPair(Span s) {
  if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '[' && s.back() == ']')))
    return s.substr(1, s.size() - 2);
  return s;
}

bool InsideText(const FileObject* r, Span s) {
  if (!r->has_text || IsNone(s) || s.empty()) return false;
  auto b = reinterpret_cast<uintptr_t>(r->text.data());
  auto p = reinterpret_cast<uintptr_t>(s.data());
  return p >= b && p <= b + r->text.capacity();
}

// A position kept across a splice of [from, to) by a text of `added` bytes:
// behind the change it moves with the text; inside the replaced bytes it
// goes to the start of the change.
size_t ShiftPos(size_t p, size_t from, size_t to, size_t added) {
  if (p == kNoPos || p < from) return p;
  if (p >= to) return p - (to - from) + added;
  return from;
}

// Leading number of a span (atof/atoi on a bounded copy).
double SpanToDouble(Span s) {
  char buf[64];
  size_t n = s.size() < sizeof buf - 1 ? s.size() : sizeof buf - 1;
  std::memcpy(buf, s.data(), n);
  buf[n] = 0;
  return std::atof(buf);
}
int SpanToInt(Span s) {
  char buf[64];
  size_t n = s.size() < sizeof buf - 1 ? s.size() : sizeof buf - 1;
  std::memcpy(buf, s.data(), n);
  buf[n] = 0;
  return std::atoi(buf);
}

// strncmp over two spans (no NUL bytes in keys).
int CompareBytes(Span a, Span b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (Byte(a[i]) != Byte(b[i])) return Byte(a[i]) < Byte(b[i]) ? -1 : 1;
  }
  return 0;
}

// Whole records are stored as given, but a record must stay one record and
// stay data: control bytes (line ends above all) become blanks, leading
// blanks are dropped (so a value can neither add records nor join the record
// above), and a field that begins with '{', which a reader would run as
// markup, is quoted as a field write quotes it. The walk follows the field
// syntax without failing on unbalanced brackets, which it leaves to quoting.
std::string CleanRecordValue(Span v) {
  std::string out(v);
  for (char& c : out)
    if (Byte(c) < 0x20) c = ' ';
  size_t lead = 0;
  while (lead < out.size() && IsBlank(out[lead])) ++lead;
  out.erase(0, lead);
  size_t i = 0;
  while (i < out.size()) {
    char c = out[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == '{') {
      size_t e = GroupEnd(out, i);
      if (e == kNoPos) e = out.size();
      Span field(out.data() + i, e - i);
      std::string quoted = QuoteValue(field, NeedQuoteChar(field, 't'));
      out.replace(i, e - i, quoted);
      i += quoted.size();
    } else if (IsOpenerOrQuote(c)) {
      size_t e = GroupEnd(out, i);
      i = e == kNoPos ? out.size() : e;
    } else {
      while (i < out.size() && !IsBlank(out[i])) {
        if (out[i] == '(' || out[i] == '[' || out[i] == '{') {
          size_t e = GroupEnd(out, i);
          i = e == kNoPos ? out.size() : e;
        } else {
          ++i;
        }
      }
    }
  }
  return out;
}

std::string QuotedKey(Span key) {
  if (key.empty()) return "[]";  // an empty key must still begin a record line
  char q = NeedQuoteChar(key, 't');
  return q ? QuoteValue(key, q) : std::string(key);
}

// Copy of a text the caller may have taken from the table's own buffer.
Span Aside(const FileObject* r, Span s, std::string* keep) {
  if (!InsideText(r, s)) return s;
  keep->assign(s.data(), s.size());
  return *keep;
}

// The variable a ".lcl" table lives in: its name without the extension.
Span LocalVarName(const FileObject* r) {
  return Span(r->name).substr(0, r->name.size() >= 4 ? r->name.size() - 4 : 0);
}

void LoadForRead(FileObject* r) {
  if (!r->has_text) FileObjectLoad(r, r->name, kTableSpare, true);
}

}  // namespace

// --- Splice ---

ptrdiff_t FileObjectSplice(FileObject* r, size_t from, size_t to, Span text) {
  if (IsNone(text)) text = Span("", 0);
  if (!r->has_text) {
    if (!r->name.empty()) FileObjectOpenWritable(r->name, false);
    if (!r->has_text) {
      r->text.clear();
      r->text.reserve(1024);
      r->has_text = true;
      r->flags2 |= kFoCreate;
      r->flags |= kFoWritable;
      if (r->flags & kFoLocal) BindFileToVar(r, LocalVarName(r));
    }
    from = to = 0;
  }
  // A text taken from this buffer is copied first: growing moves the buffer,
  // and moving the bytes behind the change would shift it.
  std::string aside;
  text = Aside(r, text, &aside);
  size_t size = r->text.size();
  if (from > size) from = size;
  if (to > size) to = size;
  if (to < from) to = from;
  size_t old_len = to - from;
  ptrdiff_t delta = static_cast<ptrdiff_t>(text.size()) - static_cast<ptrdiff_t>(old_len);
  size_t room = r->text.capacity() - size;
  if (delta > 0 && static_cast<size_t>(delta) >= room) {
    FileObjectGrow(r, size + static_cast<size_t>(delta) + kGrowSlack);
  }
  r->text.replace(from, old_len, text.data(), text.size());
  r->modified = 1;
  r->key_index.reset();
  r->key_searches = 0;
  if (r->flags & kFoLocal) RefreshVarByName(LocalVarName(r));  // its variable shows the text

  // The record cache: kept when the change lies wholly before or behind it.
  if (r->last_hit_start != kNoPos) {
    if (r->last_hit_start >= to) {
      r->last_hit_start = r->last_hit_start - old_len + text.size();
      r->last_hit_end = r->last_hit_end - old_len + text.size();
    } else if (r->last_hit_end > from) {
      r->last_hit_start = r->last_hit_end = kNoPos;
    }
  }
  for (TableWalk& w : g_ctx->cursor.walks) {
    if (w.table != r) continue;
    w.line = ShiftPos(w.line, from, to, text.size());
    w.field = ShiftPos(w.field, from, to, text.size());
    w.number = 0;
  }
  return delta;
}

void FileObjectInsertNewline(FileObject* r, size_t pos) { FileObjectSplice(r, pos, pos, "\n"); }

void FileObjectEndLine(FileObject* r) {
  if (!r->has_text || r->text.empty() || r->text.back() == '\n') return;
  size_t e = r->text.size();
  while (e > 0 && IsBlank(r->text[e - 1])) --e;
  FileObjectSplice(r, e, r->text.size(), "\n");
}

// --- Quoting ---

char NeedQuoteChar(Span v, char mode) {
  if (mode == 'd' && IsOneTerm(v, "{[\"")) return 0;
  char q = 0;
  if (!v.empty() && (v[0] == '(' || v[0] == '[' || v[0] == '{')) q = '"';
  int paren = 0, square = 0, curly = 0;
  // A closer before its opener ("a)(b", "x]y[") balances the count but
  // leaves an opener that the scanner cannot close when it reads the field.
  bool stray = false;
  for (char c : v) {
    if (Byte(c) < 0x20) return 'H';
    if (c == '"') {
      q = '[';
    } else if (q == 0 && (c == ' ' || c == ';')) {
      q = '"';
    } else {
      switch (c) {
        case '(': ++paren; break;
        case ')': stray |= --paren < 0; break;
        case '[': ++square; break;
        case ']': stray |= --square < 0; break;
        case '{': ++curly; break;
        case '}': stray |= --curly < 0; break;
        default: break;
      }
    }
  }
  if (paren || square || curly || (stray && mode != 'l')) return 'H';
  // A field led by a sigil is read as a variable word, in which '<' opens a
  // group as well ("&<3" would never be read back): such a value is quoted.
  if (q == 0 && mode != 'l' && !v.empty() && (CharClass(v[0]) & (kClsSigil | kClsTilde)) && v.find('<') != Span::npos)
    q = '"';
  return q;
}

std::string QuoteValue(Span v, char q) {
  if (q == 'H') return HhEncodeToString(v, '@');
  if (q == 0) q = '"';
  std::string out;
  out.reserve(v.size() + 2);
  out += q;
  out.append(v.data(), v.size());
  out += q == '[' ? ']' : q;
  return out;
}

char QuotedKind(Span v) {
  if (v.size() > 3 && v.substr(0, 3) == "HH:") return 'H';
  if (IsOneTerm(v, "\"[{")) return v[0];
  return 0;
}

void OutputValueQuoted(Span v) {
  if (v.empty()) {
    EmitSpan("[]");
    return;
  }
  if (QuotedKind(v)) {
    EmitSpan(v);
    return;
  }
  char q = NeedQuoteChar(v, 'd');
  EmitSpan(QuoteValue(v, q ? q : '"'));
}

// --- Navigation ---

size_t FirstRecord(Span t) {
  if (t.empty()) return 0;
  size_t p = 0;
  while (p < t.size() && IsBlank(t[p])) ++p;
  if (p >= t.size()) return kNoPos;
  if (t[p] == ';') return NextRecordLine(t, p);
  return p;
}

size_t NextRecordLine(Span t, size_t pos) {
  if (pos == kNoPos) return kNoPos;
  while (pos < t.size()) {
    const void* nl = std::memchr(At(t, pos), '\n', t.size() - pos);
    if (!nl) return kNoPos;
    size_t i = static_cast<size_t>(static_cast<const char*>(nl) - t.data()) + 1;
    if (i < t.size() && !IsBlank(t[i]) && t[i] != ';') return i;
    pos = i;
  }
  return kNoPos;
}

size_t PrevRecordLine(Span t, size_t pos) {
  if (pos == kNoPos) return kNoPos;
  if (pos > t.size()) pos = t.size();
  size_t j = t.rfind('\n', pos == 0 ? 0 : pos - 1);
  if (pos == 0 || j == Span::npos) return kNoPos;
  while (j > 0) {
    size_t k = t.rfind('\n', j - 1);
    if (k == Span::npos) return kNoPos;
    if (!IsBlank(t[k + 1]) && t[k + 1] != ';') return k + 1;
    j = k;
  }
  return kNoPos;
}

size_t FindRecordByNumber(Span t, int n) {
  size_t p = FirstRecord(t);
  while (n > 1 && p != kNoPos) {
    p = NextRecordLine(t, p);
    --n;
  }
  return p;
}

size_t RecordEnd(Span t, size_t line) {
  if (line >= t.size()) return t.size();
  const char* next = NextLine(At(t, line), At(t, t.size()));
  return next ? Off(t, next) : t.size();
}

size_t NextFieldInLine(Span t, size_t p, size_t end) {
  if (p == kNoPos) return kNoPos;
  if (p < end && !IsBlank(t[p])) p = ArgEnd(t, p, end);
  while (p < end && IsBlank(t[p])) ++p;
  if (p >= end) return kNoPos;
  if (p > 0 && t[p - 1] == '\n') return kNoPos;
  return p;
}

// The one field walker: NthField and CountFields both step with it, so a
// field that is counted can also be found.
size_t NthField(Span t, size_t line, int n) {
  if (n < 1 || line == kNoPos || line > t.size()) return kNoPos;
  size_t end = RecordEnd(t, line);
  size_t p = line;
  for (int k = 2; k <= n && p != kNoPos; ++k) p = NextFieldInLine(t, p, end);
  return p;
}

int CountFields(Span t, size_t line) {
  if (line == kNoPos || line > t.size()) return 0;
  size_t end = RecordEnd(t, line);
  int count = 1;
  for (size_t p = NextFieldInLine(t, line, end); p != kNoPos; p = NextFieldInLine(t, p, end)) ++count;
  return count;
}

size_t RecordLineEnd(Span t, size_t line) {
  if (line == kNoPos) return kNoPos;
  size_t e = RecordEnd(t, line);
  while (e > line && IsBlank(t[e - 1])) --e;
  return e;
}

bool KeyEquals(Span a, Span b) {
  a = StripKeyPair(a);
  b = StripKeyPair(b);
  if (a.size() != b.size()) return false;
  if (g_ctx->ignore_case) return EqualsNoCase(a, b);
  return a == b;
}

namespace {
// The key field of a record line under the key column, or kNoPos.
size_t KeyField(Span t, size_t line) {
  int column = g_ctx->cursor.key_column;
  return column == 0 ? line : NthField(t, line, column);
}
}  // namespace

size_t FindRecordByKey(Span t, Span key, size_t first) {
  if (first == kNoPos || first >= t.size()) return kNoPos;
  for (size_t line = first; line != kNoPos; line = NextRecordLine(t, line)) {
    size_t f = KeyField(t, line);
    if (f == kNoPos) continue;
    size_t e = ArgEnd(t, f, t.size());
    if (KeyEquals(t.substr(f, e - f), key)) return line;
  }
  return kNoPos;
}

size_t FindInsertPosition(Span t, Span key, size_t first) {
  Span k = StripKeyPair(key);
  bool numeric = IsNumber(k);
  double kv = numeric ? SpanToDouble(k) : 0;
  if (first == kNoPos || first >= t.size()) return kNoPos;
  for (size_t line = first; line != kNoPos; line = NextRecordLine(t, line)) {
    size_t f = KeyField(t, line);
    if (f == kNoPos) continue;
    Span r = StripKeyPair(t.substr(f, ArgEnd(t, f, t.size()) - f));
    if (numeric) {
      if (SpanToDouble(r) > kv) return line;
      continue;
    }
    size_t L = k.size(), R = r.size();
    int c = CompareBytes(k, r, L < R ? L : R);
    if ((L == R && c <= 0) || (L < R && c <= 0) || (L > R && c < 0)) return line;
  }
  return kNoPos;
}

// The keys of a table's records: each key (one enclosing pair removed, case
// folded for lookups that ignore case) to the first record line that has it,
// as FindRecordByKey finds it from the first record. It belongs to one text
// and one key column; every splice drops it.
struct KeyIndex {
  const char* data = nullptr;  // the text it was built from
  size_t size = 0;
  int32_t key_column = 0;
  bool fold = false;
  std::unordered_map<std::string, size_t> lines;
};

namespace {

// Texts below this size are searched as they are: the index would not pay.
constexpr size_t kIndexedTextSize = 4096;

std::string IndexKey(Span key, bool fold) {
  std::string k(StripKeyPair(key));
  if (fold)
    for (char& c : k) c = AsciiUpper(c);
  return k;
}

// The record's index when it still describes its text under the lookup's
// key column and case rule. A text that was replaced outright (a bound
// variable) has another buffer or size.
const KeyIndex* CurrentIndex(FileObject* r) {
  const KeyIndex* ix = r->key_index.get();
  if (!ix) return nullptr;
  if (ix->data == r->text.data() && ix->size == r->text.size() && ix->key_column == g_ctx->cursor.key_column &&
      ix->fold == (g_ctx->ignore_case != 0))
    return ix;
  r->key_index.reset();
  return nullptr;
}

void BuildKeyIndex(FileObject* r) {
  auto ix = std::make_shared<KeyIndex>();
  Span t = r->text;
  ix->data = t.data();
  ix->size = t.size();
  ix->key_column = g_ctx->cursor.key_column;
  ix->fold = g_ctx->ignore_case != 0;
  for (size_t line = FirstRecord(t); line != kNoPos && line < t.size(); line = NextRecordLine(t, line)) {
    size_t f = KeyField(t, line);
    if (f == kNoPos) continue;
    size_t e = ArgEnd(t, f, t.size());
    ix->lines.emplace(IndexKey(t.substr(f, e - f), ix->fold), line);
  }
  r->key_index = std::move(ix);
}

// The first record line whose key equals the key, from the first record:
// by the index when there is one, else by a search, after which a text that
// is searched a second time gets its index.
size_t FindKeyedRecord(FileObject* r, Span key) {
  Span t = r->text;
  if (const KeyIndex* ix = CurrentIndex(r)) {
    auto hit = ix->lines.find(IndexKey(key, ix->fold));
    return hit == ix->lines.end() ? kNoPos : hit->second;
  }
  size_t line = FindRecordByKey(t, key, FirstRecord(t));
  if (t.size() >= kIndexedTextSize && ++r->key_searches >= 2) BuildKeyIndex(r);
  return line;
}

}  // namespace

size_t LocateRecord(FileObject* r, Span key) {
  CursorState& cur = g_ctx->cursor;
  cur.located_end = kNoPos;
  if (!r->has_text || IsNone(key)) return kNoPos;
  Span t = r->text;
  if (r->record_is_number && IsNumber(key)) {
    size_t line = FindRecordByNumber(t, SpanToInt(key));
    if (line != kNoPos) cur.located_end = ArgEnd(t, line, t.size());
    return line;
  }
  // The cache holds a record's first field, so it answers only for keys
  // compared against the first field.
  bool first_field_keys = cur.key_column == 0 || cur.key_column == 1;
  if (first_field_keys && r->last_hit_start != kNoPos && r->last_hit_end <= t.size() &&
      KeyEquals(t.substr(r->last_hit_start, r->last_hit_end - r->last_hit_start), key)) {
    cur.located_end = r->last_hit_end;
    return r->last_hit_start;
  }
  size_t line = FindKeyedRecord(r, key);
  if (line == kNoPos) return kNoPos;
  size_t end = ArgEnd(t, line, t.size());
  if (first_field_keys) {
    r->last_hit_start = line;
    r->last_hit_end = end;
  }
  cur.located_end = end;
  return line;
}

size_t RecordField(FileObject* r, Span key, int n) {
  CursorState& cur = g_ctx->cursor;
  LoadForRead(r);
  if (IsNone(key) || !r->has_text) {
    cur.located_end = kNoPos;
    return kNoPos;
  }
  size_t line = LocateRecord(r, key);
  size_t f = line == kNoPos ? kNoPos : NthField(r->text, line, n);
  cur.located_end = f == kNoPos ? kNoPos : ArgEnd(r->text, f, r->text.size());
  return f;
}

// --- Writing fields and records ---

void WriteTableField(FileObject* r, Span key, Span value, int field) {
  CursorState& cur = g_ctx->cursor;
  if (IsNone(value)) value = Span("", 0);
  std::string value_keep, key_keep;
  value = Aside(r, value, &value_keep);
  key = Aside(r, key, &key_keep);

  if (IsNone(key)) {
    LoadForRead(r);
    FileObjectSplice(r, 0, r->has_text ? r->text.size() : 0, value);
    r->fields_header.reset();
    return;
  }
  if (cur.sorted_insert && field <= 0) {
    cur.sorted_insert = 0;
    LoadForRead(r);
    std::string record = CleanRecordValue(value);
    Span t = r->Text();
    size_t first = IsNone(t) ? kNoPos : FirstRecord(t);
    if (first == kNoPos && !IsNone(t)) first = t.size();
    size_t pos = IsNone(t) ? kNoPos : FindInsertPosition(t, key, first);
    if (pos != kNoPos) {
      FileObjectInsertNewline(r, pos);
      FileObjectSplice(r, pos, pos, record);
    } else {
      FileObjectEndLine(r);
      FileObjectSplice(r, r->has_text ? r->text.size() : 0, r->has_text ? r->text.size() : 0, record);
    }
    r->last_hit_start = r->last_hit_end = kNoPos;
    return;
  }
  cur.sorted_insert = 0;
  int n = field > 0 ? field : 1;
  size_t f = RecordField(r, key, n);
  if (f == kNoPos) {
    // The record or the field is missing: find or append the record, then
    // pad it with filler fields up to field n. The line is known from here
    // on, so a key stored in quoted form is not looked up again.
    size_t line = n > 1 ? RecordField(r, key, 1) : kNoPos;
    if (line == kNoPos) {
      std::string stored = QuotedKey(key);
      FileObjectEndLine(r);
      line = r->has_text ? r->text.size() : 0;
      FileObjectSplice(r, line, line, stored);
    }
    for (int round = 0; round < n; ++round) {
      f = NthField(r->text, line, n);
      if (f != kNoPos) break;
      int missing = n - CountFields(r->text, line);
      if (missing < 1) missing = 1;
      std::string pad;
      for (int i = 0; i < missing; ++i) pad += cur.missing_field_pad;
      size_t at = RecordLineEnd(r->text, line);
      FileObjectSplice(r, at, at, pad);
    }
    if (f == kNoPos) return;
    cur.located_end = ArgEnd(r->text, f, r->text.size());
  }
  if (field > 0) {
    std::string stored;
    if (value.empty()) {
      stored = "[]";
    } else {
      char q = NeedQuoteChar(value, 't');
      stored = q ? QuoteValue(value, q) : std::string(value);
    }
    FileObjectSplice(r, f, cur.located_end, stored);
    return;
  }
  // Field 0: the whole record, continuation lines included.
  std::string record = CleanRecordValue(value);
  Span t = r->text;
  size_t next = RecordEnd(t, f);
  size_t to;
  if (record.empty()) {
    to = next;
  } else {
    to = next;
    if (to > f && t[to - 1] == '\n') --to;
    if (to > f && t[to - 1] == '\r') --to;
  }
  FileObjectSplice(r, f, to, record);
  r->last_hit_start = r->last_hit_end = kNoPos;
}

// --- Field-name header ---

Span ParseFieldsHeader(FileObject* r) {
  if (!r->has_text) FileObjectMakeWritable(r);
  if (!r->has_text) return kNone;
  Span t = r->text;
  size_t p = 0;
  while (p < t.size() && IsBlank(t[p])) ++p;
  if (p >= t.size() || t[p] != ';') return kNone;
  size_t end = RecordEnd(t, p);
  size_t q;
  if (end - p >= 7 && StartsWithNoCase(t.substr(p, 7), ";fields")) {
    q = Off(t, NextField(At(t, p), At(t, end), '\n'));
  } else {
    q = p + 1;
  }
  if (q == kNoPos) return kNone;
  while (q < end && IsBlank(t[q])) ++q;  // the names may begin on a continuation line
  if (q >= end) return kNone;
  r->fields_header = std::string(t.substr(q, end - q));
  return *r->fields_header;
}

Span EnsureFieldsHeader(FileObject* r) {
  if (r->fields_header) return *r->fields_header;
  if (r->name.empty()) return kNone;
  return ParseFieldsHeader(r);
}

// --- Small helpers ---

const char* TrimBackBlanks(const char* begin, const char* pos) {
  while (pos > begin && IsBlank(pos[-1])) --pos;
  return pos;
}

namespace {
// Next separator at or after p outside strings and groups, or the end.
size_t NextSeparator(Span s, size_t p, char sep) {
  while (p < s.size()) {
    char c = s[p];
    if (c == sep) return p;
    if (IsOpenerOrQuote(c)) {
      size_t e = GroupEnd(s, p);
      p = e == kNoPos ? s.size() : e;
      continue;
    }
    ++p;
  }
  return s.size();
}
}  // namespace

std::optional<std::string> GetPart(Span text, char sep, int n, Span fallback) {
  auto fall = [&]() -> std::optional<std::string> {
    if (IsNone(fallback)) return std::nullopt;
    return std::string(fallback);
  };
  if (n < 1 || IsNone(text) || text.empty()) return fall();
  size_t p = 0;
  for (int i = 1; i < n; ++i) {
    p = NextSeparator(text, p, sep);
    if (p >= text.size()) return fall();
    ++p;
    while (p < text.size() && IsBlank(text[p])) ++p;
  }
  while (p < text.size() && IsBlank(text[p])) ++p;
  if (p >= text.size()) return fall();
  size_t e = g_ctx->full_tail ? text.size() : NextSeparator(text, p, sep);
  Span part = TrimSpan(text.substr(p, e - p));
  if (part.size() > 1 && IsOpenerOrQuote(part[0]) && part.back() == CloserOf(part[0]) &&
      GroupEnd(part, 0) == part.size())
    part = TrimSpan(part.substr(1, part.size() - 2));
  if (part.empty()) return fall();
  return std::string(part);
}
