// The index of record keys: once a large table has been searched from its
// start twice, lookups of other records go through an index, and they find
// exactly what a search from the first record finds, under every key rule
// and after every kind of change to the text.
#include <gtest/gtest.h>

#include <string>

#include "runtime/context.h"
#include "runtime/file_objects.h"
#include "runtime/table_text.h"
#include "test_support.h"

namespace {

// A table large enough to be indexed, with the records of `head` first and
// then filler records "fNNNN".
struct BigTable {
  FileObject r;
  explicit BigTable(const std::string& head) {
    r.name = "t.vdb";
    r.has_text = true;
    r.text = head;
    for (int i = 0; i < 600; ++i) r.text += "f" + std::to_string(i) + " filler\n";
    r.text.reserve(r.text.size() + 5000);
  }
  // What a search from the first record finds.
  size_t Searched(Span key) const { return FindRecordByKey(r.text, key, FirstRecord(r.text)); }
  // Misses the one-entry cache, so that the lookup searches (or uses the index).
  size_t Located(Span key) {
    r.last_hit_start = r.last_hit_end = kNoPos;
    return LocateRecord(&r, key);
  }
};

TEST(KeyIndex, BuiltOnTheSecondSearchAndAgreesWithASearch) {
  TestRequest req;
  BigTable t(";fields k v\nk1 a\n\"k2\" b\n[k3] c\nk1 second\nK4 d\n  k5 continued\n;k6 comment\n");
  EXPECT_EQ(t.Located("f10"), t.Searched("f10"));
  EXPECT_EQ(t.r.key_index, nullptr);
  EXPECT_EQ(t.Located("f20"), t.Searched("f20"));
  ASSERT_NE(t.r.key_index, nullptr);
  for (const char* key : {"k1", "k2", "\"k2\"", "[k3]", "k3", "K4", "k4", "k5", "k6", ";k6", "f599", "f600", "fields"})
    EXPECT_EQ(t.Located(key), t.Searched(key)) << key;
  EXPECT_NE(t.Located("k1"), kNoPos);

  // Other key rules get an index of their own.
  req.ctx->ignore_case = 1;
  for (const char* key : {"k4", "K1", "F7"}) {
    EXPECT_EQ(t.Located(key), t.Searched(key)) << key;
    EXPECT_EQ(t.Located(key), t.Searched(key)) << key;
  }
  req.ctx->ignore_case = 0;
  req.ctx->cursor.key_column = 2;
  for (const char* key : {"a", "second", "filler", "k1"}) {
    EXPECT_EQ(t.Located(key), t.Searched(key)) << key;
    EXPECT_EQ(t.Located(key), t.Searched(key)) << key;
  }
}

TEST(KeyIndex, EveryChangeOfTheTextDropsIt) {
  TestRequest req;
  BigTable t("k1 a\nk2 b\n");
  t.Located("f1");
  t.Located("f2");
  ASSERT_NE(t.r.key_index, nullptr);
  // A record written by key, in front of the others.
  FileObjectSplice(&t.r, 0, 0, "k9 new\n");
  EXPECT_EQ(t.r.key_index, nullptr);
  EXPECT_EQ(t.Located("k9"), 0u);
  EXPECT_EQ(t.Located("k2"), t.Searched("k2"));
  // A record deleted.
  ASSERT_NE(t.r.key_index, nullptr);
  size_t k2 = t.Searched("k2");
  FileObjectSplice(&t.r, k2, k2 + 5, "");
  EXPECT_EQ(t.Located("k2"), kNoPos);
  t.Located("f1");
  EXPECT_EQ(t.Located("k2"), kNoPos);
  // The whole text replaced, as a bound variable replaces it.
  ASSERT_NE(t.r.key_index, nullptr);
  t.r.text = "f5 moved\n" + std::string(5000, ' ') + "\nk2 back\n";
  EXPECT_EQ(t.Located("k2"), t.Searched("k2"));
  EXPECT_EQ(t.Located("f1"), kNoPos);
}

}  // namespace
