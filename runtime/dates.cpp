// Placeholder until the dates and browser detection land.
#include <sys/time.h>

#include <ctime>

#include "runtime/context.h"
#include "runtime/dates.h"

void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}
double RTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}
void DetectBrowser() {}
