// Close tags of the language's own block tags, found with nesting.
#include "engine/elements.h"

#include "runtime/scanner.h"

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
