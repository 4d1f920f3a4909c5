// Carts and counter files. Every read-modify-write of a counter file or of
// the cart counter file happens under the file's byte-0 lock; a missing file
// is created by the same open that takes the lock and is never truncated
// before it, so concurrent requests always draw distinct numbers and ids.
#include "runtime/carts.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/page_finish.h"
#include "runtime/variables.h"

namespace {

constexpr size_t kIdLength = 12;
constexpr size_t kMaxDataFile = 1 << 20;  // counter and cart files are tiny

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Counter positions (1-based 6, 8, 10, 12) hold letters.
bool HasCounterLetters(Span id) {
  return id.size() >= kIdLength && IsLower(id[5]) && IsLower(id[7]) && IsLower(id[9]) && IsLower(id[11]);
}

// Today's "YYMDD" from the request's date texts; from the clock when the
// request has none (a date verb may have emptied them).
std::string TodayStamp() {
  const DateState& d = g_ctx->dates;
  std::string year = d.date_text.size() >= 2 ? d.date_text.substr(d.date_text.size() - 2) : d.year_digits;
  std::string month = d.month_digits, day = d.day_digits;
  bool usable = year.size() == 2 && IsAsciiDigit(year[0]) && IsAsciiDigit(year[1]) && month.size() == 2 &&
                IsAsciiDigit(month[0]) && IsAsciiDigit(month[1]) && day.size() == 2 && IsAsciiDigit(day[0]) &&
                IsAsciiDigit(day[1]);
  int m = usable ? (month[0] - '0') * 10 + (month[1] - '0') : 0;
  if (!usable || m < 1 || m > 12) {
    time_t now = std::time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d", tm.tm_year % 100, tm.tm_mday);
    year.assign(buf, 2);
    day.assign(buf + 2, 2);
    m = tm.tm_mon + 1;
  }
  std::string stamp = year;
  stamp += static_cast<char>('A' + m - 1);
  stamp += day;
  return stamp;
}

// Random bytes from the operating system; /dev/urandom when getrandom is
// not available.
void RandomBytes(unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got == n) return;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (got < n) {
      ssize_t r = read(fd, buf + got, n - got);
      if (r > 0)
        got += static_cast<size_t>(r);
      else if (!(r < 0 && errno == EINTR))
        break;
    }
    close(fd);
  }
  // No random source at all (not seen on Linux): the clock is better than nothing.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long mix = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16);
  for (; got < n; ++got, mix = mix * 6364136223846793005UL + 1442695040888963407UL) buf[got] = static_cast<unsigned char>(mix >> 33);
}

}  // namespace

bool HasCartShape(Span id) {
  if (id.size() != kIdLength) return false;
  for (size_t i : {0, 1, 3, 4})
    if (!IsAsciiDigit(id[i])) return false;
  if (id[2] < 'A' || id[2] > 'L') return false;
  for (size_t i : {5, 6, 7, 9, 10, 11})
    if (!IsLower(id[i])) return false;
  return id[8] == '.';
}

bool ValidCart(Span id) {
  if (!HasCartShape(id)) return false;
  if (id.substr(3, 2) == "00") return false;
  return id.substr(0, 5) <= Span(TodayStamp());
}

char RandomLetter() {
  unsigned char b = 0;
  RandomBytes(&b, 1);
  int c = b;
  while (c > 'z') c -= 26;
  while (c <= 'a' - 1) c += 26;
  return static_cast<char>(c);
}

void NextCartId(std::string& id) {
  if (!HasCounterLetters(id)) id = kNewCartFileId;
  id.resize(kIdLength);
  // The odometer: position 10 up, 6 down, 12 down, 8 up, then round again.
  for (;;) {
    if (id[9] < 'z') { ++id[9]; break; }
    id[9] = 'a';
    if (id[5] > 'a') { --id[5]; break; }
    id[5] = 'z';
    if (id[11] > 'a') { --id[11]; break; }
    id[11] = 'z';
    if (id[7] < 'z') { ++id[7]; break; }
    id[7] = 'a';
  }
  std::string stamp = TodayStamp();
  id.replace(0, 5, stamp);
  id[6] = RandomLetter();
  id[10] = RandomLetter();
  id[8] = '.';
}

Span NewCart() {
  RequestContext& c = *g_ctx;
  // The shared fixed cart is used only when page code put it into "cart";
  // a value from the request never joins it.
  Span chosen = GetTrustedVar("cart");
  if (!IsNone(chosen) && chosen == kSharedCartId) {
    c.carts.cart_id = kSharedCartId;
    return GetVar("cart");
  }
  std::string id = kNoCartFileId;
  const std::string& path = c.site.cart_file;
  FILE* f = OpenDataFile(path.c_str(), false, false);
  SetLastOpen(path);
  if (f) {
    std::string text = ReadDataFile(f);
    NextCartId(text);  // a short or malformed text counts as a new file's
    std::string record = text + "\n          ";
    // An id that could not be recorded could be drawn again: do not hand it out.
    id = WriteDataFile(f, record, false) ? text : kNoCartFileId;
    CloseDataFile(f, false);
  }
  c.carts.cart_id = id;
  SetVar("cart", id);
  return GetVar("cart");
}

std::string NextCounterValue(Span text, uint32_t limit) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t n = 0;
  for (; i < text.size() && IsAsciiDigit(text[i]); ++i) {
    n = n * 10 + (text[i] - '0');
    if (n > INT32_MAX) n = int64_t(INT32_MAX) + 1;  // clamped below
  }
  if (negative) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  int64_t value = n + 1;
  if (limit != 0 && (value < 0 || static_cast<uint64_t>(value) > limit)) value = 1;
  return std::to_string(value);
}

std::optional<std::string> BumpCounterFile(Span path, bool quiet) {
  std::string name(path);
  FILE* f = OpenDataFile(name.c_str(), false, quiet);
  SetLastOpen(path);
  if (!f) return std::nullopt;
  std::string value = NextCounterValue(ReadDataFile(f), 2147483646);
  bool written = WriteDataFile(f, value, true);
  CloseDataFile(f, false);
  if (!written) return std::nullopt;
  return value;
}

FILE* OpenDataFile(const char* path, bool append, bool quiet) {
  auto open = [&] { return append ? FileOpen(path, "a+") : FileOpenForRewrite(path); };
  if (!quiet) return open();
  QuietOpenScope scope;
  try {
    return open();
  } catch (const QuietOpenFailed&) {
    return nullptr;
  }
}

void CloseDataFile(FILE* stream, bool append) { FileClose(stream, append ? "a+" : "w+"); }

std::string ReadDataFile(FILE* stream) {
  std::fflush(stream);
  int fd = fileno(stream);
  std::string text;
  char buf[4096];
  off_t pos = 0;
  while (text.size() < kMaxDataFile) {
    ssize_t r = pread(fd, buf, sizeof buf, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buf, static_cast<size_t>(r));
    pos += r;
  }
  return text;
}

bool WriteDataFile(FILE* stream, Span text, bool truncate) {
  TerminationSignalsScope no_signal_cuts_the_write;
  std::fflush(stream);
  int fd = fileno(stream);
  // The space first: on a full disk the old number stays as it was.
  if (!FileReserve(fd, 0, static_cast<off_t>(text.size()))) return false;
  if (!FilePwriteAll(fd, text, 0)) return false;
  return !truncate || FileTruncate(fd, static_cast<off_t>(text.size()));
}
