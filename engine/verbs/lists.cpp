// List verbs: loops over the characters, words, lines and name=value pairs
// of a text, sorting, stepping through and reshaping blank-separated lists.
// List data is data: a token of a list is stored or written as text and
// never run, whatever brackets it has.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/evaluate.h"
#include "engine/loops.h"
#include "engine/verbs/families.h"
#include "runtime/cgi_input.h"
#include "runtime/context.h"
#include "runtime/scanner.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

// The bit of the request flags that is set during the last pass of "eachword".
constexpr uint32_t kLastWordBit = uint32_t{1} << 20;

// Runs a loop body by the verb suffix: ':' through the bracket form, any
// other as a statement.
void RunBody(Span body, bool markup) {
  if (IsNone(body) || body.empty()) return;
  if (markup)
    EvalBracketed(body);
  else
    RunStatement(body);
}

// The common frame of "eachchar", "eachword" and "eachline": the loop
// variables are saved before the loop (the text as a copy, the number as its
// integer) and put back after it; each pass starts with no pending break and
// the loop stops on a pending return or loop break.
class ListLoop {
 public:
  ListLoop(const char* text_var, const char* number_var, Span body, bool markup)
      : text_var_(text_var), number_var_(number_var), body_(body), markup_(markup) {
    if (const Variable* v = FindVar(text_var_); v && v->HasValue()) saved_text_ = std::string(v->Value());
    if (const Variable* v = FindVar(number_var_); v && v->HasValue()) saved_number_ = AtoiSpan(v->Value());
  }

  // One pass with the text variable set by `set_text`; false when the loop
  // must stop.
  template <typename SetText>
  bool Pass(int number, SetText set_text) {
    RequestContext& c = *g_ctx;
    c.break_count = 0;
    set_text(text_var_);
    SetVar(number_var_, IntToText(number));
    RunBody(body_, markup_);
    return c.return_count == 0 && c.break_count <= 0;
  }

  bool Pass(int number, Span text) {
    return Pass(number, [&](const char* name) { SetVar(name, text); });
  }

  void End() {
    EndLoopCounters();
    SetVar(number_var_, IntToText(saved_number_));
    SetVar(text_var_, saved_text_ ? Span(*saved_text_) : kNone);
  }

 private:
  const char* text_var_;
  const char* number_var_;
  Span body_;
  bool markup_;
  std::optional<std::string> saved_text_;
  int saved_number_ = 0;
};

// The end of one list entry at p: its token and one token written directly
// against it, as the token walk reads them.
const char* EntryEnd(const char* p, const char* end) {
  const char* r = SkipToken(p, end);
  if (r < end && !IsBlank(*r)) r = SkipToken(r, end);
  return r > p ? r : p + 1;
}

// The entries of a blank-separated list, in order.
std::vector<Span> ListEntries(Span list) {
  std::vector<Span> entries;
  const char* end = SpanEnd(list);
  for (const char* p = SkipBlanks(list.data(), end); p;) {
    const char* e = EntryEnd(p, end);
    entries.push_back(SpanOf(p, e));
    if (e >= end) break;
    p = SkipBlanks(e, end);
  }
  return entries;
}

// A list entry written as data: a "..." or [..] token by its inner text,
// any other token (a {..} group included) as it stands.
void EmitEntry(Span entry) {
  const char* s = entry.data();
  const char* e = SpanEnd(entry);
  if (e - s >= 2 && ((*s == '"' && e[-1] == '"') || (*s == '[' && e[-1] == ']')) && SkipToken(s, e) == e) {
    ++s;
    --e;
  }
  EmitSpan(SpanOf(s, e));
}

}  // namespace

// --- Loops ---

void VerbEachchar(const VerbCall& call) {
  std::optional<std::string> text;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &text);
  if (!text) return;
  const Span body = RestFrom(after, call.end);
  if (IsNone(body) || body.empty()) return;
  ListLoop loop("char", "charno", body, SuffixOf(call) == ':');
  for (size_t i = 0; i < text->size(); ++i)
    if (!loop.Pass(static_cast<int>(std::min<size_t>(i + 1, INT32_MAX)), Span(*text).substr(i, 1))) break;
  loop.End();
}

void VerbEachword(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t raw = c.raw_mode;
  c.raw_mode = 0;
  c.evaluate = 0;
  std::optional<std::string> text;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &text);
  const Span body = RestFrom(after, call.end);
  if (text && !IsNone(body) && !body.empty()) {
    const uint32_t last_bit = c.request_flags & kLastWordBit;
    ListLoop loop("word", "wordno", body, SuffixOf(call) == ':');
    const char* end = SpanEnd(*text);
    int number = 0;
    for (const char* p = SkipBlanks(text->data(), end); p;) {
      const char* e = ArgumentEnd(p, end);
      if (e <= p) e = p + 1;
      const char* next = SkipBlanks(e, end);
      if (next)
        c.request_flags &= ~kLastWordBit;
      else
        c.request_flags |= kLastWordBit;
      if (number < INT32_MAX) ++number;
      bool go_on = loop.Pass(number, [&](const char* name) {
        if (raw) {
          SetVar(name, SpanOf(p, e));
          return;
        }
        const char* s = p;
        const char* t = e;
        StripEnclosing(&s, &t);
        // A form value's encodings are read as they would be from a form.
        SetVarFromInput(name, SpanOf(s, t));
      });
      if (!go_on) break;
      p = next;
    }
    c.request_flags = (c.request_flags & ~kLastWordBit) | last_bit;
    loop.End();
  }
  c.raw_mode = 0;
  c.evaluate = 0;
}

// Lines split at LF, without trailing bytes below ' '. "reverse" and
// "skipfirst" are used up by every call, also one that runs nothing.
void VerbEachline(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const bool reverse = c.reverse_lines != 0;
  const bool skip_first = c.skip_first_line != 0;
  c.reverse_lines = c.skip_first_line = 0;
  std::optional<std::string> text;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &text);
  if (!text) return;
  const Span body = RestFrom(after, call.end);
  // The lines of the text in forward order; its end always closes one more.
  std::vector<Span> lines;
  const char* p = text->data();
  const char* end = SpanEnd(*text);
  for (;;) {
    const char* lf = FindChar(p, end, '\n');
    const char* e = lf ? lf : end;
    const char* t = e;
    while (t > p && Byte(t[-1]) < ' ') --t;
    lines.push_back(SpanOf(p, t));
    if (!lf) break;
    p = lf + 1;
  }
  ListLoop loop("line", "lineno", body, SuffixOf(call) == ':');
  const size_t n = lines.size();
  int number = 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = reverse ? n - 1 - k : k;
    if (number < INT32_MAX) ++number;
    if (skip_first && i == 0) continue;  // counted, not run
    if (!loop.Pass(number, lines[i])) break;
  }
  loop.End();
  c.reverse_lines = c.skip_first_line = 0;
}

// A loop like the others: "cx" leaves it, "continue" ends the pass, and
// the body runs by the verb suffix with the raw mode the verb found.
void VerbEachpair(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t raw = c.raw_mode;
  c.raw_mode = 0;
  std::optional<std::string> query;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &query);
  if (query) {
    const Span body = RestFrom(after, call.end);
    const bool markup = SuffixOf(call) == ':';
    c.raw_mode = raw;
    if (IsNone(body) || body.empty())
      EachPair(*query, nullptr);
    else
      EachPair(*query, [&] { RunBody(body, markup); });
    EndLoopCounters();
  }
  c.raw_mode = 0;
}

void VerbReverse(const VerbCall&) { g_ctx->reverse_lines = 1; }

void VerbSkipfirst(const VerbCall&) { g_ctx->skip_first_line = 1; }

// --- Reshaping ---

void VerbFlatten(const VerbCall& call) {
  std::optional<std::string> text;
  ArgBySuffix(call.start, call.end, call.suffix, &text);
  if (text) Flatten(*text);
}

// The entries sorted by their first tokens (unsigned bytes, folded to lower
// case after "nocase"), each written as one quoted term and a blank.
void VerbQsort(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  std::optional<std::string> list;
  ArgBySuffix(call.start, call.end, call.suffix, &list);
  if (!list) return;
  const uint8_t ignore_case = c.ignore_case;
  const uint8_t nocase = c.nocase;
  c.ignore_case = nocase;
  std::vector<Span> entries = ListEntries(*list);
  const char* list_end = SpanEnd(*list);
  // Each comparison sees the entry up to the list's end; only its first
  // token counts.
  std::sort(entries.begin(), entries.end(), [list_end](Span a, Span b) {
    return CompareWordsForSort(SpanOf(a.data(), list_end), SpanOf(b.data(), list_end)) < 0;
  });
  for (Span entry : entries) {
    OutputValueQuoted(entry);
    EmitChar(' ');
  }
  if (nocase) {
    c.ignore_case = ignore_case;
    c.nocase = 0;
  } else {
    c.ignore_case = 0;
  }
}

// The entry after (or before) ITEM, wrapping around the list's ends.
void StepList(const VerbCall& call, bool forward) {
  RequestContext& c = *g_ctx;
  std::optional<std::string> item, list;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &item);
  if (item) ArgBySuffix(after, call.end, call.suffix, &list);
  if (item && list) {
    std::vector<Span> entries = ListEntries(*list);
    const size_t n = entries.size();
    for (size_t i = 0; i < n; ++i) {
      if (!ValueEquals(*item, entries[i])) continue;
      EmitEntry(entries[forward ? (i + 1) % n : (i + n - 1) % n]);
      break;
    }
  }
  c.ignore_case = 0;
}

void VerbListnext(const VerbCall& call) { StepList(call, true); }

void VerbListprior(const VerbCall& call) { StepList(call, false); }

// LIST cut at every byte equal to SEP's first byte, each part trimmed and
// written as one quoted term; "lcnt" counts the parts.
void VerbVertlist(const VerbCall& call) {
  std::optional<std::string> sep, list;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &sep);
  if (!sep) return;
  ArgBySuffix(after, call.end, call.suffix, &list);
  if (!list) return;
  int parts = 0;
  if (!TrimSpan(*list).empty()) {
    const Span text = *list;
    size_t from = 0;
    for (;;) {
      const size_t cut = sep->empty() ? Span::npos : text.find((*sep)[0], from);
      if (parts > 0) EmitChar(' ');
      OutputValueQuoted(TrimSpan(text.substr(from, cut == Span::npos ? Span::npos : cut - from)));
      ++parts;
      if (cut == Span::npos || cut + 1 >= text.size()) break;
      from = cut + 1;
    }
  }
  SetVar("lcnt", IntToText(parts));
}
