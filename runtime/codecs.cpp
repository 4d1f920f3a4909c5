// Value codecs: hex byte pairs, "EE-" letter-pair values (plain, mixed with
// two random bytes, or enciphered), "HH:" packets, and the query texts of the
// form reader (quoted pair lines, button values turned back into a query).
#include "runtime/codecs.h"

#include <cstdlib>
#include <utility>

#include "runtime/output.h"

// --- Hexadecimal byte pairs ---

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The lenient digit arithmetic: lower case loses 32 more, letters 7 more.
int HexDigitValue(char c) {
  int v = static_cast<unsigned char>(c) - '0';
  if (v > 48) v -= 32;
  if (v > 9) v -= 7;
  return v;
}

}  // namespace

void PutHexByte(char* buf, unsigned char byte) {
  buf[0] = kHexDigits[byte >> 4];
  buf[1] = kHexDigits[byte & 15];
}

unsigned char GetHexByte(const char* p) {
  return static_cast<unsigned char>((HexDigitValue(p[0]) * 16 + HexDigitValue(p[1])) & 0xFF);
}

char HexPairValue(char hi, char lo) {
  const char pair[2] = {hi, lo};
  return static_cast<char>(GetHexByte(pair));
}

// --- "EE-" values ---

namespace {

bool IsMixedMode(char mode) { return mode == 'b' || mode == 'p' || mode == 'l' || mode == 'q'; }

}  // namespace

std::optional<std::string> EncodeValue(Span value, char mode) {
  if (IsNone(value) || value.empty()) return std::nullopt;
  std::string x(value);
  if (mode == 'b' || mode == 'p') {
    size_t n = value.size();
    x += static_cast<char>(std::rand() & 0xFF);
    x += static_cast<char>(std::rand() & 0xFF);
    // y[i] = x[i] - y[i+1], from the end down (modulo 256), in place.
    for (size_t i = n + 1; i-- > 0;)
      x[i] = static_cast<char>(static_cast<unsigned char>(x[i]) - static_cast<unsigned char>(x[i + 1]));
    std::swap(x[0], x[mode == 'b' ? 1 : n]);
  }
  std::string out;
  out.resize(x.size() * 2);
  for (size_t i = 0; i < x.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(x[i]);
    unsigned h = b >> 4;
    out[2 * i] = static_cast<char>('a' + (b & 15));
    out[2 * i + 1] = static_cast<char>(h < 8 ? 'k' + h : 'c' + (h - 8));
  }
  return out;
}

void DecodeValue(std::string& body, char mode) {
  if (mode == '@') {
    BlowfishSelectKey(kNone);
    body = DecryptBuffer(body, true);
    return;
  }
  // Letter pairs; an unpaired last letter gives nothing.
  size_t m = body.size() / 2;
  for (size_t i = 0; i < m; ++i) {
    unsigned lo = static_cast<unsigned>(static_cast<unsigned char>(body[2 * i]) - 'a');
    unsigned hi = static_cast<unsigned>(static_cast<unsigned char>(body[2 * i + 1]) - 'k');
    body[i] = static_cast<char>((lo | (hi << 4)) & 0xFF);
  }
  body.resize(m);
  if (!IsMixedMode(mode)) return;
  if (m < 3) {
    body.clear();
    return;
  }
  size_t n = m - 2;
  if (mode == 'b') std::swap(body[0], body[1]);
  else if (mode == 'p') std::swap(body[0], body[n]);
  else
    for (size_t i = 0; i < n; i += 2) std::swap(body[i], body[i + 1]);
  for (size_t i = 0; i < n; ++i)
    body[i] = static_cast<char>(static_cast<unsigned char>(body[i]) + static_cast<unsigned char>(body[i + 1]));
  body.resize(n);
}

std::string DecodeMarkedValue(Span value) {
  if (value.size() > 4 && value.substr(0, 3) == "EE-") {
    std::string body(value.substr(4));
    DecodeValue(body, value[3]);
    return body;
  }
  return std::string(value);
}

std::optional<std::string> EeDecode(Span value) {
  if (value.size() > 4 && value.substr(0, 3) == "EE-") return DecodeMarkedValue(value);
  return std::nullopt;
}

// --- "HH:" packets ---

namespace {

bool StandsForItself(char c, char escape) {
  return c != escape && (IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_');
}

bool IsPacket(Span text) { return text.size() >= 4 && text.substr(0, 3) == "HH:"; }

// Output targets of the packet and pair writers: a string, or the sink.
struct ToString {
  std::string& out;
  void Raw(Span s) { out.append(s); }
  void Char(char c) { out += c; }
};
struct ToSink {
  void Raw(Span s) { EmitRaw(s); }
  void Char(char c) { EmitChar(c); }
};

template <typename Out>
void HhEncodeTo(Span text, char escape, Out& out) {
  const char head[4] = {'H', 'H', ':', escape};
  out.Raw(Span(head, 4));
  size_t pending = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (StandsForItself(text[i], escape)) continue;
    out.Raw(text.substr(pending, i - pending));
    char esc[3] = {escape, 0, 0};
    PutHexByte(esc + 1, static_cast<unsigned char>(text[i]));
    out.Raw(Span(esc, 3));
    pending = i + 1;
  }
  if (!IsNone(text)) out.Raw(text.substr(pending));
}

template <typename Out>
bool HhDecodeTo(Span text, Out& out) {
  if (!IsPacket(text)) {
    if (!IsNone(text)) out.Raw(text);
    return false;
  }
  char escape = text[3];
  size_t pending = 4;
  for (size_t i = 4; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.Raw(text.substr(pending, i - pending));
      out.Char(' ');
      pending = i + 1;
    } else if (text[i] == escape && i + 2 < text.size()) {
      // An escape without two characters after it stays as it is.
      out.Raw(text.substr(pending, i - pending));
      out.Char(static_cast<char>(GetHexByte(text.data() + i + 1)));
      i += 2;
      pending = i + 1;
    }
  }
  out.Raw(text.substr(pending));
  return true;
}

}  // namespace

void EmitHhEncoded(Span text, char escape) {
  ToSink out;
  HhEncodeTo(text, escape, out);
}

std::string HhEncodeToString(Span text, char escape) {
  std::string s;
  s.reserve(text.size() + 120);
  ToString out{s};
  HhEncodeTo(text, escape, out);
  return s;
}

bool EmitHhDecoded(Span value) {
  ToSink out;
  return HhDecodeTo(value, out);
}

std::string HhDecodeToString(Span value) {
  std::string s;
  s.reserve(value.size());
  ToString out{s};
  HhDecodeTo(value, out);
  return s;
}

std::string HhDecode(Span value) { return HhDecodeToString(value); }

std::optional<std::string> HhDecodeField(Span field) {
  if (!IsPacket(field)) return std::nullopt;
  return HhDecodeToString(field);
}

// --- Query text ---

namespace {

// The walk of the pair writer: the pending run not yet written, and the
// output so far (its last byte decides the closing quote).
struct PairState {
  Span text;
  size_t pending = 0;
  std::string out;
};

// Writes the pending run up to `position`, moves the pending start past it
// and appends the byte.
void FlushPendingThenChar(PairState& st, size_t position, char byte) {
  st.out.append(st.text.substr(st.pending, position - st.pending));
  st.pending = position + 1;
  st.out += byte;
}

void QueryToPairs(Span query, std::string& result) {
  if (IsNone(query)) return;
  // The text ends at a NUL byte.
  size_t nul = query.find('\0');
  if (nul != Span::npos) query = query.substr(0, nul);
  if (!query.empty() && query[0] == '&') query = query.substr(1);
  if (query.empty()) return;
  PairState st;
  st.text = query;
  st.out.swap(result);
  st.out += '"';
  bool hh = false;
  const size_t n = query.size();
  for (size_t i = 0; i < n; ++i) {
    char c = query[i];
    switch (c) {
      case '=':
        FlushPendingThenChar(st, i, '"');
        st.out += " \"";
        if (i + 1 == n) st.out += '"';
        hh = false;
        break;
      case '&':
        FlushPendingThenChar(st, i, '"');
        st.out += i + 1 < n ? "\n\"" : "\n";
        hh = false;
        break;
      case '+':
        if (!hh) FlushPendingThenChar(st, i, ' ');
        break;
      case '%': {
        if (i + 2 >= n) break;  // too short for a pair: a literal '%'
        char byte = static_cast<char>(GetHexByte(query.data() + i + 1));
        st.out.append(query.substr(st.pending, i - st.pending));
        st.pending = i + 3;
        i += 2;
        // The decoded byte may not break the quoting or the lines.
        if (byte == '"') st.out += '\'';
        else if (byte == '\n') st.out += "\" \"";
        else if (byte != '\r') st.out += byte;
        break;
      }
      case 'H':
        if (n - i >= 5 && (query.substr(i, 5) == "HH%3A" || query.substr(i, 5) == "HH%3a")) hh = true;
        break;
      default:
        break;
    }
  }
  st.out.append(query.substr(st.pending));
  if (st.out.back() != '"' && st.out.back() != '\n') st.out += '"';
  result.swap(st.out);
}

}  // namespace

void EmitQueryAsPairs(Span query) {
  std::string s;
  QueryToPairs(query, s);
  EmitRaw(s);
}

std::string QueryToPairsString(Span query) {
  std::string s;
  QueryToPairs(query, s);
  return s;
}

std::optional<std::string> ButtonValueToQuery(Span value) {
  std::string s = QueryToPairsString(value);
  if (s.size() < 4) return std::nullopt;
  Span rest = Span(s).substr(1, s.size() - 2);
  if (EndsWithNoCaseSv(rest, ".y")) return std::nullopt;  // the y half of an image button
  if (EndsWithNoCaseSv(rest, ".x")) rest.remove_suffix(2);
  return HhDecodeToString(rest);
}
