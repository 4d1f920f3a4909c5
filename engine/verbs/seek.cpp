// The seek and text-cursor verbs: they search and edit a table's text as
// marked-up text. A table keeps a seek area (and a stack of saved ones) as
// offsets into its text; the request keeps one text cursor, a table and an
// offset, which every edit of that table leaves at its offset.
#include "engine/verbs/families.h"

#include <optional>
#include <string>

#include "engine/elements.h"
#include "engine/statement.h"
#include "engine/verb.h"
#include "runtime/cells.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/file_objects.h"
#include "runtime/scanner.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

using Arg = std::optional<std::string>;

bool Has(const std::string& options, char c) { return options.find(c) != std::string::npos; }

const char* At(const FileObject* t, size_t offset) { return t->text.data() + offset; }
const char* End(const FileObject* t) { return t->text.data() + t->text.size(); }
size_t OffsetOf(const FileObject* t, const char* p) { return static_cast<size_t>(p - t->text.data()); }
Span Piece(const FileObject* t, size_t from, size_t to) { return Span(t->text).substr(from, to - from); }

// A TABLE argument: opened (created when absent), loaded and made writable;
// none when it has no text.
FileObject* SeekTable(const char* pos, const char* taken_end, const Arg& name) {
  if (!name) return nullptr;
  FileObject* t = OpenTableByName(*name, true, AsWritten(pos, taken_end, name));
  if (t && !t->has_text) FileObjectMakeWritable(t);
  return t && t->has_text ? t : nullptr;
}

// The table of a verb whose only argument is TABLE.
FileObject* OnlyTable(const VerbCall& call) {
  Arg name;
  const char* taken = NextArgBracketed(call.start, call.end, call.suffix, &name);
  return SeekTable(call.start, taken, name);
}

void SetPiece(Span variable, const FileObject* t, size_t from, size_t to) {
  SetVar(variable, Piece(t, from, to));
}

// The first match of the needle from `from` as an offset, or kNoPos.
size_t Search(FileObject* t, Span needle, size_t from, const std::string& options) {
  const char* hit = SearchText(needle, Span(t->text).substr(from), options);
  return hit ? OffsetOf(t, hit) : kNoPos;
}

// Where a search starts: after the previous find ('+'), at it ('.'), else
// at the text's start.
size_t SearchStart(FileObject* t, const std::string& options) {
  const size_t n = t->text.size();
  if (t->seek_start == kNoPos) return 0;
  const size_t start = std::min(t->seek_start, n);
  if (Has(options, '+')) {
    size_t from;
    if (Has(options, 'l')) {
      // One tag or one byte only.
      if (start < n && t->text[start] == '<') from = OffsetOf(t, TagEnd(At(t, start), End(t)));
      else from = std::min(start + 1, n);
    } else if (t->seek_end != kNoPos && t->seek_end <= n && t->seek_end >= start) {
      from = t->seek_end;
    } else {
      from = OffsetOf(t, SkipToken(At(t, start), End(t)));
    }
    if (n - from >= 2 && t->text[from] == '<' && t->text[from + 1] == '/')
      from = OffsetOf(t, TagEnd(At(t, from), End(t)));
    return from;
  }
  if (Has(options, '.')) return start;
  return 0;
}

// A tag search found a tag at p: the area and the variables of a tag.
void FoundTag(FileObject* t, size_t p, size_t compared, const std::string& needle, const std::string& options) {
  const size_t q = OffsetOf(t, TagEnd(At(t, p), End(t)));
  size_t r = q > 0 ? q - 1 : q;
  if (r > p && t->text[r - 1] == '/') --r;
  SetPiece("seek-tag", t, p, q);
  SetPiece("seek-body", t, std::min(p + 1, r), r);
  const bool self_closed = r < t->text.size() && t->text[r] == '/';
  const bool needle_closed = needle.size() >= 2 && needle.compare(needle.size() - 2, 2, "/>") == 0;
  if (Has(options, '/') && compared > 0 && !needle_closed && q - p > 2 && !self_closed) {
    // The whole element, up to its matching close tag.
    Span name = TagName(At(t, p), End(t));
    const char* close_start = nullptr;
    const char* after = FindCloseTag(name, At(t, q), End(t), &close_start);
    const size_t element_end = OffsetOf(t, after);
    const bool closed = close_start && close_start < End(t);
    const size_t k = closed ? OffsetOf(t, close_start) : kNoPos;
    t->seek_end = element_end;
    SetPiece("seek-area", t, q, closed ? k : element_end);
    if (closed) SetPiece("seek-term", t, k, element_end);
    else UnsetVar("seek-term");
    if (Has(options, 'a')) {
      t->seek_start = q;
      if (closed) t->seek_end = k;
    }
    return;
  }
  t->seek_end = q;
  UnsetVar("seek-area");
  UnsetVar("seek-term");
}

// An attribute search found its name at p.
void FoundAttribute(FileObject* t, size_t p, size_t compared, const std::string& needle, const std::string& options) {
  const size_t n = t->text.size();
  const size_t v = std::min(p + compared, n);
  size_t limit = t->text.find('>', v);
  if (limit == std::string::npos) limit = n;
  // A name that stands alone is a bare attribute: its area ends with it.
  const bool bare = (needle.empty() || needle.back() != '=') &&
                    (v == n || IsBlank(t->text[v]) || t->text[v] == '>' || t->text[v] == '/');
  t->seek_end = bare ? v : OffsetOf(t, SkipToken(At(t, v), At(t, limit)));
  SetPiece("seek-name", t, p, v);
  if (Has(options, 'a')) t->seek_start = v;
  const char* value = At(t, v);
  const char* value_end = At(t, t->seek_end);
  if (value < value_end && IsBlank(*value)) value = SkipBlanksOrEnd(value, value_end);
  StripEnclosing(&value, &value_end);
  SetVar("seek-value", value < value_end ? Span(value, static_cast<size_t>(value_end - value)) : Span("y"));
}

void NotFound(FileObject* t, size_t old_start, size_t old_end, const std::string& options) {
  t->seek_start = old_start;
  t->seek_end = old_end;
  g_ctx->condition = 0;
  if (Has(options, 't')) {
    UnsetVar("seek-tag");
    UnsetVar("seek-body");
    if (Has(options, 'w')) {
      SetVar("seek-area", t->text);
      t->seek_start = 0;
      t->seek_end = t->text.size();
    } else {
      UnsetVar("seek-area");
    }
    UnsetVar("seek-term");
  } else if (Has(options, 'v')) {
    UnsetVar("seek-name");
    UnsetVar("seek-value");
  } else {
    UnsetVar("seek-text");
  }
}

void Seek(FileObject* t, const std::string& needle, const std::string& options) {
  RequestContext& c = *g_ctx;
  const size_t old_start = t->seek_start, old_end = t->seek_end;
  size_t from = SearchStart(t, options);
  if (Has(options, 't') || Has(options, 'v') || Has(options, 'i')) c.nocase = 1;
  c.ignore_case = c.nocase ? 1 : 0;
  const bool tag = Has(options, 't');
  size_t compared = needle.size();
  if (tag) {
    // '<b>' and '<b/>' both compare '<b'.
    compared = compared > 0 ? compared - 1 : 0;
    if (compared > 0 && needle[compared - 1] == '/') --compared;
  }
  if (compared == 0) {
    NotFound(t, old_start, old_end, options);
    return;
  }
  const Span wanted = Span(needle).substr(0, compared);
  size_t p;
  for (;;) {
    p = Search(t, wanted, from, options);
    if (p == kNoPos || !tag || compared <= 1) break;
    // A longer tag name ('<br>' for '<b>') is no match: search on after it.
    const size_t next = p + compared;
    if (next >= t->text.size()) break;
    const char b = t->text[next];
    if (IsBlank(b) || b == '/' || b == '>') break;
    from = p + 1;
  }
  if (p == kNoPos) {
    NotFound(t, old_start, old_end, options);
    return;
  }
  t->seek_start = p;
  c.condition = 1;
  if (tag) {
    FoundTag(t, p, compared, needle, options);
  } else if (Has(options, 'v')) {
    FoundAttribute(t, p, compared, needle, options);
  } else {
    t->seek_end = p + compared;
    SetPiece("seek-text", t, p, p + compared);
  }
}

// --- The text cursor ---

TextCursor& Cursor() { return g_ctx->cursor.text_cursor; }

// The cursor's table and offset (clamped to the text's end), or false when
// there is no cursor.
bool CursorAt(FileObject** table, size_t* pos) {
  TextCursor& tc = Cursor();
  if (!tc.table || tc.pos == kNoPos || !tc.table->has_text) return false;
  *table = tc.table;
  *pos = std::min(tc.pos, tc.table->text.size());
  return true;
}

// The argument text after a prefix verb's name.
const char* AfterName(const VerbCall& call, size_t name_length) {
  const char* p = call.start + name_length;
  return p < call.end ? SkipBlanks(p, call.end) : nullptr;
}

struct TolerantScan {
  uint8_t saved = g_ctx->tolerant_scan;
  TolerantScan() { g_ctx->tolerant_scan = 1; }
  ~TolerantScan() {
    if (g_ctx) g_ctx->tolerant_scan = saved;
  }
};

}  // namespace

void VerbSeek(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t ignore_case = c.ignore_case;
  Arg table, needle, options;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &table);
  const char* q = table ? NextArgBracketed(p, call.end, call.suffix, &needle) : nullptr;
  if (needle) NextArgBracketed(q, call.end, call.suffix, &options);
  FileObject* t = options ? SeekTable(call.start, p, table) : nullptr;
  if (t)
    Seek(t, *needle, *options);
  else
    c.condition = 0;
  c.ignore_case = ignore_case;
  c.nocase = 0;
}

void VerbSeekput(const VerbCall& call) {
  Arg table, text;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &table);
  if (!table) return;
  ArgBySuffix(p, call.end, call.suffix, &text);
  if (!text) return;
  FileObject* t = SeekTable(call.start, p, table);
  if (!t || t->seek_start == kNoPos || t->seek_end == kNoPos) return;
  if (t->seek_start > t->seek_end || t->seek_end > t->text.size()) return;
  FileObjectSplice(t, t->seek_start, t->seek_end, *text);
  t->seek_end = t->seek_start + text->size();
}

void VerbSeekskip(const VerbCall& call) {
  FileObject* t = OnlyTable(call);
  if (!t || t->seek_start == kNoPos || t->seek_start >= t->text.size()) return;
  RequestContext& c = *g_ctx;
  const size_t start = t->seek_start;
  if (t->text[start] == '<') {
    t->seek_end = OffsetOf(t, TagEnd(At(t, start), End(t)));
    UnsetVar("seek-area");
    UnsetVar("seek-term");
    return;
  }
  const char* next = NextToken(At(t, start), End(t));
  if (!next) {
    UnsetVar("seek-text");
    c.condition = 0;
    return;
  }
  t->seek_start = OffsetOf(t, next);
  t->seek_end = OffsetOf(t, SkipToken(next, End(t)));
  SetPiece("seek-text", t, t->seek_start, t->seek_end);
  c.condition = 1;
}

void VerbSeekreset(const VerbCall& call) {
  if (FileObject* t = OnlyTable(call)) t->seek_start = t->seek_end = kNoPos;
}

void VerbSeekpush(const VerbCall& call) {
  if (FileObject* t = OnlyTable(call)) t->seek_stack.emplace_back(t->seek_start, t->seek_end);
}

void VerbSeekpop(const VerbCall& call) {
  FileObject* t = OnlyTable(call);
  if (!t || t->seek_stack.empty()) return;
  auto [start, end] = t->seek_stack.back();
  t->seek_stack.pop_back();
  t->seek_start = start;
  t->seek_end = end;
  // An area that no longer lies within the text is cleared.
  if (start != kNoPos && (start >= t->text.size() || (end != kNoPos && end > t->text.size())))
    t->seek_start = t->seek_end = kNoPos;
}

void VerbTseek(const VerbCall& call) {
  constexpr size_t kNameLength = 7;  // "tseek.."
  RequestContext& c = *g_ctx;
  const char* a = AfterName(call, kNameLength);
  Arg needle, table;
  const char* taken = nullptr;
  if (a) {
    const char* e = ArgumentEnd(a, call.end);
    needle = ScriptToString(SpanOf(a, e));
    taken = NextArgScript(e, call.end, &table);
    a = e;
  }
  if (needle && table) {
    FileObject* t = nullptr;
    size_t from = 0;
    FileObject* old_table = nullptr;
    size_t old_pos = 0;
    const bool had_cursor = CursorAt(&old_table, &old_pos);
    if (had_cursor && SpanEquals(*table, "here")) {
      t = old_table;
      from = old_pos;  // a match at the cursor itself is found again
    } else {
      t = FileObjectFind(*table);
      if (!t) t = OpenTableByName(*table, true, AsWritten(a, taken, table));
      if (t && !t->has_text) FileObjectMakeWritable(t);
    }
    if (!t || !t->has_text) {
      c.condition = 0;
    } else if (const char* hit = FindText(*needle, Span(t->text).substr(from))) {
      const size_t pos = OffsetOf(t, hit);
      // What was passed over is written only from an earlier place in the same text.
      if (c.printout && had_cursor && old_table == t && old_pos <= pos) EmitRaw(Piece(t, old_pos, pos));
      Cursor().table = t;
      Cursor().pos = pos;
      c.condition = 1;
    } else {
      c.condition = 0;
    }
  }
  c.printout = 0;
}

void VerbTnext(const VerbCall&) {
  TolerantScan tolerant;
  FileObject* t;
  size_t pos;
  const char* next = CursorAt(&t, &pos) ? NextToken(At(t, pos), End(t)) : nullptr;
  if (!next) {
    g_ctx->condition = 0;
    return;
  }
  Cursor().pos = OffsetOf(t, next);
  EmitSpan(SpanOf(next, SkipToken(next, End(t))));
  g_ctx->condition = 1;
}

void VerbTskip(const VerbCall&) {
  TolerantScan tolerant;
  FileObject* t;
  size_t pos = 0;
  const size_t after = CursorAt(&t, &pos) ? OffsetOf(t, SkipToken(At(t, pos), End(t))) : pos;
  const bool moved = after != pos;  // without a cursor, or at the text's end, nothing moves
  if (moved) Cursor().pos = after;
  g_ctx->condition = moved ? 1 : 0;
}

void VerbTgetw(const VerbCall&) {
  FileObject* t;
  size_t pos;
  if (!CursorAt(&t, &pos)) return;
  const char* start = SkipBlanksOrEnd(At(t, pos), End(t));
  EmitUnquoted(start, SkipToken(start, End(t)), true);
}

void VerbTgeta(const VerbCall&) {
  FileObject* t;
  size_t pos;
  if (!CursorAt(&t, &pos)) return;
  const char* start = At(t, pos);
  const char* end = StatementEndTrimmed(start, End(t));
  if (end - start >= 2 && *start == '"' && end[-1] == '"') {
    ++start;
    --end;
  }
  EmitSpan(SpanOf(start, end));
}

void VerbTputw(const VerbCall& call) {
  constexpr size_t kNameLength = 6;  // "tputw."
  FileObject* t;
  size_t pos;
  if (!CursorAt(&t, &pos)) return;
  Arg text = RestAfterName(call, kNameLength);
  if (!text) return;
  if (!CursorAt(&t, &pos)) return;  // the evaluation may have moved it
  const size_t token_end = OffsetOf(t, SkipToken(At(t, pos), End(t)));
  FileObjectSplice(t, pos, token_end, *text);
}

void VerbTputa(const VerbCall& call) {
  Arg text;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &text);
  FileObject* t;
  size_t pos;
  if (!text || !CursorAt(&t, &pos)) return;
  // One space stays before the statement.
  size_t from = pos;
  while (from > 0 && t->text[from - 1] == ' ') --from;
  if (from < pos && from > 0) ++from;
  const size_t to = OffsetOf(t, StatementEndTrimmed(At(t, pos), End(t)));
  FileObjectSplice(t, from, std::max(to, from), *text);
}
