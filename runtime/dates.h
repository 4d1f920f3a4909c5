// Time, dates and browser detection: the request's date texts, clocks, the
// date parser, millisecond sleeps, the wait step of the file-open retry loop
// and the browser bits of the request flags.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "runtime/text.h"

struct DateState {
  time_t reference_time = 0;  // time base of the date verbs
  time_t request_time = 0;    // time of the set-up
  // Made by SetDateFields from one time value, in local time, C locale.
  std::string date_text;       // "%b %d %Y"
  std::string time_text;       // "%H:%M:%S"
  std::string date_fields;     // "%d %m %y %Y %j %H %M %S %w"
  std::string weekday_short, weekday_long, month_short, month_long, time_zone;
  std::string month_digits, day_digits, year_digits;  // "%m %d %y" cut in three
};

// Request flag bits set by DetectBrowser.
inline constexpr uint32_t kBrowserOther = 0x1;
inline constexpr uint32_t kBrowserMozilla = 0x2;
inline constexpr uint32_t kBrowserIE = 0x10;
inline constexpr uint32_t kBrowserNS = 0x20;
inline constexpr uint32_t kBrowserOpera = 0x40;

// Below 1000 ms one sleep; from 1000 ms on, (ms / 500) sleeps of 500 ms.
void SleepMs(int ms);
// One wait of the file-open retry loop: runs the site's "x-cart-busy" first
// when the file name ends with the request's cart id, then sleeps.
void FileWaitStep(int ms, Span file_name);
double KTime();  // always 0
// Wall-clock seconds with microseconds; 0 when the clock cannot be read.
double RTime();
// Fills the request's date texts from the local time of t. A t that is not
// positive, that the platform cannot convert, or whose local year has more
// than four digits empties the date, time and fields texts and keeps the
// others.
void SetDateFields(int64_t t);
// The local time of t formatted in the C locale into `limit` bytes (the NUL
// included); none when t cannot be converted or the text does not fit.
std::optional<std::string> FormatLocalTime(int64_t t, const char* format, size_t limit);
// Reads a date text: {day, month, year counted from 1900}. Year first
// ("2009-02-13", "109-02-13") when the text begins with four digits and a
// '-', or when its fourth character is '-'; otherwise month first.
std::array<int, 3> ParseDate(Span text);
// Sets the browser bits of the request flags and the browser variables.
void DetectBrowser();
