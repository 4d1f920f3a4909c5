// Number and math verbs: counting, number tests and shapes, random numbers
// from the operating system, amounts, raw little-endian numbers, bits, the
// flag words of the request ("setgf.", "ifgf" on the request flags;
// "setlm.", "iflm." on the link-mode word of "url"), and the math functions
// with the trigonometry in degrees.
// Integers never overflow: texts read as saturated 32-bit integers, bit
// numbers and shifts are unsigned and taken modulo 32. Numbers are written
// in the C locale.
#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/output.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

// The rounded factors between degrees and radians that the language uses.
constexpr double kDegreesToRadians = 0.01745329252;
constexpr double kRadiansToDegrees = 57.29577951;

// The bit that flag number n names (from 1): value 1 shifted left by n-1,
// the shift taken modulo 32.
uint32_t FlagBit(uint32_t n) { return uint32_t{1} << ((n - 1u) & 31u); }

void SetFlag(uint32_t& word, const std::optional<std::string>& arg, bool plus_mask) {
  if (!arg) return;
  const int n = AtoiSpan(*arg);
  const uint32_t u = static_cast<uint32_t>(n);
  if (n == 0) {
    word = 0;
  } else if (n > 0) {
    if (plus_mask && !arg->empty() && (*arg)[0] == '+')
      word |= u;
    else
      word |= FlagBit(u);
  } else {
    word &= ~FlagBit(0u - u);
  }
}

// Writes the word (and sets the condition) when N is the "whole word" value,
// else tests bit N.
void TestFlag(uint32_t word, int n, int whole_word_n) {
  if (n == whole_word_n) {
    EmitInt(static_cast<int32_t>(word));
    g_ctx->condition = 1;
  } else {
    g_ctx->condition = (word & FlagBit(static_cast<uint32_t>(n))) != 0;
  }
}

// atof of a text: its leading floating-point number, 0 when there is none.
// (A copy, so the conversion stops at the text's end.)
double LeadingDouble(Span t) {
  if (t.empty()) return 0;
  std::string copy(t);
  return std::strtod(copy.c_str(), nullptr);
}

void EmitBytesPadded(const unsigned char* bytes, size_t n) {
  EmitPadded(reinterpret_cast<const char*>(bytes), n);
}

// The little-endian bytes of the low `n` bytes of x.
void EmitLittleEndian(uint64_t x, size_t n) {
  unsigned char bytes[8];
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(x >> (8 * i));
  EmitBytesPadded(bytes, n);
}

// The low `n` bytes of the verb's integer argument, little-endian.
void EmitIntegerBytes(const VerbCall& call, size_t n) {
  if (std::optional<std::string> v = LastNonEmpty(call)) EmitLittleEndian(static_cast<uint32_t>(AtoiSpan(*v)), n);
}

uint64_t ReadLittleEndian(Span t, size_t n) {
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) x |= static_cast<uint64_t>(Byte(t[i])) << (8 * i);
  return x;
}

// A uniform draw from 1 to n (n >= 1) from the operating system's random
// source; 0 when the source cannot be read.
uint64_t DrawFromOne(uint64_t n) {
  // Values at or above the last whole multiple of n are drawn again, so
  // every result is equally likely.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % n + 1) % n;
  for (;;) {
    uint64_t r;
    ssize_t got = getrandom(&r, sizeof r, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof r)) return 0;
    if (r <= limit) return r % n + 1;
  }
}

// The one conversion of an "amt" format: "%" flags width ".precision" "l"
// letter, with the text before and after it.
struct AmountFormat {
  Span before, after;
  std::string conversion;  // rebuilt from its parts, never the page's text
};

// The format cut at its second '%', when it has the accepted shape: text
// without '%', one '%', flags from "-+ #0", a width of at most 999, a '.'
// and a precision of at most 999, an 'l', one of e E f g G, any text.
std::optional<AmountFormat> ParseAmountFormat(Span format) {
  const size_t percent = format.find('%');
  if (percent == Span::npos) return std::nullopt;
  const size_t second = format.find('%', percent + 1);
  if (second != Span::npos) format = format.substr(0, second);
  AmountFormat f;
  f.before = format.substr(0, percent);
  size_t i = percent + 1;
  bool flags[5] = {false, false, false, false, false};
  const char kFlags[] = "-+ #0";
  for (; i < format.size(); ++i) {
    const char* k = static_cast<const char*>(std::memchr(kFlags, format[i], 5));
    if (!k) break;
    flags[k - kFlags] = true;
  }
  auto number = [&](long* value) {
    const size_t from = i;
    long n = 0;
    while (i < format.size() && IsAsciiDigit(format[i])) {
      if (n <= 999) n = n * 10 + (format[i] - '0');
      ++i;
    }
    *value = n;
    return i > from;
  };
  long width = 0, precision = 0;
  const bool has_width = number(&width);
  bool has_precision = false;
  if (i < format.size() && format[i] == '.') {
    ++i;
    number(&precision);
    has_precision = true;
  }
  if (width > 999 || precision > 999) return std::nullopt;
  if (i < format.size() && format[i] == 'l') ++i;
  if (i >= format.size() || !std::memchr("eEfgG", format[i], 5)) return std::nullopt;
  const char letter = format[i++];
  f.after = format.substr(i);
  f.conversion = "%";
  for (int k = 0; k < 5; ++k)
    if (flags[k]) f.conversion += kFlags[k];
  if (has_width) f.conversion += std::to_string(width);
  if (has_precision) {
    f.conversion += '.';
    f.conversion += std::to_string(precision);
  }
  f.conversion += letter;
  return f;
}

template <typename F>
void MathVerb(const VerbCall& call, F f) {
  if (std::optional<std::string> x = LastNonEmpty(call)) EmitNumber(f(LeadingDouble(*x)));
}

// The bit number and value of "bit", "bitset" and "bitclr": N (non-empty,
// the next word) and VALUE (non-empty, by suffix).
struct BitArgs {
  std::optional<std::string> n, value;
};

BitArgs FetchBitArgs(const VerbCall& call) {
  BitArgs a;
  const char* p = NextArgBracketedNonEmpty(call.start, call.end, call.suffix, &a.n);
  if (a.n) ArgBySuffixNonEmpty(p, call.end, call.suffix, &a.value);
  return a;
}

uint32_t BitOf(const std::string& n) { return uint32_t{1} << (static_cast<uint32_t>(AtoiSpan(n)) & 31u); }

}  // namespace

// --- Flag words ---

void VerbSetgf(const VerbCall& call) { SetFlag(g_ctx->request_flags, RestAfterName(call, 6), false); }

void VerbSetlm(const VerbCall& call) { SetFlag(g_ctx->link_flags, RestAfterName(call, 6), true); }

void VerbIfgf(const VerbCall& call) {
  if (std::optional<std::string> arg = LastNonEmpty(call)) TestFlag(g_ctx->request_flags, AtoiSpan(*arg), 0);
}

// An evaluated argument that is empty reads as 0, which names bit 32 (the
// shift taken modulo 32: the word's highest bit).
void VerbIflm(const VerbCall& call) {
  if (std::optional<std::string> arg = RestAfterName(call, 5)) TestFlag(g_ctx->link_flags, AtoiSpan(*arg), 1);
}

// --- Counting and number shapes ---

void VerbPlusPlus(const VerbCall&) {
  int32_t& n = g_ctx->page_counter;
  if (n < INT32_MAX) ++n;
  EmitInt(n);
}

void VerbInt(const VerbCall& call) {
  std::optional<std::string> v = LastNonEmpty(call);
  if (!v) return;
  const size_t dot = v->rfind('.');
  EmitSpan(dot == std::string::npos ? Span(*v) : Span(*v).substr(0, dot));
}

void VerbRemainder(const VerbCall& call) {
  std::optional<std::string> v = LastNonEmpty(call);
  if (!v) return;
  const size_t dot = v->rfind('.');
  if (dot == std::string::npos || dot + 1 >= v->size())
    EmitSpan("0");
  else
    EmitSpan(Span(*v).substr(dot));
}

void VerbIfnum(const VerbCall& call) {
  std::optional<std::string> v = LastNonEmpty(call);
  g_ctx->condition = v && IsNumber(*v);
}

// Drawn from the operating system's random source, not from a generator
// seeded by the clock: pages use it for codes that must not be guessed.
void VerbRand(const VerbCall& call) {
  std::optional<std::string> v = LastNonEmpty(call);
  if (!v) return;
  const int64_t n = AtoiSpan(*v);
  const uint64_t range = static_cast<uint64_t>(n < 0 ? -n : n);
  if (range == 0) return;
  const uint64_t r = DrawFromOne(range);
  if (r == 0) return;
  char* text = g_ctx->out.number_text;
  int len = std::snprintf(text, sizeof g_ctx->out.number_text, "%llu", static_cast<unsigned long long>(r));
  if (len > 0) EmitPadded(text, static_cast<size_t>(len));
}

// The page's format is never handed to the formatter: only a conversion
// rebuilt from the accepted shape formats the number, and the result must
// fit the 1000-byte scratch text.
void VerbAmt(const VerbCall& call) {
  std::optional<std::string> number, format;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &number);
  if (!number) return;
  ArgBySuffixNonEmpty(p, call.end, call.suffix, &format);
  if (!format) return;
  std::optional<AmountFormat> f = ParseAmountFormat(*format);
  if (!f) return;
  char* text = g_ctx->out.number_text;
  const size_t room = sizeof g_ctx->out.number_text;
  const size_t before = f->before.size(), after = f->after.size();
  if (before >= room) return;
  const int n = std::snprintf(text + before, room - before, f->conversion.c_str(), LeadingDouble(*number));
  if (n < 0) return;
  const size_t total = before + static_cast<size_t>(n) + after;
  if (total >= room || total == 0) return;
  std::memmove(text + before + n, f->after.data(), after);
  std::memcpy(text, f->before.data(), before);
  EmitPadded(text, total);
}

// --- Raw little-endian numbers ---

// The byte count chooses the kind: 8 or more a double, 4 to 7 a 32-bit,
// 2 or 3 a 16-bit, 1 an 8-bit integer, all signed.
void VerbItoa(const VerbCall& call) {
  std::optional<std::string> v = LastNonEmpty(call);
  if (!v) return;
  const size_t n = v->size();
  if (n >= 8) {
    const uint64_t bits = ReadLittleEndian(*v, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    EmitRounded(d);
  } else if (n >= 4) {
    EmitInt(static_cast<int32_t>(static_cast<uint32_t>(ReadLittleEndian(*v, 4))));
  } else if (n >= 2) {
    EmitInt(static_cast<int16_t>(static_cast<uint16_t>(ReadLittleEndian(*v, 2))));
  } else {
    EmitInt(static_cast<int8_t>(static_cast<uint8_t>(ReadLittleEndian(*v, 1))));
  }
}

void VerbAtof(const VerbCall& call) {
  std::optional<std::string> v = LastNonEmpty(call);
  if (!v) return;
  const double d = LeadingDouble(*v);
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  EmitLittleEndian(bits, 8);
}

void VerbAtoi(const VerbCall& call) { EmitIntegerBytes(call, 4); }

void VerbAtos(const VerbCall& call) { EmitIntegerBytes(call, 2); }

void VerbAtoc(const VerbCall& call) { EmitIntegerBytes(call, 1); }

// --- Bits, numbered from 0 ---

void VerbBit(const VerbCall& call) {
  BitArgs a = FetchBitArgs(call);
  if (!a.n) {
    g_ctx->condition = 0;
    return;
  }
  if (!a.value) return;
  g_ctx->condition = (static_cast<uint32_t>(AtoiSpan(*a.value)) & BitOf(*a.n)) != 0;
}

void VerbBitset(const VerbCall& call) {
  BitArgs a = FetchBitArgs(call);
  if (a.n && a.value) EmitInt(static_cast<int32_t>(static_cast<uint32_t>(AtoiSpan(*a.value)) | BitOf(*a.n)));
}

void VerbBitclr(const VerbCall& call) {
  BitArgs a = FetchBitArgs(call);
  if (a.n && a.value) EmitInt(static_cast<int32_t>(static_cast<uint32_t>(AtoiSpan(*a.value)) & ~BitOf(*a.n)));
}

// --- Math ---

void VerbSqrt(const VerbCall& call) { MathVerb(call, [](double x) { return std::sqrt(x); }); }
void VerbLog(const VerbCall& call) { MathVerb(call, [](double x) { return std::log(x); }); }
void VerbLog10(const VerbCall& call) { MathVerb(call, [](double x) { return std::log10(x); }); }
void VerbAbs(const VerbCall& call) { MathVerb(call, [](double x) { return std::fabs(x); }); }
void VerbSin(const VerbCall& call) { MathVerb(call, [](double x) { return std::sin(x * kDegreesToRadians); }); }
void VerbCos(const VerbCall& call) { MathVerb(call, [](double x) { return std::cos(x * kDegreesToRadians); }); }
void VerbTan(const VerbCall& call) { MathVerb(call, [](double x) { return std::tan(x * kDegreesToRadians); }); }
void VerbAsin(const VerbCall& call) { MathVerb(call, [](double x) { return std::asin(x) * kRadiansToDegrees; }); }
void VerbAcos(const VerbCall& call) { MathVerb(call, [](double x) { return std::acos(x) * kRadiansToDegrees; }); }
void VerbAtan(const VerbCall& call) { MathVerb(call, [](double x) { return std::atan(x) * kRadiansToDegrees; }); }

void VerbPow(const VerbCall& call) {
  std::optional<std::string> base, exponent;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &base);
  if (!base) return;
  NextArgBracketed(p, call.end, call.suffix, &exponent);
  if (!exponent) return;
  EmitNumber(std::pow(LeadingDouble(*base), LeadingDouble(*exponent)));
}
