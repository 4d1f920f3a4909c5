// Date texts, the date parser, browser detection and sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "engine_test_support.h"
#include "runtime/dates.h"
#include "test_support.h"

namespace {

constexpr int64_t kMonday13March2000 = 952935533;  // 08:18:53 UTC

void UseUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace

TEST(Dates, SetDateFieldsFormatsEveryText) {
  UseUtc();
  TestRequest req;
  SetDateFields(kMonday13March2000);
  const DateState& d = req.ctx->dates;
  EXPECT_EQ(d.date_text, "Mar 13 2000");
  EXPECT_EQ(d.time_text, "08:18:53");
  EXPECT_EQ(d.date_fields, "13 03 00 2000 073 08 18 53 1");
  EXPECT_EQ(d.month_digits, "03");
  EXPECT_EQ(d.day_digits, "13");
  EXPECT_EQ(d.year_digits, "00");
  EXPECT_EQ(d.weekday_short, "Mon");
  EXPECT_EQ(d.weekday_long, "Monday");
  EXPECT_EQ(d.month_short, "Mar");
  EXPECT_EQ(d.month_long, "March");
  EXPECT_EQ(d.time_zone, "+0000");
}

TEST(Dates, TimeNotPositiveEmptiesDateTimeAndFieldsOnly) {
  UseUtc();
  TestRequest req;
  SetDateFields(kMonday13March2000);
  SetDateFields(0);
  const DateState& d = req.ctx->dates;
  EXPECT_EQ(d.date_text, "");
  EXPECT_EQ(d.time_text, "");
  EXPECT_EQ(d.date_fields, "");
  EXPECT_EQ(d.month_long, "March");
  EXPECT_EQ(d.day_digits, "13");
}

TEST(Dates, ParseDateReadsBothOrders) {
  UseUtc();
  TestRequest req;
  SetDateFields(kMonday13March2000);
  struct Case {
    const char* text;
    int day, month, year;
  };
  const Case cases[] = {
      {"3/13/2000", 13, 3, 100},
      {"100-03-13", 13, 3, 100},   // fourth character '-': year first, counted from 1900
      {"3/13/99", 13, 3, 199},     // two-digit years take the request's century
      {"3/13/7", 13, 3, 107},
      {"2000-03-13", 13, 3, 100},  // four digits and '-': year first
      {"2009-2-3", 3, 2, 109},
      {"20000-03-13", 3, 20000, 113},  // five digits: month first
      {"12.1.1850", 1, 12, 1850},  // 100 to 1899 stay as they are
      {"5", 0, 5, 100},            // missing numbers read 0
      {"", 0, 0, 100},
  };
  for (const Case& c : cases) {
    std::array<int, 3> f = ParseDate(c.text);
    EXPECT_EQ(f[0], c.day) << c.text;
    EXPECT_EQ(f[1], c.month) << c.text;
    EXPECT_EQ(f[2], c.year) << c.text;
  }
}

TEST(Dates, ParseDateStopsAtTheEndOfItsSpan) {
  TestRequest req;
  SetDateFields(kMonday13March2000);
  const char text[] = "3/13/2000";
  std::array<int, 3> f = ParseDate(Span(text, 4));  // "3/13"
  EXPECT_EQ(f[0], 13);
  EXPECT_EQ(f[1], 3);
  EXPECT_EQ(f[2], 100);  // a missing year reads 0 and takes the century
}

TEST(Dates, ParseDateTakesTheCenturyFromTheClockWithoutDateFields) {
  TestRequest req;
  SetDateFields(0);  // as after "utc 0": the fields text is empty
  time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  int century = (tm.tm_year + 1900) / 100;
  EXPECT_EQ(ParseDate("1/2/99")[2], 99 + century * 100 - 1900);
}

TEST(Browser, DetectBrowserClassifiesTheAgent) {
  struct Case {
    const char* agent;  // null: unset
    const char* type;   // null: no variables set
    const char* version;
    uint32_t bits;
  };
  const Case cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)", "IE", "5.01", kBrowserMozilla | kBrowserIE},
      {"Mozilla/4.7 [en] (X11; I; Linux)", "NS", "4.7", kBrowserMozilla | kBrowserNS},
      {"Mozilla/4.0 (compatible; Konqueror)", "UK", "4.0", kBrowserMozilla | kBrowserOther},
      {"Mozilla/5.0 (Windows) Opera  9.80", "OP", "9.80", kBrowserMozilla | kBrowserOpera},
      {"Lynx/2.8", "UK", "0", kBrowserOther},
      {"12345678.9 Mozilla/4.0", "NS", ".9", kBrowserMozilla | kBrowserNS},  // the ninth character, wherever "Mozilla/" is
      {"Mozilla/", "NS", "", kBrowserMozilla | kBrowserNS},                  // an empty version| kBrowserNS},  // ninth character, wherever "Mozilla/" is
      {nullptr, nullptr, nullptr, kBrowserOther},
  };
  for (const Case& c : cases) {
    TestRequest req;
    if (c.agent)
      setenv("HTTP_USER_AGENT", c.agent, 1);
    else
      unsetenv("HTTP_USER_AGENT");
    DetectBrowser();
    const char* label = c.agent ? c.agent : "(unset)";
    EXPECT_EQ(req.ctx->request_flags, c.bits) << label;
    if (c.type) {
      EXPECT_EQ(std::string(GetVar("browser_type")), c.type) << label;
      EXPECT_EQ(std::string(GetVar("browser_version")), c.version) << label;
    } else {
      EXPECT_FALSE(IsVarSet("browser_type"));
      EXPECT_FALSE(IsVarSet("browser_version"));
    }
  }
  unsetenv("HTTP_USER_AGENT");
}

TEST(FileWait, CartFilesRunTheSiteBusyRoutineFirst) {
  struct Case {
    const char* cart;  // null: unset
    const char* file;
    bool runs;
  };
  const Case cases[] = {
      {"00C13fag.dae", "/site/mall/carts/00C13FAG.DAE", true},  // any letter case
      {"00C13fag.dae", "/site/data/orders.vdb", false},
      {"", "/site/data/orders.vdb", true},  // an empty cart matches every name
      {nullptr, "/site/data/orders.vdb", false},
  };
  for (const Case& c : cases) {
    TestRequest req;
    DefinitionTables definitions;
    RunPageText("{define! x-cart-busy &busy = \"yes\"}");
    if (c.cart) SetVar("cart", c.cart);
    FileWaitStep(1, c.file);
    EXPECT_EQ(IsVarSet("busy"), c.runs) << (c.cart ? c.cart : "(unset)") << " " << c.file;
  }
}

TEST(Sleep, LongSleepsGoInHalfSecondSteps) {
  auto elapsed_ms = [](int ms) {
    auto t0 = std::chrono::steady_clock::now();
    SleepMs(ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  long short_sleep = elapsed_ms(120);
  EXPECT_GE(short_sleep, 120);
  EXPECT_LT(short_sleep, 400);
  long long_sleep = elapsed_ms(1400);  // two steps of 500 ms
  EXPECT_GE(long_sleep, 1000);
  EXPECT_LT(long_sleep, 1350);
}

TEST(Dates, HeaderDatesAfter2038) {
  TestRequest req;
  req.ctx->response.no_cache = 1;
  req.ctx->dates.request_time = 4102444800 + 86400;  // the Expires date is one day earlier
  std::string out = CaptureStdout([] { PrintHttpHeader(); });
  EXPECT_NE(out.find("Expires: Fri, 01 Jan 2100 00:00:00 GMT\r\n"), std::string::npos) << out;
}
