// Time, dates and browser detection: the request's date texts, clocks, the
// date parser, millisecond sleeps and the browser bits of the request flags.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/text.h"

struct DateState {
  int32_t reference_time = 0;  // time base of the date verbs
  int32_t request_time = 0;    // time of the set-up
  std::string date_text, time_text, date_fields;
  std::string weekday_short, weekday_long, month_short, month_long, time_zone;
  std::string month_digits, day_digits, year_digits;
};

void SleepMs(int ms);
// Wall-clock seconds with microseconds.
double RTime();
// Sets the browser bits of the request flags and the browser variables.
void DetectBrowser();
// One wait of the file-open retry loop: runs the site's "x-cart-busy" first
// when the file is the request's cart file, then sleeps `ms` milliseconds.
void FileWaitStep(int ms, Span name);
