// Time, dates and browser detection. Date texts are formatted in the C
// locale into bounded buffers, so their sizes never depend on the process
// locale; the date parser reads only inside its text.
#include "runtime/dates.h"

#include <sys/time.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale.h>

#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/files.h"
#include "runtime/variables.h"

namespace {

locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// strftime into a buffer of `limit` bytes (the NUL included); a text that
// does not fit gives the empty text.
std::string Format(const char* format, const struct tm& tm, size_t limit) {
  char buf[64];
  if (limit > sizeof buf) limit = sizeof buf;
  size_t n = CLocale() ? strftime_l(buf, limit, format, &tm, CLocale()) : std::strftime(buf, limit, format, &tm);
  return std::string(buf, n);
}

// The local calendar time of t, when the platform can compute it.
bool LocalTime(int64_t t, struct tm* tm) {
  if (t < std::numeric_limits<time_t>::min() || t > std::numeric_limits<time_t>::max()) return false;
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, tm) != nullptr;
}

void SleepOnce(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // The SIGALRM handler only counts; sleep on after an interruption.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Digits from p, at most up to end; stops short of overflowing an int.
int ReadNumber(const char*& p, const char* end) {
  long long n = 0;
  while (p < end && IsAsciiDigit(*p)) {
    if (n < 100000000) n = n * 10 + (*p - '0');
    ++p;
  }
  return static_cast<int>(n);
}

int CurrentCentury() {
  time_t now = std::time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) return 20;
  return (tm.tm_year + 1900) / 100;
}

bool IsNumberByte(char c) {
  return IsAsciiDigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

// A number: the longest run of digits and ".+-eE".
Span NumberAt(Span text, size_t i) {
  size_t j = i;
  while (j < text.size() && IsNumberByte(text[j])) ++j;
  return i < text.size() ? text.substr(i, j - i) : Span("");
}

// The number after the first occurrence of `word`, blanks skipped.
Span NumberAfter(Span agent, Span word) {
  size_t i = agent.find(word) + word.size();
  while (i < agent.size() && IsBlank(agent[i])) ++i;
  return NumberAt(agent, i);
}

}  // namespace

void SleepMs(int ms) {
  if (ms <= 0) return;
  if (ms < 1000) {
    SleepOnce(ms);
    return;
  }
  for (int i = ms / 500; i > 0; --i) SleepOnce(500);
}

void FileWaitStep(int ms, Span file_name) {
  // An empty "cart" matches every name, an unset one none.
  if (IsVarSet("cart")) {
    Span cart = GetVar("cart");
    if (IsNone(cart) || cart.empty() || EndsWithNoCase(file_name, cart)) RunStatementText("x-cart-busy");
  }
  SleepMs(ms);
}

double KTime() { return 0.0; }

double RTime() {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0.0;
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1000000.0;
}

void SetDateFields(int64_t t) {
  DateState& d = g_ctx->dates;
  d.date_text.clear();
  d.time_text.clear();
  d.date_fields.clear();
  if (t <= 0) return;
  struct tm tm;
  if (!LocalTime(t, &tm)) return;
  // The fields text has fixed columns for a four-digit year.
  if (tm.tm_year > 9999 - 1900) return;
  d.date_text = Format("%b %d %Y", tm, 12);
  d.time_text = Format("%H:%M:%S", tm, 12);
  std::string mdy = Format("%m %d %y", tm, 12);
  d.date_fields = Format("%d %m %y %Y %j %H %M %S %w", tm, 30);
  d.weekday_short = Format("%a", tm, 12);
  d.weekday_long = Format("%A", tm, 12);
  d.month_short = Format("%b", tm, 12);
  d.month_long = Format("%B", tm, 12);
  d.time_zone = Format("%z", tm, 12);
  if (mdy.size() == 8) {
    d.month_digits = mdy.substr(0, 2);
    d.day_digits = mdy.substr(3, 2);
    d.year_digits = mdy.substr(6, 2);
  }
}

std::optional<std::string> FormatLocalTime(int64_t t, const char* format, size_t limit) {
  struct tm tm;
  if (!LocalTime(t, &tm)) return std::nullopt;
  std::string text = Format(format, tm, limit);
  if (text.empty()) return std::nullopt;
  return text;
}

std::array<int, 3> ParseDate(Span text) {
  const char* p = text.data();
  const char* end = SpanEnd(text);
  int n[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      while (p < end && IsAsciiDigit(*p)) ++p;
      while (p < end && !IsAsciiDigit(*p)) ++p;
    }
    n[k] = ReadNumber(p, end);
  }
  int day, month, year;
  const bool iso = text.size() > 4 && IsAsciiDigit(text[0]) && IsAsciiDigit(text[1]) && IsAsciiDigit(text[2]) &&
                   IsAsciiDigit(text[3]) && text[4] == '-';
  if (iso || (text.size() > 4 && text[3] == '-')) {
    year = n[0], month = n[1], day = n[2];
  } else {
    month = n[0], day = n[1], year = n[2];
  }
  if (year <= 99) {
    // The century of the request, from the fields text ("dd mm yy YYYY ..."),
    // or from the clock when the request has no date.
    const std::string& f = g_ctx->dates.date_fields;
    int century = f.size() >= 11 && IsAsciiDigit(f[9]) && IsAsciiDigit(f[10]) ? (f[9] - '0') * 10 + (f[10] - '0')
                                                                               : CurrentCentury();
    year = year + century * 100 - 1900;
  } else if (year >= 1900) {
    year -= 1900;
  }
  return {day, month, year};
}

void DetectBrowser() {
  RequestContext& c = *g_ctx;
  const char* env = std::getenv("HTTP_USER_AGENT");
  if (!env) {
    c.request_flags |= kBrowserOther;
    return;
  }
  Span agent(env);
  if (agent.find("Mozilla/") == Span::npos) {
    SetVar("browser_type", "UK");
    SetVar("browser_version", "0");
    c.request_flags |= kBrowserOther;
    return;
  }
  c.request_flags |= kBrowserMozilla;
  Span type, version;
  if (agent.find("MSIE") != Span::npos) {
    type = "IE", version = NumberAfter(agent, "MSIE");
    c.request_flags |= kBrowserIE;
  } else if (agent.find("Opera") != Span::npos) {
    type = "OP", version = NumberAfter(agent, "Opera");
    c.request_flags |= kBrowserOpera;
  } else if (agent.find("compatible") != Span::npos) {
    // The version sits at the ninth character, just after a leading "Mozilla/".
    type = "UK", version = NumberAt(agent, 8);
    c.request_flags |= kBrowserOther;
  } else {
    type = "NS", version = NumberAt(agent, 8);
    c.request_flags |= kBrowserNS;
  }
  SetVar("browser_type", type);
  SetVar("browser_version", version);
}
