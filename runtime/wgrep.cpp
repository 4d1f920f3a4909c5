// The WGREP search engine. The data file is opened for update, so it stays
// locked for the whole search, and is streamed through a window that holds
// whole lines (growing for a long line, up to a bound); only the lines that
// a query picks are copied into the result. Sizes, offsets and counters are
// 64-bit; the trailer's fields saturate at their 32-bit range.
#include "runtime/wgrep.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "runtime/files.h"
#include "runtime/paths.h"

size_t g_wgrep_window = 200000;
size_t g_wgrep_longest_line = size_t{16} << 20;

namespace {

constexpr size_t kMaxCommandWords = 199;
constexpr size_t kQuotedWordLimit = 500;   // a search word with its quotes
constexpr size_t kSearchTextLimit = 5000;  // all search words, quoted and separated

int64_t Clamp32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// The leading decimal integer of a word: blanks, a sign, digits; anything
// else reads as 0. Saturates at the 32-bit range.
int32_t WordNumber(Span w) {
  size_t i = 0;
  while (i < w.size() && IsBlank(w[i])) ++i;
  bool negative = false;
  if (i < w.size() && (w[i] == '-' || w[i] == '+')) negative = w[i++] == '-';
  int64_t n = 0;
  for (; i < w.size() && IsAsciiDigit(w[i]); ++i)
    if (n <= INT32_MAX) n = n * 10 + (w[i] - '0');
  return static_cast<int32_t>(Clamp32(negative ? -n : n));
}

// Words of a command line: a word that begins with '"' runs to the next '"',
// one that begins with '[' to the next ']' (neither pair belongs to the word;
// without its closer it runs to the end), any other word is a run of bytes
// above blank. False when there are more words than the engine takes.
bool SplitCommand(Span text, std::vector<Span>* words) {
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    size_t b = i, e;
    char c = text[i];
    if (c == '"' || c == '[') {
      size_t close = text.find(c == '"' ? '"' : ']', i + 1);
      b = i + 1;
      e = close == Span::npos ? n : close;
      i = close == Span::npos ? n : close + 1;
    } else {
      while (i < n && !IsBlank(text[i])) ++i;
      e = i;
    }
    if (words->size() == kMaxCommandWords) return false;
    words->push_back(text.substr(b, e - b));
  }
  return true;
}

// --- Fields of a line ---

// Space files: fields separated by runs of blanks; a "..." field runs to its
// closing quote, a [..] or {..} field to its matching closer (nested openers
// of its own kind counted); each to the line's end when unclosed. Tab files:
// fields separated by single tabs, blanks inside them, two tabs giving an
// empty field; a control byte other than a tab ends the line's fields.
class FieldWalker {
 public:
  FieldWalker(Span line, bool tab) : line_(line), tab_(tab) {}
  bool Next(Span* field) {
    const size_t n = line_.size();
    if (tab_) {
      if (done_) return false;
      size_t b = pos_, i = b;
      while (i < n && Byte(line_[i]) >= 32) ++i;
      *field = line_.substr(b, i - b);
      if (i < n && line_[i] == '\t')
        pos_ = i + 1;
      else
        done_ = true;
      return true;
    }
    size_t i = pos_;
    while (i < n && IsBlank(line_[i])) ++i;
    if (i >= n) return false;
    size_t b = i;
    char c = line_[i];
    if (c == '"') {
      size_t q = line_.find('"', i + 1);
      i = q == Span::npos ? n : q + 1;
    } else if (c == '[' || c == '{') {
      char close = c == '[' ? ']' : '}';
      long depth = 0;
      for (; i < n; ++i) {
        if (line_[i] == c) {
          ++depth;
        } else if (line_[i] == close && --depth == 0) {
          ++i;
          break;
        }
      }
    } else {
      while (i < n && !IsBlank(line_[i])) ++i;
    }
    *field = line_.substr(b, i - b);
    pos_ = i;
    return true;
  }

 private:
  Span line_;
  bool tab_;
  size_t pos_ = 0;
  bool done_ = false;
};

// Field n (from 1) of the line, or none.
Span NthField(Span line, bool tab, int64_t n) {
  FieldWalker walk(line, tab);
  Span f;
  for (int64_t k = 1; walk.Next(&f); ++k)
    if (k == n) return f;
  return kNone;
}

// The search area: from the start of field `first` to the end of field
// `last`, or to the line's end when `last` is 0 or the line is shorter. None
// when the line has fewer fields than `first`. A last column before the
// first one gives that field alone.
Span SearchArea(Span line, bool tab, int64_t first, int64_t last) {
  FieldWalker walk(line, tab);
  Span f;
  const char* start = nullptr;
  const int64_t stop = last > 0 ? std::max(last, first) : 0;
  for (int64_t k = 1; walk.Next(&f); ++k) {
    if (k == first) start = f.data();
    if (start && k == stop) return SpanOf(start, SpanEnd(f));
  }
  if (!start) return kNone;
  return SpanOf(start, SpanEnd(line));
}

// --- Matching ---

bool EqualAt(const char* p, Span word, bool fold) {
  if (!fold) return std::memcmp(p, word.data(), word.size()) == 0;
  for (size_t i = 0; i < word.size(); ++i)
    if (AsciiUpper(p[i]) != AsciiUpper(word[i])) return false;
  return true;
}

size_t FindFrom(Span area, Span word, size_t from, bool fold) {
  if (word.empty() || area.size() < word.size()) return Span::npos;
  for (size_t i = from; i + word.size() <= area.size(); ++i)
    if (EqualAt(area.data() + i, word, fold)) return i;
  return Span::npos;
}

bool AfterWord(char c) { return IsBlank(c) || c == '"' || c == ']' || c == '}' || c == ';'; }
bool BeforeWord(char c) { return IsBlank(c) || c == '"' || c == '[' || c == '{'; }

// Whether the word occurs in the area: as a substring, or with `whole` only
// where it stands as a word of its own.
bool AreaHasWord(Span area, Span word, bool fold, bool whole) {
  size_t from = 0;
  for (;;) {
    size_t at = FindFrom(area, word, from, fold);
    if (at == Span::npos) return false;
    if (!whole) return true;
    size_t after = at + word.size();
    bool end_ok = after == area.size() || AfterWord(area[after]);
    bool start_ok = at == 0 || word[0] == '"' || BeforeWord(area[at - 1]);
    if (end_ok && start_ok) return true;
    from = at + 1;
  }
}

Span StripPair(Span s, char open, char close) {
  if (s.size() >= 2 && s.front() == open && s.back() == close) return s.substr(1, s.size() - 2);
  return s;
}

// A key without one pair of quotes, then one pair of square brackets.
Span StripKey(Span s) { return StripPair(StripPair(s, '"', '"'), '[', ']'); }

// --- The window ---

// ASCII upper case of n bytes, eight at a time: a byte whose low seven bits
// lie in 'a'..'z' and whose high bit is clear loses its 0x20 bit.
void UpperCase(const char* from, char* to, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, from + i, 8);
    uint64_t low7 = x & ~kHigh;
    uint64_t at_least_a = low7 + (0x80 - 'a') * kOnes;
    uint64_t above_z = low7 + (0x7f - 'z') * kOnes;
    uint64_t lower = at_least_a & ~above_z & ~x & kHigh;
    x ^= lower >> 2;
    std::memcpy(to + i, &x, 8);
  }
  for (; i < n; ++i) to[i] = AsciiUpper(from[i]);
}

// Whole lines of the data file, read through a buffer that begins with the
// window size and grows to hold a long line, up to the longest-line bound;
// a longer line is dropped (never counted, matched or written). The data
// ends when the read offset reaches the file size or a read delivers
// nothing, so no refill can repeat and no trailing line is lost.
class Window {
 public:
  Window(int fd, int64_t size) : fd_(fd), size_(size), buffer_(std::max<size_t>(g_wgrep_window, 16)) {}

  // The next line, without its "\n" and its trailing bytes of 32 and below;
  // false at the end of the data. Valid until the next call.
  bool Line(Span* line) {
    for (;;) {
      const char* lf = Find('\n');
      if (lf) {
        size_t start = pos_;
        line_start_ = base_ + static_cast<int64_t>(start);
        pos_ = static_cast<size_t>(lf - buffer_.data()) + 1;
        scanned_ = pos_;
        *line = Trimmed(start, pos_ - 1);
        return true;
      }
      if (eof_) {
        if (pos_ >= len_) return false;
        size_t start = pos_;
        line_start_ = base_ + static_cast<int64_t>(start);
        pos_ = scanned_ = len_;
        *line = Trimmed(start, len_);
        return true;
      }
      Fill();
    }
  }

  // The next record line: one whose first byte is above blank.
  bool RecordLine(Span* line) {
    while (Line(line))
      if (!line->empty() && Byte((*line)[0]) > 32) return true;
    return false;
  }

  // File offset of the start of the line last returned.
  int64_t LineStart() const { return line_start_; }

  // Reads again from a file offset (the start of a line).
  void Restart(int64_t offset) {
    base_ = offset;
    next_read_ = offset;
    pos_ = len_ = scanned_ = folded_ = 0;
    eof_ = offset >= size_;
  }

  // Passes over the lines in which `needle` does not occur (folding ASCII
  // case with `fold`) and returns how many record lines they were; the next
  // line is the one holding the next occurrence, or the end of the data.
  int64_t SkipToOccurrence(Span needle, bool fold) {
    int64_t passed = 0;
    for (;;) {
      // Only whole lines are searched: up to the last "\n" of the data.
      size_t limit = len_;
      if (!eof_) {
        const void* last = pos_ < len_ ? memrchr(buffer_.data() + pos_, '\n', len_ - pos_) : nullptr;
        limit = last ? static_cast<size_t>(static_cast<const char*>(last) - buffer_.data()) + 1 : pos_;
      }
      if (limit > pos_) {
        size_t at = Search(needle, fold, limit);
        size_t stop = limit;
        if (at != Span::npos) {
          const void* nl = at > pos_ ? memrchr(buffer_.data() + pos_, '\n', at - pos_) : nullptr;
          stop = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1 : pos_;
        }
        passed += CountRecordLines(pos_, stop);
        pos_ = scanned_ = stop;
        if (at != Span::npos) return passed;
      }
      if (eof_) return passed;
      Fill();
    }
  }

 private:
  // The first `c` at or after the part already searched, or null.
  const char* Find(char c) {
    size_t from = std::max(scanned_, pos_);
    if (from >= len_) {
      scanned_ = len_;
      return nullptr;
    }
    const void* hit = std::memchr(buffer_.data() + from, c, len_ - from);
    if (!hit) scanned_ = len_;
    return static_cast<const char*>(hit);
  }

  Span Trimmed(size_t start, size_t end) const {
    while (end > start && Byte(buffer_[end - 1]) <= 32) --end;
    return Span(buffer_.data() + start, end - start);
  }

  // Record lines that begin in [from, to); `from` is a line start.
  int64_t CountRecordLines(size_t from, size_t to) const {
    if (from >= to) return 0;
    const char* p = buffer_.data();
    int64_t n = Byte(p[from]) > 32;
    const char* q = p + from;
    const char* last = p + to - 1;  // a line end here begins no line inside the range
    while (q < last) {
      const char* lf = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(last - q)));
      if (!lf) break;
      n += Byte(lf[1]) > 32;
      q = lf + 1;
    }
    return n;
  }

  // The first occurrence of the needle starting in [pos_, limit), or npos.
  size_t Search(Span needle, bool fold, size_t limit) {
    if (needle.empty()) return Span::npos;
    const char* hay = buffer_.data();
    if (fold) {
      // A copy of the window in upper case, made once per refill.
      if (folded_text_.size() < buffer_.size()) folded_text_.resize(buffer_.size());
      UpperCase(buffer_.data() + folded_, folded_text_.data() + folded_, len_ - folded_);
      folded_ = len_;
      hay = folded_text_.data();
      if (needle_ != needle) {
        needle_.assign(needle.data(), needle.size());
        folded_needle_.resize(needle.size());
        for (size_t i = 0; i < needle.size(); ++i) folded_needle_[i] = AsciiUpper(needle[i]);
      }
      needle = folded_needle_;
    }
    const void* hit = memmem(hay + pos_, limit - pos_, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay) : Span::npos;
  }

  // Moves the unread part to the front and reads more behind it; grows the
  // buffer when a line fills it, and drops a line longer than the bound.
  void Fill() {
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
      base_ += static_cast<int64_t>(pos_);
      len_ -= pos_;
      scanned_ = scanned_ > pos_ ? scanned_ - pos_ : 0;
      pos_ = 0;
    }
    folded_ = 0;
    if (len_ == buffer_.size()) {
      if (buffer_.size() < g_wgrep_longest_line) {
        buffer_.resize(std::min(buffer_.size() * 2, std::max(g_wgrep_longest_line, buffer_.size())));
      } else {
        DropLongLine();
        return;
      }
    }
    ReadMore();
  }

  void ReadMore() {
    if (eof_) return;
    int64_t left = size_ - next_read_;
    size_t want = std::min<int64_t>(static_cast<int64_t>(buffer_.size() - len_), std::max<int64_t>(left, 0));
    if (want == 0) {
      eof_ = true;
      return;
    }
    ssize_t got;
    do {
      got = pread(fd_, buffer_.data() + len_, want, next_read_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      eof_ = true;  // a read error ends the data like its end
      return;
    }
    len_ += static_cast<size_t>(got);
    next_read_ += got;
    if (next_read_ >= size_) eof_ = true;
  }

  // The buffer holds the start of a line longer than the bound: read on to
  // its "\n" and drop it all.
  void DropLongLine() {
    for (;;) {
      base_ += static_cast<int64_t>(len_);
      len_ = pos_ = scanned_ = 0;
      // A hole of a sparse file reads as NUL bytes, so it holds no line
      // end: the drop goes on at the next data.
      off_t data = lseek(fd_, next_read_, SEEK_DATA);
      if (data < 0 && errno == ENXIO) data = size_;  // a hole up to the end
      if (data > next_read_) {
        base_ += std::min<int64_t>(data, size_) - next_read_;
        next_read_ = std::min<int64_t>(data, size_);
      }
      ReadMore();
      if (len_ == 0) return;  // the line ran to the end of the data
      if (const void* lf = std::memchr(buffer_.data(), '\n', len_)) {
        pos_ = scanned_ = static_cast<size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1;
        return;
      }
      if (eof_) {
        base_ += static_cast<int64_t>(len_);
        len_ = pos_ = scanned_ = 0;
        return;
      }
    }
  }

  int fd_;
  int64_t size_;
  std::vector<char> buffer_;
  int64_t base_ = 0;       // file offset of buffer_[0]
  int64_t next_read_ = 0;  // file offset of the next read
  size_t pos_ = 0;         // start of the next line
  size_t len_ = 0;         // bytes in the buffer
  size_t scanned_ = 0;     // bytes from pos_ on known to hold no "\n"
  bool eof_ = false;
  std::vector<char> folded_text_;  // upper-case copy of buffer_[0, folded_)
  size_t folded_ = 0;
  std::string needle_, folded_needle_;
  int64_t line_start_ = 0;
};

// --- The query ---

struct Options {
  bool every = false;      // 'e'
  bool star = false;       // '*'
  bool tab = false;        // 't', or a ".TAB" file
  bool any_word = false;   // 'o'
  bool header = false;     // 'f'
  bool whole = false;      // 'w'
  bool exact_case = false; // 'c'
  bool word_list = false;  // 's'
  bool key = false;        // 'k'
};

Options ReadOptions(Span w) {
  Options o;
  for (char c : w) {
    switch (c) {
      case 'e': o.every = true; break;
      case '*': o.star = true; break;
      case 't': o.tab = true; break;
      case 'o': o.any_word = true; break;
      case 'f': o.header = true; break;
      case 'w': o.whole = true; break;
      case 'c': o.exact_case = true; break;
      case 's': o.word_list = true; break;
      case 'k': o.key = true; break;
      default: break;  // 'd' and anything else change nothing
    }
  }
  return o;
}

enum class Mode { kNone, kList, kWords, kKey, kWordList };

class Search {
 public:
  Search(const Options& o, int fd, int64_t size) : opt_(o), window_(fd, size) {}

  int64_t first_column = 1, last_column = 0;
  int64_t line_number = 1, start_line = 1, rows_left = 100, hit_limit = 200;
  int32_t requested_rows = 0;
  std::string search_text;  // the quoted search words, each followed by its separator
  bool has_words = false;
  // The search words as the command gave them: they are compared as they
  // stand, so a word holding quotes or blanks stays whole.
  std::vector<Span> search_words;
  Mode mode = Mode::kNone;

  std::string Run() {
    Span line;
    bool have = window_.Line(&line);
    if (have && opt_.header) {
      WriteHeader(line);
      have = window_.RecordLine(&line);
    }
    if (have && mode != Mode::kNone) {
      if (mode != Mode::kKey) have = SkipToStart(&line);
      if (have) {
        switch (mode) {
          case Mode::kList: ListAll(line); break;
          case Mode::kWords: WordMatch(line); break;
          case Mode::kKey: KeyMatch(line); break;
          case Mode::kWordList: WordList(line); break;
          case Mode::kNone: break;
        }
      }
    }
    out_ += '\0';
    const int64_t fields[] = {0,
                              rows_written_,
                              start_line,
                              start_line + rows_written_,
                              start_line + hits_ - 1,
                              requested_rows,
                              first_hit_,
                              hits_ > rows_written_ ? line_number + 1 : -1,
                              status_bits_};
    for (int64_t v : fields) {
      out_ += std::to_string(Clamp32(v));
      out_ += ' ';
    }
    out_ += has_words ? search_text : std::string("\"\"");
    return std::move(out_);
  }

 private:
  bool Fold() const { return !opt_.exact_case; }

  // A search word as it is looked for: without one pair of quotes.
  static Span Bare(Span w) { return StripPair(w, '"', '"'); }

  void Count(int64_t* n, int64_t by = 1) { *n = std::min<int64_t>(*n + by, INT64_MAX / 4); }

  // After an examined line the line number moves on while rows may still be written.
  void Examined() {
    if (rows_left != 0) Count(&line_number);
  }

  void Hit() {
    Count(&hits_);
    if (first_hit_ == 0) first_hit_ = line_number;
  }

  void Written() {
    Count(&rows_written_);
    --rows_left;
  }

  // A result line: space files as they are; tab files field by field, each
  // in [..] (an "HH:" field bare) and followed by a blank.
  void WriteLine(Span line) {
    if (!opt_.tab)
      out_.append(line.data(), line.size());
    else
      WriteTabFields(line, '[', ']');
    out_ += "\r\n";
  }

  void WriteHeader(Span line) {
    if (opt_.word_list) {
      out_ += opt_.tab ? "word\tkey\r\n" : ";word key\r\n";
      return;
    }
    if (!opt_.tab) {
      out_.append(line.data(), line.size());
      out_ += "\r\n";
      return;
    }
    out_ += ';';
    WriteTabFields(line, '"', '"');
    out_ += "\r\n";
  }

  // The fields of a tab line, each between `open` and `close` (an "HH:"
  // field bare) and followed by a blank.
  void WriteTabFields(Span line, char open, char close) {
    FieldWalker walk(line, true);
    Span f;
    while (walk.Next(&f)) {
      bool bare = f.size() > 3 && f.substr(0, 3) == "HH:";
      if (!bare) out_ += open;
      out_.append(f.data(), f.size());
      if (!bare) out_ += close;
      out_ += ' ';
    }
  }

  // Moves from the first data line (line 1) to the start line; line 0 is the
  // last record line, whose number becomes the start line.
  bool SkipToStart(Span* line) {
    if (line_number == 0) {
      int64_t count = 1;
      int64_t last = window_.LineStart();
      Span l;
      while (window_.RecordLine(&l)) {
        Count(&count);
        last = window_.LineStart();
      }
      start_line = line_number = count;
      window_.Restart(last);
      return window_.Line(line);
    }
    for (int64_t k = 1; k < line_number; ++k)
      if (!window_.RecordLine(line)) return false;
    return true;
  }

  // A search that stopped before the end of the data: when no row was left
  // to write, its status says whether a record line follows.
  void StopWithFollowBit() {
    if (rows_left <= 0 && window_.RecordLine(&scratch_)) status_bits_ |= 1;
  }

  // A line the query picks: a hit, and a result row while rows may be written.
  void Pick(Span line) {
    Hit();
    if (rows_left != 0) {
      WriteLine(line);
      Written();
    }
  }

  void ListAll(Span line) {
    do {
      Pick(line);
      Examined();
      if (hits_ >= hit_limit) return StopWithFollowBit();
    } while (window_.RecordLine(&line));
  }

  bool LineMatches(Span area) {
    const bool fold = Fold();
    for (Span w : search_words) {
      bool found = AreaHasWord(area, Bare(w), fold, opt_.whole);
      if (opt_.any_word && found) return true;
      if (!opt_.any_word && !found) return false;
    }
    return !opt_.any_word && !search_words.empty();
  }

  // The word whose absence rules a line out at once (all words must be
  // found): the longest one. None when no single word decides.
  Span Filter() const {
    if (search_words.empty() || (opt_.any_word && search_words.size() > 1)) return kNone;
    Span best = Bare(search_words[0]);
    for (Span w : search_words) {
      Span b = Bare(w);
      if (b.empty()) return Span("", 0);  // never found: no line matches
      if (b.size() > best.size()) best = b;
    }
    return best;
  }

  void WordMatch(Span line) {
    bool all_from_now = false;
    Span filter = Filter();
    do {
      Span area = SearchArea(line, opt_.tab, first_column, last_column);
      if (!IsNone(area) && (all_from_now || LineMatches(area))) {
        if (opt_.every) all_from_now = true;
        Pick(line);
      }
      Examined();
      if (hits_ >= hit_limit) return StopWithFollowBit();
      if (!IsNone(filter) && !all_from_now) {
        // Lines without the word are only counted.
        int64_t passed = window_.SkipToOccurrence(filter, Fold());
        if (rows_left != 0) Count(&line_number, passed);
      }
    } while (window_.RecordLine(&line));
  }

  void KeyMatch(Span line) {
    std::vector<Span> keys;
    for (Span w : search_words) keys.push_back(StripKey(w));
    // With the key in the first field every record line is a candidate, so
    // lines without the key text are only counted.
    Span filter = first_column == 1 && keys.size() == 1 && !keys[0].empty() ? keys[0] : kNone;
    do {
      Span key = NthField(line, opt_.tab, first_column);
      if (!IsNone(key)) {
        Span k = StripKey(key);
        bool match = false;
        for (Span want : keys)
          if (EqualsNoCase(k, want)) match = true;
        if (match) {
          if (first_hit_ == 0) first_hit_ = line_number;
          WriteLine(line);
          Written();
        }
        Examined();
        if (rows_left == 0) {
          // Stopped by the row limit: a record line after it is one hit more.
          if (window_.RecordLine(&scratch_)) hits_ = rows_written_ + 1;
          return;
        }
      }
      if (!IsNone(filter)) {
        int64_t passed = window_.SkipToOccurrence(filter, true);
        if (rows_left != 0) Count(&line_number, passed);
      }
    } while (window_.RecordLine(&line));
  }

  void WordList(Span line) {
    const char separator = opt_.tab ? '\t' : ' ';
    std::string copy;
    std::unordered_set<std::string_view> listed;
    do {
      Span key = NthField(line, opt_.tab, 1);
      Span area = SearchArea(line, opt_.tab, first_column, last_column);
      if (!IsNone(area) && !IsNone(key)) {
        // The area in upper case, apostrophes kept, every other byte blank;
        // a key inside the area is read in that form.
        copy.assign(line.data(), line.size());
        size_t a = static_cast<size_t>(area.data() - line.data());
        for (size_t i = a; i < a + area.size(); ++i) {
          char c = copy[i];
          copy[i] = IsAsciiAlpha(c) ? AsciiUpper(c) : c == '\'' ? c : ' ';
        }
        size_t k = static_cast<size_t>(key.data() - line.data());
        Span key_text = TrimSpan(Span(copy).substr(k, key.size()));
        Span converted = Span(copy).substr(a, area.size());
        Hit();
        listed.clear();
        if (rows_left != 0) {
          size_t i = 0;
          while (i < converted.size()) {
            while (i < converted.size() && converted[i] == ' ') ++i;
            size_t b = i;
            while (i < converted.size() && converted[i] != ' ') ++i;
            if (i == b) break;
            Span word = converted.substr(b, i - b);
            if (!listed.insert(word).second) continue;
            out_.append(word.data(), word.size());
            out_ += separator;
            out_.append(key_text.data(), key_text.size());
            out_ += "\r\n";
          }
          Written();
        }
        Examined();
        if (rows_left == 0) return StopWithFollowBit();
      }
    } while (window_.RecordLine(&line));
  }

  const Options opt_;
  Window window_;
  std::string out_;
  Span scratch_;
  int64_t first_hit_ = 0, rows_written_ = 0, hits_ = 0;
  int64_t status_bits_ = 2;
};

// Closes the data file (releasing its lock) on every way out.
struct OpenDataFile {
  FILE* stream;
  ~OpenDataFile() { FileClose(stream, "r+"); }
};

}  // namespace

std::optional<std::string> WgrepSearch(Span command, bool computed) {
  std::vector<Span> words;
  if (IsNone(command) || !SplitCommand(command, &words)) return std::nullopt;
  return WgrepSearchWords(words, computed);
}

namespace {

std::optional<std::string> Query(const std::vector<Span>& words, bool computed, bool header_when_marked) {
  if (words.empty() || words.size() > kMaxCommandWords) return std::nullopt;
  std::string path(words[0]);
  if (computed) {
    std::optional<std::string> guarded = GuardComputedPath(path);
    if (!guarded) return std::nullopt;
    path = std::move(*guarded);
  }
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;

  Options opt = words.size() >= 2 ? ReadOptions(words[1]) : Options();
  // The data file's extension decides between tab and space fields.
  if (size_t dot = path.rfind('.'); dot != std::string::npos) {
    Span ext = Span(path).substr(dot);
    if (EqualsNoCase(ext, ".TAB")) opt.tab = true;
    else if (EqualsNoCase(ext, ".VDB")) opt.tab = false;
  }

  const bool has_words = words.size() >= 9;
  std::string text;
  for (size_t i = 8; i < words.size(); ++i) {
    if (words[i].size() + 2 > kQuotedWordLimit) return std::nullopt;
    text += '"';
    text.append(words[i].data(), words[i].size());
    text += '"';
    text += opt.tab ? '\t' : ' ';
    if (text.size() > kSearchTextLimit) return std::nullopt;
  }

  // The numbers; a missing word reads as 0.
  auto number = [&](size_t i) -> int64_t { return i < words.size() ? WordNumber(words[i]) : 0; };
  int64_t first = number(2), last = number(3), line = number(4), max = number(5);
  int64_t resume = number(6), eighth = number(7);
  if (resume < 0 || eighth < 0) {
    resume = eighth = 0;
    line = 1;
  }
  if (line < 0) line = 1;
  const int64_t start = line;
  if (resume > 0) line = resume;
  if (first <= 0) first = 1;
  if (max == 0) max = 100;
  else if (max > 1000) max = 1000;
  else if (max < 0) max = std::min<int64_t>(-max, INT32_MAX);

  Mode mode = Mode::kNone;
  if (opt.word_list) mode = Mode::kWordList;
  else if (has_words) mode = opt.key ? Mode::kKey : Mode::kWords;
  else if (opt.every || opt.star) mode = Mode::kList;

  FILE* stream = FileOpen(path.c_str(), "r+");  // for update: locked for the whole search
  if (!stream) return std::nullopt;
  OpenDataFile data{stream};
  int64_t size = FileSize(stream);
  if (size <= 0) return std::nullopt;
  if (header_when_marked && !opt.header) {
    char first = 0;
    opt.header = opt.tab || (pread(fileno(stream), &first, 1, 0) == 1 && first == ';');
  }

  Search search(opt, fileno(stream), size);
  search.first_column = first;
  search.last_column = last;
  search.line_number = line;
  search.start_line = start;
  search.rows_left = max;
  search.hit_limit = std::min<int64_t>(100 + max, INT32_MAX);
  search.requested_rows = static_cast<int32_t>(number(5));
  search.search_text = std::move(text);
  search.has_words = has_words;
  if (has_words) search.search_words.assign(words.begin() + 8, words.end());
  search.mode = mode;
  return search.Run();
}

}  // namespace

std::optional<std::string> WgrepSearchWords(const std::vector<Span>& words, bool computed) {
  return Query(words, computed, false);
}

std::optional<std::string> WgrepKeyLookup(Span path, Span key) {
  return Query({path, "k", "1", "0", "1", "1", "0", "0", key}, false, true);
}
