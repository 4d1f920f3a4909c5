// What every loop verb does with the two interpreter counters when it ends.
#pragma once

#include "runtime/context.h"

// A loop consumes one pending loop break (a positive break count is lowered
// by one, any other becomes 0), and a 'break' (return count -1) ends only
// the loop.
inline void EndLoopCounters() {
  RequestContext& c = *g_ctx;
  if (c.break_count > 0)
    --c.break_count;
  else
    c.break_count = 0;
  if (c.return_count < 0) c.return_count = 0;
}
