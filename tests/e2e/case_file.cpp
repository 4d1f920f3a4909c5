// Reads ".cases" files into E2eCase records and matches output against the
// expected patterns. Keys before the first "case:" are defaults for every
// case of the file.
#include "case_file.h"

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace {

// Returns 0 to 15, or -1 for any other character, so DecodeEscapes uses the same call to test a
// digit and to read it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text of only blanks gives an empty string. A carriage return is dropped at the end but not at
// the front; this lets a raw line such as "<<<" with a CRLF ending still compare equal to "<<<".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Checks the form, not the calendar: the weekday need not fit the date, and "99 Nov" passes. The
// bounds test comes first, so a position near the end of the text gives false instead of a short
// substring.
bool IsHttpDateAt(const std::string& s, size_t pos) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 bytes.
  static const char* const kDays = "SunMonTueWedThuFriSat";
  static const char* const kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (pos + 29 > s.size()) return false;
  std::string d = s.substr(pos, 29);
  bool day = false, month = false;
  // The names are packed three bytes apart, so stepping by 3 compares whole names only: "Mon"
  // matches at i = 1, while "unM" matches nowhere.
  for (int i = 0; i < 7; ++i) day = day || d.compare(0, 3, kDays + 3 * i, 3) == 0;
  for (int i = 0; i < 12; ++i) month = month || d.compare(8, 3, kMonths + 3 * i, 3) == 0;
  const char* shape = "www, dd mmm dddd dd:dd:dd GMT";
  for (int i = 0; i < 29; ++i) {
    char want = shape[i];
    // In the shape, d stands for a digit, and w and m mark the name bytes already checked above.
    // Each other byte, including the spaces, colons and the capital GMT, must be equal.
    if (want == 'd' ? !Digit(d[i]) : (want != 'w' && want != 'm' && want != d[i])) return false;
  }
  return day && month;
}

enum class SegKind { kText, kLine, kAny, kDate };
struct Segment {
  SegKind kind;
  std::string text;
};

// Turns a pattern into the segments that MatchFrom walks. Adjoining text is merged into one
// segment, so "a{{b" first yields "a{{", then "b" is appended to it. An empty pattern gives no
// segments and so matches only empty output.
std::vector<Segment> Compile(const std::string& pattern) {
  std::vector<Segment> segs;
  size_t i = 0;
  while (i < pattern.size()) {
    // Each turn handles the text up to the next "{{" and, when one of the three placeholders
    // starts there, the placeholder too.
    size_t open = pattern.find("{{", i);
    std::string token;
    SegKind kind = SegKind::kText;
    if (open != std::string::npos) {
      if (pattern.compare(open, 5, "{{*}}") == 0) {
        kind = SegKind::kLine;
        token = "{{*}}";
      } else if (pattern.compare(open, 7, "{{...}}") == 0) {
        kind = SegKind::kAny;
        token = "{{...}}";
      } else if (pattern.compare(open, 8, "{{DATE}}") == 0) {
        kind = SegKind::kDate;
        token = "{{DATE}}";
      }
    }
    // Skipping both braces guarantees progress, but the search then resumes after them: in
    // "{{{*}}" the first two braces are taken as text, the rest holds no "{{", and the whole stays
    // literal.
    if (kind == SegKind::kText) {
      // Not a placeholder: the braces are text.
      size_t next = open == std::string::npos ? pattern.size() : open + 2;
      if (!segs.empty() && segs.back().kind == SegKind::kText)
        segs.back().text.append(pattern, i, next - i);
      else
        segs.push_back({SegKind::kText, pattern.substr(i, next - i)});
      i = next;
      continue;
    }
    if (open > i) {
      if (!segs.empty() && segs.back().kind == SegKind::kText)
        segs.back().text.append(pattern, i, open - i);
      else
        segs.push_back({SegKind::kText, pattern.substr(i, open - i)});
    }
    segs.push_back({kind, ""});
    i = open + token.size();
  }
  return segs;
}

// Backtracking matcher: true when segments k onward cover s from pos exactly to its end. Callers
// keep pos at or below s.size(), which the compare call needs to avoid throwing; a segment moves
// pos forward only after it has matched that many bytes.
bool MatchFrom(const std::vector<Segment>& segs, size_t k, const std::string& s, size_t pos) {
  if (k == segs.size()) return pos == s.size();
  const Segment& seg = segs[k];
  switch (seg.kind) {
    case SegKind::kText:
      return s.compare(pos, seg.text.size(), seg.text) == 0 &&
             MatchFrom(segs, k + 1, s, pos + seg.text.size());
    case SegKind::kDate:
      return IsHttpDateAt(s, pos) && MatchFrom(segs, k + 1, s, pos + 29);
    case SegKind::kLine:
    case SegKind::kAny:
      // A wildcard tries the shortest stretch first, the empty one included, and grows when the
      // rest fails. For "a{{*}}c" on "abcbc", stopping at 2 matches the first c but leaves "bc"
      // over, so the search goes on to 4 and succeeds.
      for (size_t end = pos; end <= s.size(); ++end) {
        if (MatchFrom(segs, k + 1, s, end)) return true;
        // The test follows the attempt, so a one-line wildcard can end right before a line break
        // but can't take it in. A carriage return stops it as well as a line feed.
        if (end < s.size() && seg.kind == SegKind::kLine && (s[end] == '\r' || s[end] == '\n'))
          return false;
      }
      return false;
  }
  return false;
}

// Keys that take a value or a block.
const std::set<std::string> kKeys = {"case",  "site",    "program", "argv0",       "cwd",
                                     "env",   "stdin",   "file",    "remove",      "status",
                                     "stdout", "expect-file", "expect-no-file", "pending",
                                     "timeout"};

}  // namespace

// On failure it sets the error and returns no value; on success the error is left untouched. The
// result can hold zero bytes, so use its size and not a C string length.
std::optional<std::string> DecodeEscapes(const std::string& text, std::string* error) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) {
      *error = "a backslash ends the text (write \\\\ for one backslash)";
      return std::nullopt;
    }
    char e = text[++i];
    switch (e) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case 'x':
        // Here i is at the x, so both digits must lie at i + 1 and i + 2. For \x41 the byte is 4 *
        // 16 + 1 = 65, the letter A. More hexadecimal digits after these two are plain text.
        if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
          out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
          i += 2;
          break;
        }
        *error = "\\x needs two hexadecimal digits";
        return std::nullopt;
      default:
        *error = std::string("unknown escape \\") + e + " (write \\\\ for one backslash)";
        return std::nullopt;
    }
  }
  return out;
}

// Works in one pass and never looks inside the inserted root, so a root that itself contained the
// marker would not be expanded again.
std::string SubstituteRoot(const std::string& text, const std::string& root) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t at = text.find("@ROOT@", i);
    if (at == std::string::npos) break;
    out.append(text, i, at - i);
    out += root;
    // The marker is six bytes long.
    i = at + 6;
  }
  out.append(text, i, std::string::npos);
  return out;
}

// Replays the entries in order: parser defaults first, then those of the case. A name keeps the
// place where it was first set, while its value is the last one given. For A=1, B=2, A=3 the
// result is A=3, B=2.
std::vector<std::string> E2eCase::Environment() const {
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
  for (const auto& [name, value] : env) {
    // Unsetting removes the value but leaves the name in the order list. If it is set again later
    // the name is listed twice, which is why the output loop keeps a set of names already written.
    if (!value) {
      values.erase(name);
      continue;
    }
    if (!values.count(name)) order.push_back(name);
    values[name] = *value;
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& name : order)
    if (values.count(name) && seen.insert(name).second) out.push_back(name + "=" + values[name]);
  return out;
}

// Goes through the lines once, writing each key to the record that current points at. The first
// error stops the parse and returns no cases, only the message, so callers must look at the error
// before using the list.
CaseFile ParseCaseFile(const std::string& area, const std::string& text) {
  CaseFile file;
  file.area = area;
  E2eCase defaults;
  defaults.area = area;
  defaults.env.push_back({"PATH", std::string("/usr/local/bin:/usr/bin:/bin")});
  // Until a case key appears, settings go to the defaults. Afterwards current points at the newest
  // case, and the defaults no longer change.
  E2eCase* current = &defaults;
  std::set<std::string> names;

  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  // Takes an index counted from 0 and reports it counted from 1. Cases already parsed are dropped,
  // so a broken file can't run in part.
  auto fail = [&](size_t index, const std::string& message) {
    file.error = "line " + std::to_string(index + 1) + ": " + message;
    file.cases.clear();
    return file;
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = Trim(line);
    // A # starts a comment only as the first character that isn't blank; later in a line it
    // belongs to the value.
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // Only the first colon splits, so values may contain more of them, as in a PATH list. The key
    // isn't trimmed at its end: a blank before the colon makes it unknown.
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) return fail(i, "expected 'key: value', got '" + trimmed + "'");
    std::string key = trimmed.substr(0, colon);
    std::string raw = Trim(trimmed.substr(colon + 1));
    if (!kKeys.count(key)) return fail(i, "unknown key '" + key + "'");

    // A block: "<<<" as the value, or on the line after the key (after a
    // path for the file keys); its lines up to ">>>" are joined by line
    // feeds, without a final one.
    bool path_key = key == "file" || key == "expect-file";
    std::optional<std::string> block;
    // Index of the line holding "<<<", or npos when the value is inline. For file keys the marker
    // must be on the following line, because the key's own line holds the path.
    size_t opener = std::string::npos;
    if (raw == "<<<" && !path_key) opener = i;
    else if (i + 1 < lines.size() && Trim(lines[i + 1]) == "<<<" && (raw.empty() || path_key)) opener = i + 1;
    if (opener != std::string::npos) {
      std::string joined;
      size_t j = opener + 1;
      for (; j < lines.size(); ++j) {
        std::string l = lines[j];
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // The closing marker is compared untrimmed, so an indented ">>>" is content. Lines inside
        // a block are not trimmed either, and those starting with # are kept.
        if (l == ">>>") break;
        // Joining before each line but the first leaves out the final line feed; content that
        // needs one ends with an empty line or a written \n.
        if (j > opener + 1) joined += '\n';
        joined += l;
      }
      if (j == lines.size()) return fail(opener, "block opened with <<< is not closed by >>>");
      std::string error;
      block = DecodeEscapes(joined, &error);
      if (!block) return fail(opener, error);
      // Moves to the closing marker; the loop's own step then goes past it, so block lines are
      // never read as keys.
      i = j;
    }
    std::string error;
    // Decoding comes after trimming, so a value can start or end with a blank if it is written as
    // \x20.
    std::optional<std::string> value = DecodeEscapes(raw, &error);
    if (!value) return fail(i, error);
    if (block && !path_key) value = block;

    if (key == "case") {
      if (value->empty()) return fail(i, "a case needs a name");
      if (!names.insert(*value).second) return fail(i, "two cases are named '" + *value + "'");
      // The case starts as a copy of the defaults, so list keys such as env and file add to the
      // inherited entries, while single values replace them. The push may move earlier cases in
      // memory, so current has to be taken again right after it.
      file.cases.push_back(defaults);
      current = &file.cases.back();
      current->name = *value;
      current->line = static_cast<int>(i + 1);
      continue;
    }
    // Keys that name a file take the path, then the content inline or as a block.
    if (path_key) {
      // The first space ends the path, so a path can't contain one. A block wins over inline
      // content; inline content is trimmed after decoding, so outer blanks need a block.
      size_t sp = value->find(' ');
      std::string path = sp == std::string::npos ? *value : value->substr(0, sp);
      std::string content = block ? *block : sp == std::string::npos ? "" : Trim(value->substr(sp + 1));
      if (path.empty()) return fail(i, key + " needs a path");
      if (key == "file")
        current->files.push_back({path, content});
      else
        current->expected_files.push_back({path, false, content});
      continue;
    }
    if (key == "site") current->site = *value;
    else if (key == "program") {
      if (*value == "both") current->programs = {"vellcgi-nosql", "vellcgi"};
      else if (*value == "vellcgi" || *value == "vellcgi-nosql") current->programs = {*value};
      else return fail(i, "program is vellcgi, vellcgi-nosql or both");
    } else if (key == "argv0") current->argv0 = *value;
    else if (key == "cwd") current->cwd = *value;
    else if (key == "env") {
      // "A=b=c" sets A to "b=c", "A=" sets it to an empty string, and a bare "A" unsets it.
      size_t eq = value->find('=');
      if (eq == 0 || value->empty()) return fail(i, "env needs NAME=value (or NAME to unset)");
      if (eq == std::string::npos)
        current->env.push_back({*value, std::nullopt});
      else
        current->env.push_back({value->substr(0, eq), value->substr(eq + 1)});
    } else if (key == "stdin") current->stdin_text = *value;
    else if (key == "remove") current->removes.push_back(*value);
    else if (key == "status" || key == "timeout") {
      char* end = nullptr;
      long n = std::strtol(value->c_str(), &end, 10);
      // The whole value must be a number: "5x" leaves end at the x and is refused. The empty check
      // is needed because end then points at the terminator, just as after a valid number.
      if (value->empty() || *end != 0 || n < 0) return fail(i, key + " needs a number");
      (key == "status" ? current->status : current->timeout_seconds) = static_cast<int>(n);
    } else if (key == "stdout") current->stdout_pattern = *value;
    else if (key == "expect-no-file") current->expected_files.push_back({*value, true, ""});
    else if (key == "pending") {
      if (value->empty()) return fail(i, "pending names what the case waits for");
      current->pending = *value;
    }
  }
  // Done after the loop because a case's checks may stand anywhere below its name, or come from
  // the defaults. An empty stdout value counts as a check, since the pattern is then set and
  // demands empty output.
  for (const E2eCase& c : file.cases)
    if (!c.stdout_pattern && c.expected_files.empty())
      return fail(static_cast<size_t>(c.line - 1), "case '" + c.name + "' checks nothing (no stdout or expect-file)");
  return file;
}

bool MatchesPattern(const std::string& pattern, const std::string& actual) {
  return MatchFrom(Compile(pattern), 0, actual, 0);
}

// The limit counts input bytes, not the longer escaped text. Backslashes are doubled, so a literal
// backslash and n can't be mistaken for a line feed.
std::string ShowBytes(const std::string& bytes, size_t limit) {
  std::string out;
  static const char* const kHex = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    // Unsigned, so that bytes from 128 up give a valid index into the digits: byte 195 is 12 * 16
    // + 3 and shows as \xc3.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') out += "\\n\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 32 || c >= 127) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else out += static_cast<char>(c);
  }
  if (bytes.size() > limit) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}
