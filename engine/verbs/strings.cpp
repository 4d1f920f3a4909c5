// String verbs: cutting, searching, casing, quoting and measuring text, and
// the tests on a text that set the condition flag. Every argument they fetch
// is data: results are written as plain bytes, integers are read by their
// leading digits, and case folding is ASCII only.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/verbs/families.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

using Arg = std::optional<std::string>;

// The last argument of a verb as L takes it (an empty value counts),
// fetched after `pos`; LastNonEmpty is the L+ form.
Arg Last(const VerbCall& call, const char* pos = nullptr) {
  Arg v;
  ArgBySuffix(pos ? pos : call.start, call.end, call.suffix, &v);
  return v;
}

// A text made from the value byte by byte.
template <typename F>
void EmitMapped(const std::string& v, F map) {
  std::string out(v);
  for (char& ch : out) ch = map(ch);
  EmitSpan(out);
}

}  // namespace

void VerbNocase(const VerbCall&) { g_ctx->nocase = 1; }

// --- Measuring ---

void VerbLen(const VerbCall& call) {
  Arg v = Last(call);
  if (v) EmitSpan(std::to_string(v->size()));
}

void VerbLinecnt(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  size_t lines = 1;
  for (char ch : *v) lines += ch == '\n';
  if (v->back() == '\n') --lines;
  EmitSpan(std::to_string(lines));
}

void VerbLinesz(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  // The longest line that ends in LF (a CR before the LF counts); when that
  // is 0, the text after the last LF.
  size_t longest = 0, start = 0;
  for (size_t i = 0; i < v->size(); ++i) {
    if ((*v)[i] != '\n') continue;
    if (i - start > longest) longest = i - start;
    start = i + 1;
  }
  if (longest == 0) longest = v->size() - start;
  EmitSpan(std::to_string(longest));
}

// --- Casing ---

void VerbLower(const VerbCall& call) {
  if (Arg v = LastNonEmpty(call)) EmitMapped(*v, AsciiLower);
}

void VerbUpper(const VerbCall& call) {
  if (Arg v = LastNonEmpty(call)) EmitMapped(*v, AsciiUpper);
}

void VerbParacase(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  std::string out(*v);
  size_t i = 0;
  while (i < out.size() && IsBlank(out[i])) ++i;
  if (i < out.size()) out[i] = AsciiUpper(out[i]);
  for (++i; i < out.size(); ++i) out[i] = AsciiLower(out[i]);
  EmitSpan(out);
}

// --- Bytes and quoting ---

void VerbHex(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  std::string out(v->size() * 2, '0');
  for (size_t i = 0; i < v->size(); ++i) PutHexByte(&out[2 * i], Byte((*v)[i]));
  EmitSpan(out);
}

void VerbChar(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  // A number gives the byte of its leading integer's low 8 bits (a NUL byte
  // included); any other text its own first byte.
  const char byte = IsNumber(*v) ? static_cast<char>(AtoiSpan(*v) & 0xFF) : (*v)[0];
  EmitSpan(Span(&byte, 1));
}

void VerbClip(const VerbCall& call) {
  if (Arg v = LastNonEmpty(call)) EmitSpan(TrimSpan(*v));
}

void VerbSqueeze(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  v->resize(Squeeze(v->data(), v->size()));
  EmitSpan(*v);
}

void VerbUnencase(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  const char* s = v->data();
  const char* e = s + v->size();
  StripEnclosing(&s, &e);
  EmitSpan(SpanOf(s, e));
}

void VerbEncase(const VerbCall& call) {
  if (Arg v = Last(call)) OutputValueQuoted(*v);
}

void VerbRevslash(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  RevSlash(*v);
  EmitSpan(*v);
}

void VerbFwdslash(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  FwdSlash(*v);
  EmitSpan(*v);
}

void VerbTypename(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  EmitSpan(Span(*v).substr(0, v->find('(')));
}

void VerbTypequal(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  const size_t open = v->find('(');
  if (open != std::string::npos) EmitSpan(Span(*v).substr(open));
}

// --- Cutting ---

void VerbWraptext(const VerbCall& call) {
  Arg width, text;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &width);
  if (!width) return;
  text = LastNonEmpty(call, p);
  if (text) WrapText(*text, AtoiSpan(*width));
}

void VerbSubstr(const VerbCall& call) {
  Arg start, length, text;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &start);
  if (!start) return;
  p = NextArgBracketed(p, call.end, call.suffix, &length);
  if (!length) return;
  text = LastNonEmpty(call, p);
  if (!text) return;
  // In 64 bits, so that no start or length can overflow.
  const int64_t size = static_cast<int64_t>(text->size());
  const int64_t s = AtoiSpan(*start);
  int64_t n = AtoiSpan(*length);
  int64_t pos = s > 0 ? s - 1 : size + s;  // 0 or below counts from the end
  if (pos < 0) {
    n += pos;  // the part before the text is used up
    pos = 0;
  }
  if (n < 0 && pos > 0) {  // a negative length runs backwards
    pos += n;
    n = -n;
    if (pos < 0) {
      n += pos;
      pos = 0;
    }
  }
  if (pos >= size || n <= 0) return;
  EmitSpan(Span(*text).substr(static_cast<size_t>(pos), static_cast<size_t>(n < size - pos ? n : size - pos)));
}

void VerbSlot(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t full_tail = c.full_tail;
  c.full_tail = 0;
  Arg number, separator, text;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &number);
  if (number) p = NextArgBracketed(p, call.end, call.suffix, &separator);
  if (number && separator) text = LastNonEmpty(call, p);
  if (text) {
    const int n = AtoiSpan(*number);
    std::optional<std::string> part;
    if (separator->empty() || (*separator)[0] == '\0') {
      // No separator byte (or a NUL): no boundary at all, so part 1 is the
      // whole text; a NUL byte inside the text is no boundary either.
      c.full_tail = 1;
      if (n == 1) part = GetPart(*text, '\0', 1, kNone);
    } else {
      c.full_tail = full_tail;
      part = GetPart(*text, (*separator)[0], n, kNone);
    }
    if (part) EmitSpan(*part);
  }
  c.full_tail = 0;
}

namespace {

// objectof and obareaof: the word after the entry KEY of LIST, or the rest
// of LIST from that word.
void ObjectOf(const VerbCall& call, bool whole_rest) {
  RequestContext& c = *g_ctx;
  const bool had_nocase = c.nocase != 0;
  const uint8_t saved = c.ignore_case;
  Arg key, list;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &key);
  if (key) list = LastNonEmpty(call, p);
  if (list) {
    c.ignore_case = c.nocase;
    const char* entry_end = nullptr;
    const char* end = list->data() + list->size();
    if (FindWordInList(*key, *list, &entry_end)) {
      if (const char* next = NextToken(entry_end, end))
        EmitSpan(SpanOf(next, whole_rest ? end : ArgumentEnd(next, end)));
    }
  }
  if (c.nocase) {
    c.ignore_case = had_nocase ? saved : 0;
    c.nocase = 0;
  } else {
    c.ignore_case = 0;
  }
}

}  // namespace

void VerbObjectof(const VerbCall& call) { ObjectOf(call, false); }
void VerbObareaof(const VerbCall& call) { ObjectOf(call, true); }

// --- Tests ---

void VerbIfyes(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  g_ctx->condition = v && IfYes(*v);
}

void VerbIstext(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  uint8_t text = 1;
  if (v) {
    for (char ch : *v) {
      const unsigned char b = Byte(ch);
      if ((b < 32 && b != 0 && b != '\t' && b != '\n' && b != '\r') || (b >= 127 && b <= 157)) {
        text = 0;
        break;
      }
    }
  }
  g_ctx->condition = text;
}

void VerbIfquoteable(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  uint8_t ok = 1;
  if (v) {
    for (char ch : *v) {
      if (ch == '"' || (Byte(ch) < 32 && ch != '\t')) {
        ok = 0;
        break;
      }
    }
  }
  g_ctx->condition = ok;
}

void VerbFuzzy(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg word, text;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &word);
  c.condition = 0;
  if (!word) return;
  text = LastNonEmpty(call, p);
  c.condition = 0;
  if (!text) return;
  const char* end = text->data() + text->size();
  for (const char* t = SkipBlanks(text->data(), end); t; t = SkipBlanks(SkipToken(t, end), end)) {
    const char* e = SkipToken(t, end);
    if (Fuzzy(SpanOf(t, e), *word)) {
      c.condition = 1;
      return;
    }
  }
}

namespace {

// seekword and seekstr: the search with the one-shot nocase and printout.
void Seek(const VerbCall& call, bool word) {
  RequestContext& c = *g_ctx;
  const uint8_t saved = c.ignore_case;
  const uint8_t fold = c.nocase;
  if (word) c.nocase = 0;
  Arg needle, text;
  const char* p = NextArgBracketedNonEmpty(call.start, call.end, call.suffix, &needle);
  if (needle) text = LastNonEmpty(call, p);
  c.condition = 0;
  if (needle && text) {
    c.ignore_case = fold;
    const char* at = word ? FindWordInList(*needle, *text) : FindText(*needle, *text);
    c.condition = at != nullptr;
    if (at && c.printout) EmitSpan(SpanOf(at, text->data() + text->size()));
  }
  c.printout = 0;
  c.nocase = 0;
  c.ignore_case = saved;
}

// seekor and seekand: bytes of TEXT looked up in the byte set SET. The set
// ends at its first NUL, and a NUL byte of TEXT always counts as found.
void SeekBytes(const VerbCall& call, bool every) {
  RequestContext& c = *g_ctx;
  Arg text, set;
  const char* p = NextArgBracketedNonEmpty(call.start, call.end, call.suffix, &text);
  if (text) set = LastNonEmpty(call, p);
  c.condition = 0;
  if (text && set) {
    const bool fold = c.nocase != 0;
    bool in_set[256] = {};
    in_set[0] = true;
    for (char ch : *set) {
      if (ch == '\0') break;
      in_set[Byte(fold ? AsciiUpper(ch) : ch)] = true;
    }
    bool result = every;
    for (char ch : *text) {
      const bool found = in_set[Byte(fold ? AsciiUpper(ch) : ch)];
      if (found != every) {
        result = found;
        break;
      }
    }
    c.condition = result;
  }
  if (c.nocase) c.nocase = 0;
}

}  // namespace

void VerbSeekword(const VerbCall& call) { Seek(call, true); }
void VerbSeekstr(const VerbCall& call) { Seek(call, false); }
void VerbSeekor(const VerbCall& call) { SeekBytes(call, false); }
void VerbSeekand(const VerbCall& call) { SeekBytes(call, true); }
