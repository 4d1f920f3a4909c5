// Date and time verbs: the request's reference time and its date texts,
// conversions between epoch seconds and dates, and the clocks. Times are
// 64-bit throughout; numbers are written in the C locale. The date words
// (DATE, time, mm, ... datestring) are served from the dispatcher's common
// tail, after the page's own definitions.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/dates.h"
#include "runtime/output.h"
#include "runtime/writer.h"

namespace {

// The leading decimal integer of a text as atoi reads it (blanks, a sign,
// digits), in 64 bits and saturated at their bounds.
int64_t LeadingInt64(Span t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  uint64_t n = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  while (i < t.size() && IsAsciiDigit(t[i])) {
    const uint64_t d = static_cast<uint64_t>(t[i] - '0');
    n = n > (limit - d) / 10 ? limit : n * 10 + d;
    ++i;
  }
  if (!negative) return static_cast<int64_t>(n);
  return n == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(n);
}

void EmitInt64(int64_t x) {
  char* text = g_ctx->out.number_text;
  int n = std::snprintf(text, sizeof g_ctx->out.number_text, "%lld", static_cast<long long>(x));
  if (n > 0) EmitPadded(text, static_cast<size_t>(n));
}

void EmitReal(double x) {
  const char* text = RealToText(x);
  EmitPadded(text, std::strlen(text));
}

// Moves the reference time and makes the date texts again.
void SetReferenceTime(int64_t t) {
  DateState& d = g_ctx->dates;
  d.reference_time = static_cast<time_t>(t < 0 ? 0 : t);
  SetDateFields(d.reference_time);
}

// A column of the fields text ("%d %m %y %Y %j %H %M %S %w"), or the
// default when the request has no date.
void EmitColumn(size_t from, size_t length, const char* fallback) {
  const std::string& f = g_ctx->dates.date_fields;
  EmitSpanOrDefault(f.size() >= from + length ? Span(f).substr(from, length) : kNone, fallback);
}

// The local date of the verb's N as `format`, when N is positive.
void EmitDateOf(const VerbCall& call, const char* format, size_t limit) {
  std::optional<std::string> arg;
  NextArgScript(call.start, call.end, &arg);
  if (!arg) return;
  const int64_t t = LeadingInt64(*arg);
  if (t <= 0) return;
  if (std::optional<std::string> text = FormatLocalTime(t, format, limit)) EmitSpan(*text);
}

}  // namespace

void VerbSysutc(const VerbCall&) { EmitInt64(static_cast<int64_t>(std::time(nullptr))); }

void VerbUtc(const VerbCall& call) {
  if (!call.suffix) {
    EmitInt64(static_cast<int64_t>(g_ctx->dates.reference_time));
    return;
  }
  std::optional<std::string> arg;
  ArgBySuffix(call.start, call.end, call.suffix, &arg);
  SetReferenceTime(arg ? LeadingInt64(*arg) : 0);
}

void VerbUtcBack(const VerbCall&) { SetReferenceTime(static_cast<int64_t>(g_ctx->dates.request_time)); }

// "%b %d %Y" holds at most 11 characters; a longer text is not written.
void VerbUtcDATE(const VerbCall& call) { EmitDateOf(call, "%b %d %Y", 12); }

void VerbUtcdate(const VerbCall& call) { EmitDateOf(call, "%m/%d/%y", 64); }

void VerbDateToUtc(const VerbCall& call) {
  std::optional<std::string> arg;
  ArgBySuffix(call.start, call.end, call.suffix, &arg);
  if (!arg) return;
  const std::array<int, 3> date = ParseDate(*arg);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_isdst = -1;  // unknown: mktime finds the zone's rule for that day
  tm.tm_mday = date[0];
  tm.tm_mon = date[1] - 1;
  tm.tm_year = date[2];
  EmitInt64(static_cast<int64_t>(std::mktime(&tm)));
}

void VerbRtime(const VerbCall&) { EmitReal(RTime()); }

void VerbKtime(const VerbCall&) { EmitReal(KTime()); }

void VerbTimer(const VerbCall&) { EmitReal(static_cast<double>(std::clock()) / 1000000.0); }

// --- The date words of the common tail ---

void VerbDateText(const VerbCall&) { EmitSpan(g_ctx->dates.date_text); }
void VerbTimeText(const VerbCall&) { EmitSpan(g_ctx->dates.time_text); }
void VerbDay(const VerbCall&) { EmitColumn(0, 2, "00"); }
void VerbMonthDigits(const VerbCall&) { EmitColumn(3, 2, "00"); }
void VerbYear2(const VerbCall&) { EmitColumn(6, 2, "00"); }
void VerbYear4(const VerbCall&) { EmitColumn(9, 4, "0000"); }
void VerbDayOfYear(const VerbCall&) { EmitColumn(14, 3, "000"); }
void VerbHour(const VerbCall&) { EmitColumn(18, 2, "00"); }
void VerbMinute(const VerbCall&) { EmitColumn(21, 2, "00"); }
void VerbSecond(const VerbCall&) { EmitColumn(24, 2, "00"); }

// "01" for Sunday up to "07" for Saturday.
void VerbWeekdayNumber(const VerbCall&) {
  const std::string& f = g_ctx->dates.date_fields;
  if (f.size() < 28 || !IsAsciiDigit(f[27])) {
    EmitString("00");
    return;
  }
  const char text[2] = {'0', static_cast<char>(f[27] + 1)};
  EmitPadded(text, 2);
}

void VerbWkday(const VerbCall&) { EmitSpan(g_ctx->dates.weekday_short); }
void VerbWeekday(const VerbCall&) { EmitSpan(g_ctx->dates.weekday_long); }
void VerbMon(const VerbCall&) { EmitSpan(g_ctx->dates.month_short); }
void VerbMonth(const VerbCall&) { EmitSpan(g_ctx->dates.month_long); }
void VerbTmz(const VerbCall&) { EmitSpan(g_ctx->dates.time_zone); }
void VerbDatestring(const VerbCall&) { EmitSpan(g_ctx->dates.date_fields); }
