// Element navigation: tag names, element ends and bodies, attributes, close
// tags found with nesting (ordinary elements and the language's own block
// tags), and the notes kept for close tags that are missing.
#include "engine/elements.h"

#include <algorithm>
#include <unordered_map>


#include "engine/patterns.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

bool SpanIsWordPrefix(Span span, Span word) {
  if (span.size() < word.size() || span.substr(0, word.size()) != word) return false;
  if (span.size() == word.size()) return true;
  char next = span[word.size()];
  return IsBlank(next) || (CharClass(next) & kClsVerbSuffix);
}

namespace {

// Whether the tag whose word ends at `after_word` (its '>' at t) names the
// block: a none name matches a tag with nothing but blanks after the word.
bool TagNamesBlock(const char* after_word, const char* t, Span name) {
  const char* s = after_word;
  while (s < t && IsBlank(*s)) ++s;
  if (IsNone(name) || name.empty()) return s == t;
  return SpanIsWordPrefix(Span(s, static_cast<size_t>(t - s)), name);
}

}  // namespace

const char* FindVellClose(Span name, const char* pos, const char* end, const char** close_start,
                          Span tag_word) {
  if (IsNone(tag_word)) tag_word = "vell";
  const size_t w = tag_word.size();
  int depth = 1;
  const char* p = pos;
  while (p && p < end) {
    if (*p != '<' || static_cast<size_t>(end - p) <= w + 2) {
      ++p;
      continue;
    }
    bool opening = EqualsNoCase(Span(p + 1, w), tag_word);
    bool closing = !opening && p[1] == '/' && EqualsNoCase(Span(p + 2, w), tag_word);
    if (!opening && !closing) {
      ++p;
      continue;
    }
    const char* after = TagEnd(p, end);
    if (after <= p) {  // unclosed tag under tolerant scanning
      ++p;
      continue;
    }
    const char* t = after - 1;
    const char* word_end = p + (opening ? 1 : 2) + w;
    if (word_end <= t && TagNamesBlock(word_end, t, name)) {
      if (opening) {
        ++depth;
      } else if (--depth == 0) {
        if (close_start) *close_start = p;
        return after;
      }
    }
    p = after;
  }
  if (close_start) *close_start = end;
  return end;
}

namespace {

// Elements that end at their start tag.
constexpr Span kEmptyElements[] = {
    "p",    "hr",     "b",    "i",        "em",     "u",    "br",   "img",  "image",    "q",
    "li",   "table",  "td",   "tr",       "th",     "input", "area", "base", "basefont", "div",
    "frame", "font",  "html", "isindex",  "link",   "meta", "wbr",  "center",
};

bool IsEmptyElement(Span name) {
  for (Span e : kEmptyElements)
    if (EqualsNoCase(name, e)) return true;
  return false;
}

const char* SkipBlanksFrom(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// Whether the bytes at p (with n bytes left to end) equal the word, case ignored.
bool AtNoCase(const char* p, const char* end, Span word) {
  return static_cast<size_t>(end - p) >= word.size() && EqualsNoCase(Span(p, word.size()), word);
}

}  // namespace

Span TagName(const char* p, const char* end) {
  const char* q = SkipBlanksFrom(p, end);
  if (q < end && *q == '<') ++q;
  const char* name = q;
  if (q < end && *q == '/') ++q;
  while (q < end && !IsBlank(*q) && *q != '/' && *q != '>') {
    if (*q == '(' || *q == '[' || *q == '{')
      q = MatchBracket(q, end);
    else
      ++q;
  }
  if (q == name) {
    g_ctx->interp.clause_start = p;
    g_ctx->interp.clause_end = end;
    ErrorExit(16);
  }
  return SpanOf(name, q);
}

const char* NextTag(const char* p, const char* end) {
  if (!p) return nullptr;
  p = SkipBlanksFrom(p, end);
  while (p < end) {
    if (*p == '<') return p;
    if (*p == '{')
      p = MatchBracket(p, end);
    else
      ++p;
  }
  return nullptr;
}

Span TagAttributeSpan(const char* p, const char* end) {
  p = SkipBlanksFrom(p, end);
  if (p >= end) return kNone;
  Span name = TagName(p, end);
  const char* t = TagEnd(p, end);
  if (t <= p) return kNone;  // no '>' (tolerant scanning)
  const char* stop = t - 1;  // the '>'
  if (stop > p && stop[-1] == '/') --stop;
  const char* a = SkipBlanksFrom(SpanEnd(name), stop);
  return a < stop ? SpanOf(a, stop) : kNone;
}

bool AttributeTextIsRun(const char* p, const char* end, Span attributes, bool plain) {
  if (IsNone(attributes) || plain || g_ctx->raw_mode || attributes.size() <= 5) return false;
  return !AtNoCase(SkipBlanksFrom(p, end), end, "<vell");
}

std::optional<std::string> TagAttributeText(const char* p, const char* end, bool plain) {
  Span attrs = TagAttributeSpan(p, end);
  if (IsNone(attrs)) return std::nullopt;
  if (!AttributeTextIsRun(p, end, attrs, plain)) return std::string(attrs);
  return MarkupToString(attrs);
}

bool FindAttribute(Span tag, Span name, Span* value) {
  if (value) *value = kNone;
  if (IsNone(tag) || IsNone(name) || name.empty() || name[0] == '-') return false;
  Span text = tag;
  if (!tag.empty() && tag[0] == '<') {
    text = TagAttributeSpan(tag.data(), SpanEnd(tag));
    if (IsNone(text)) return false;
  }
  const char* p = text.data();
  const char* end = SpanEnd(text);
  for (;;) {
    p = SkipBlanksFrom(p, end);
    if (p >= end) return false;
    const char* n = p;
    while (p < end && !IsBlank(*p) && *p != '=') ++p;
    Span attr = SpanOf(n, p);
    p = SkipBlanksFrom(p, end);
    Span v("y", 1);
    if (p < end && *p == '=') {
      ++p;
      if (p < end && !IsBlank(*p) && *p != '&') {
        const char* e = ArgumentEnd(p, end);
        if (e <= p) e = p + 1;
        v = SpanOf(p, e);
        p = e;
      } else {
        v = kNone;
      }
    }
    if (!EqualsNoCase(attr, name)) continue;
    if (value && !IsNone(v)) {
      const char* s = v.data();
      const char* e = SpanEnd(v);
      StripEnclosing(&s, &e);
      *value = s < e ? SpanOf(s, e) : kNone;
    }
    return true;
  }
}

namespace {

// One start tag (at: the position after it) or close tag (at: its start)
// of the searched name.
struct TagMark {
  const char* at;
  bool open;
};

// The ends of the "<rule" elements that one search (with the searches it
// makes for those elements' own close tags) has skipped. A "<rule" element
// without its close tag is skipped as its start tag alone, so the search
// goes on into what the nested search already passed and meets the next
// "<rule" there again: without the record, each unclosed "<rule" doubled the
// work of the ones before it, and a few dozen of them held the request for
// hours. Skipping an element at a place always gives the same end (its notes
// of missing close tags are kept once per place).
struct RuleSkips {
  int depth = 0;
  const char* end = nullptr;
  std::unordered_map<const char*, const char*> after;
};
RuleSkips g_rule_skips;

// Holds the record for the outermost search; an error exit out of a search
// leaves it clean too.
struct RuleSkipScope {
  explicit RuleSkipScope(const char* end) {
    if (g_rule_skips.depth++ == 0) g_rule_skips.end = end;
  }
  ~RuleSkipScope() {
    if (--g_rule_skips.depth == 0) {
      // clear() wipes every bucket, even of an empty map: most searches
      // skip no "<rule" element and leave nothing to wipe.
      if (!g_rule_skips.after.empty()) g_rule_skips.after.clear();
      g_rule_skips.end = nullptr;
    }
  }
  RuleSkipScope(const RuleSkipScope&) = delete;
  RuleSkipScope& operator=(const RuleSkipScope&) = delete;
};

const char* SkipRuleElement(const char* p, const char* end) {
  if (end != g_rule_skips.end) return SkipElement(p, end);
  auto known = g_rule_skips.after.find(p);
  if (known != g_rule_skips.after.end()) return known->second;
  const char* after = SkipElement(p, end);
  g_rule_skips.after.emplace(p, after);
  return after;
}

// The start of the close tag of `tag` that matches at depth 1 from pos, or
// null when there is none. `marks` (when given) receives every start tag
// and close tag of the name that the search passes.
const char* ScanForCloseTag(Span tag, const char* pos, const char* end, std::vector<TagMark>* marks) {
  RuleSkipScope rule_skips(end);
  const size_t n = tag.size();
  int depth = 1;
  const char* p = pos;
  while (p < end) {
    const char b = *p;
    const size_t left = static_cast<size_t>(end - p);
    if (b == '<') {
      // Rules inside a class are never searched.
      if (left > 5 && AtNoCase(p, end, "<rule")) {
        const char* after = SkipRuleElement(p, end);
        p = after > p ? after : p + 1;
        continue;
      }
      if (left >= n + 2) {
        if (EqualsNoCase(Span(p + 1, n), tag) && (p[n + 1] == '>' || IsBlank(p[n + 1]))) {
          const char* after = TagEnd(p, end);
          if (after <= p) {
            ++p;
            continue;
          }
          if (!(after - p >= 2 && after[-2] == '/')) {
            ++depth;
            if (marks) marks->push_back({after, true});
          }
          p = after;
          continue;
        }
        if (p[1] == '/' && left > n + 2 && EqualsNoCase(Span(p + 2, n), tag) && p[n + 2] == '>') {
          if (--depth == 0) return p;
          if (marks) marks->push_back({p, false});
          p += n + 3;
          continue;
        }
      }
      ++p;
    } else if (b == '(' || b == '[' || b == '{') {
      const char* after = MatchBracket(p, end);
      p = after > p ? after : p + 1;
    } else {
      ++p;
    }
  }
  return nullptr;
}

CloseTagMemo::Name* MemoFor(CloseTagMemo& memo, Span tag) {
  for (CloseTagMemo::Name& m : memo.names)
    if (EqualsNoCase(m.name, tag)) return &m;
  return nullptr;
}

// What the memo knows of the search from pos: true with *close (null for
// none) when pos is where a recorded search began or a start tag it passed.
bool MemoKnows(CloseTagMemo& memo, Span tag, const char* pos, const char** close) {
  CloseTagMemo::Name* m = MemoFor(memo, tag);
  if (!m) return false;
  if (pos == m->from) {
    *close = nullptr;
    return true;
  }
  auto it = std::lower_bound(m->opens.begin(), m->opens.end(), pos);
  if (it == m->opens.end() || *it != pos) return false;
  *close = m->closes[static_cast<size_t>(it - m->opens.begin())];
  return true;
}

// Records the start and close tags of the name from pos, where a search
// found no close tag, and pairs them as the search from each start tag
// would: the close tag of a start tag is the first one that brings the
// depth back below it. The pass has no effect of its own: the search just
// made went the same way, and a non-tolerant scan that met an unclosed
// bracket would have ended the request.
void MemoLearn(CloseTagMemo& memo, Span tag, const char* pos, const char* end) {
  std::vector<TagMark> marks;
  ScanForCloseTag(tag, pos, end, &marks);
  CloseTagMemo::Name m;
  m.name = std::string(tag);
  m.from = pos;
  std::vector<size_t> unclosed;
  for (const TagMark& mark : marks) {
    if (mark.open) {
      unclosed.push_back(m.opens.size());
      m.opens.push_back(mark.at);
      m.closes.push_back(nullptr);
    } else if (!unclosed.empty()) {
      m.closes[unclosed.back()] = mark.at;
      unclosed.pop_back();
    }
  }
  memo.end = end;
  memo.names.push_back(std::move(m));
}

}  // namespace

const char* FindCloseTag(Span tag, const char* pos, const char* end, const char** close_start,
                         CloseTagMemo* memo) {
  // A tolerant scan counts each unclosed bracket it meets, so there every
  // search is made.
  if (memo && (g_ctx->tolerant_scan || (memo->end && memo->end != end))) memo = nullptr;
  const char* close = nullptr;
  if (!memo || !MemoKnows(*memo, tag, pos, &close)) {
    close = ScanForCloseTag(tag, pos, end, nullptr);
    if (!close && memo && !MemoFor(*memo, tag)) MemoLearn(*memo, tag, pos, end);
  }
  if (close) {
    if (close_start) *close_start = close;
    return close + tag.size() + 3;
  }
  NoteMissingTerminator(tag, pos, end);
  if (close_start) *close_start = end;
  return end;
}

const char* SkipElement(const char* p, const char* end, Span* body, CloseTagMemo* memo) {
  if (body) *body = kNone;
  p = SkipBlanksFrom(p, end);
  if (p >= end) return end;
  const char* t = TagEnd(p, end);
  Span name = TagName(p, end);
  if (t <= p) return p;  // no '>' (tolerant scanning): nothing to skip
  // Elements that end at their start tag.
  if (end - p >= 2 && (p[1] == '!' || p[1] == '/')) return t;
  if (EqualsNoCase(name, "vell") && *SpanEnd(name) != '>') return t;
  if (EqualsNoCase(name, "a") && FindAttribute(SpanOf(p, t), "name")) return t;
  if (IsEmptyElement(name)) return t;
  if (t - p >= 2 && t[-2] == '/') return t;
  const char* close = nullptr;
  const char* after = FindCloseTag(name, t, end, &close, memo);
  if (close >= end) return t;  // missing close tag: the start tag alone
  if (body) *body = SpanOf(t, close);
  return after;
}

const char* SkipElementIf(const char* p, const char* end, Span tag) {
  if (!p || !AtNoCase(p, end, tag)) return nullptr;
  return SkipElement(p, end);
}

const char* NextSibling(const char* p, const char* end) {
  if (!p) return nullptr;
  if (p < end && *p == '<') {
    const char* after = SkipElement(p, end);
    // A tag without its '>' (tolerant scanning) is passed as text.
    return NextTag(after > p ? after : p + 1, end);
  }
  return NextTag(p, end);
}

bool FirstChildBody(const char* p, const char* end, Span* body) {
  *body = kNone;
  const char* tag = NextTag(p, end);
  if (!tag) return false;
  const char* t = TagEnd(tag, end);
  if (t >= end || t - tag <= 2 || t[-2] == '/') return false;
  const char* close = end;
  FindCloseTag(TagName(tag, end), t, end, &close);
  *body = SpanOf(SkipBlanksFrom(t, close), close);
  return true;
}

namespace {

// An attribute value that is absent or empty counts as absent.
bool SameOrBothAbsent(Span a, Span b) {
  const bool a_absent = IsNone(a) || a.empty(), b_absent = IsNone(b) || b.empty();
  if (a_absent || b_absent) return a_absent == b_absent;
  return EqualsNoCase(a, b);
}

}  // namespace

const char* FindRule(const char* p, const char* end, Span type, Span xtype) {
  const char* fallback = nullptr;
  for (const char* e = NextTag(p, end); e; e = NextSibling(e, end)) {
    if (!EqualsNoCase(TagName(e, end), "rule")) continue;
    const Span tag = SpanOf(e, end);
    Span rule_type, rule_xtype;
    FindAttribute(tag, "type", &rule_type);
    FindAttribute(tag, "xtype", &rule_xtype);
    if (SameOrBothAbsent(rule_type, type) && SameOrBothAbsent(rule_xtype, xtype)) return e;
    if (!IsNone(rule_type) && EqualsNoCase(rule_type, "default")) fallback = e;
  }
  return fallback;
}

bool FindChildElement(const char* p, const char* end, Span tag, Span attr, Span* out) {
  *out = kNone;
  for (const char* e = NextTag(p, end); e; e = NextSibling(e, end)) {
    if (!MatchPattern(tag, TagName(e, end))) continue;
    if (IsNone(attr))
      FirstChildBody(e, end, out);
    else
      FindAttribute(SpanOf(e, end), attr, out);
    return true;
  }
  return false;
}

const char* SearchText(Span needle, Span text, Span options) {
  if (IsNone(needle) || needle.empty() || IsNone(text) || needle.size() > text.size()) return nullptr;
  RequestContext& c = *g_ctx;
  auto has = [&](char letter) { return !IsNone(options) && options.find(letter) != Span::npos; };
  const bool step_tags = !has('t') && !has('v') && !has('A') && needle[0] != '<';
  const bool word_start = has('v') || has('f');
  const char first = needle[0];
  const bool fold = c.ignore_case != 0;
  const char lower = fold ? AsciiLower(first) : first;
  const char upper = fold ? AsciiUpper(first) : first;
  const bool single_form = lower == upper;
  const Span rest = needle.substr(1);
  const uint8_t tolerant = c.tolerant_scan;
  c.tolerant_scan = 1;
  const char* start = text.data();
  const char* end = SpanEnd(text);
  const char* last = end - needle.size();  // the last position where the needle fits
  const char* found = nullptr;
  const char* p = start;
  while (p <= last) {
    if (step_tags && *p == '<') {
      const char* after = SkipElementIf(p, end, "<xmp>");
      if (!after && p + 1 < end && !IsBlank(p[1]) && p[1] != '=')
        after = single_form ? MatchBracket(p, end) : TagEnd(p, end);
      if (after && after > p) {
        p = after;
        continue;
      }
      // Any other '<', or a tag without its '>', is ordinary text.
    }
    const char b = *p;
    if ((b == lower || b == upper) && SpanEqualAt(rest, p + 1) &&
        (!word_start || p == start || IsBlank(p[-1]) || p[-1] == '{' || p[-1] == '[' || p[-1] == '(')) {
      found = p;
      break;
    }
    ++p;
  }
  c.tolerant_scan = tolerant;
  return found;
}
