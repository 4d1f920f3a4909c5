// The waiting allocation policy and TextBuf.
#include <gtest/gtest.h>

#include <chrono>

#include "runtime/memory.h"
#include "test_support.h"

TEST(AllocationPolicy, RefusalsAreWaitedForAndNoted) {
  TestRequest req;
  g_simulated_alloc_refusals = 3;
  void* block = AllocWait(1234);
  ASSERT_NE(block, nullptr);
  std::free(block);
  // Each of the three refusals adds one note with the size asked for. The notes are separated by
  // "\r\n", with none after the last.
  EXPECT_EQ(std::string(GetVar("xb-allocwait")), "1234\r\n1234\r\n1234");
  EXPECT_EQ(req.ctx->had_to_wait, 1);
}

TEST(AllocationPolicy, WaitsAreNotedOnlyWithAVariableTable) {
  TestRequest req;
  VarTableFree();
  g_simulated_alloc_refusals = 2;
  // 100 characters are too many for a string's internal storage, so this really allocates and
  // meets the two refusals.
  std::string text(100, 'x');  // operator new waits too; nothing to note into
  EXPECT_EQ(req.ctx->had_to_wait, 1);
  VarTableNew();
  EXPECT_TRUE(IsNone(GetVar("xb-allocwait")));
}

TEST(AllocationPolicy, MemoryThatStaysExhaustedIsError30) {
  TestRequest req;
  // The count must outlast the policy's patience. It is cleared after the run, or later
  // allocations would be refused as well.
  g_simulated_alloc_refusals = 4000;
  auto start = std::chrono::steady_clock::now();
  int status = 1;
  std::string page = CaptureStdout([&] { status = EndsRequest([] { std::free(AllocWait(64)); }); });
  g_simulated_alloc_refusals = 0;
  EXPECT_EQ(status, 0);
  EXPECT_NE(page.find("Exit: 30"), std::string::npos) << page;
  EXPECT_NE(page.find("Out of memory."), std::string::npos) << page;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

TEST(TextBuf, GrowthIsAdditiveAndTheNulAlwaysFits) {
  TextBuf* b = TextBufNew();
  TextBufAppend(b, std::string(50000, 'a'));  // exactly the capacity: no growth
  EXPECT_EQ(b->end - b->start, 50000);
  EXPECT_EQ(*b->cursor, 0);
  TextBufAppend(b, "bc");
  // Growth takes the 50002 bytes needed and adds 50000 spare, giving 100002. Trimming then cuts
  // the capacity to the used 50002, and a reset keeps that memory while moving the cursor back.
  EXPECT_EQ(b->end - b->start, 50000 + 2 + 50000);
  TextBufTrim(b);
  EXPECT_EQ(b->end - b->start, 50002);
  TextBufReset(b);
  EXPECT_EQ(b->end - b->start, 50002);
  EXPECT_EQ(b->cursor, b->start);
  TextBufFree(b);

  TextBuf* c = TextBufNew();
  TextBufAppendNul(c);
  // An appended NUL counts as content, and the terminator follows it uncounted.
  EXPECT_EQ(c->cursor - c->start, 1);
  EXPECT_EQ(c->start[0], 0);
  EXPECT_EQ(c->start[1], 0);
  TextBufAppendf(c, "%s", std::string(30000, 'z').c_str());  // longer than any fixed block
  EXPECT_EQ(c->cursor - c->start, 30001);
  TextBufFree(c);
}
