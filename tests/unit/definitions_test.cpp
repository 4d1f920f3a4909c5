// The definition index and the shared name hash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/context.h"
#include "runtime/definitions.h"
#include "test_support.h"

namespace {

// A defining text kept for the process, as page and library texts are.
struct Text {
  Span text;
  explicit Text(std::string t) : text(KeepText(std::move(t))) { NoteKeptText(text); }
  // The definition "define<mode> <name> <body>" starting at `at`.
  void Define(DefinitionIndex* index, size_t at, size_t name_len, size_t end) const {
    const char* base = text.data();
    DefIndexInsert(index, Span(base + at, name_len), base + end, base + at - 2);
  }
};

std::string Body(const DefinitionEntry* e) { return e ? std::string(e->key, e->value_end) : "<none>"; }

}  // namespace

TEST(NameHash, ValuesAndCollisions) {
  static const std::string long_name(2000, 'a');
  struct Case {
    Span name;
    unsigned modulus, bucket;
  };
  const std::vector<Case> cases = {
      {"x", 1000, 184},
      {"ab", 1000, 500},
      {"ab", 3000, 2500},
      {"mytag", 1000, 564},
      {"", 1000, 0},
      {"\xff", 1000, 63},       // bytes are signed: 64 - 1
      {"a\xff", 3000, 2401},    // (2*64+97)*64 - 1 + 2 = 14401
      {long_name, 3000, 2305},  // every step wraps at 2^16: 62561 * 64 + 97 + 2000 wraps to 8305
  };
  for (const Case& c : cases)
    EXPECT_EQ(NameHash(c.name, c.modulus), c.bucket) << std::string(c.name.substr(0, 8));
  // Only the length, the first and the last byte count.
  EXPECT_EQ(NameHash("abcz", 1000), NameHash("aXYz", 1000));
}

TEST(DefinitionIndex, NewestDefinitionWinsAndTheWalkListsAll) {
  TestRequest req;
  DefinitionIndex* index = DefIndexNew();
  //               0         1         2         3
  //               0123456789012345678901234567890123456
  Text t("define! mytag one;define: mytag two;define! x b");
  t.Define(index, 8, 5, 17);
  t.Define(index, 26, 5, 35);
  t.Define(index, 44, 1, 47);
  const DefinitionEntry* e = DefIndexLookup(index, "mytag");
  EXPECT_EQ(Body(e), "mytag two");
  EXPECT_EQ(req.ctx->definition_mode, ':');
  EXPECT_EQ(e->key, t.text.data() + 26);  // kept text: no copy
  EXPECT_EQ(Body(DefIndexLookup(index, "x")), "x b");
  EXPECT_EQ(req.ctx->definition_mode, '!');
  std::vector<std::string> walk;
  DefIndexWalk(index, [&](const DefinitionEntry& d) { walk.push_back(Body(&d)); });
  // Bucket 184 ('x') before bucket 564 ('mytag'); newest first inside a bucket.
  EXPECT_EQ(walk, (std::vector<std::string>{"x b", "mytag two", "mytag one"}));
  DefIndexFree(index);
}

TEST(DefinitionIndex, LookupMatchesWholeNamesOnly) {
  TestRequest req;
  DefinitionIndex* index = DefIndexNew();
  Text t("define! mytag: body;define! ab\tc");
  t.Define(index, 8, 6, 19);   // key "mytag:"
  t.Define(index, 28, 2, 32);  // key "ab" followed by a tab
  struct Case {
    Span name;
    bool found;
  };
  const std::vector<Case> cases = {
      {"mytag", false},  // the key goes on with ':'
      {"mytag:", true},
      {"ab", true},      // a control byte ends the key
      {"a", false},
      {"", false},
      {kNone, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DefIndexLookup(index, c.name) != nullptr, c.found) << std::string(c.name);
  EXPECT_EQ(DefIndexLookup(nullptr, "ab"), nullptr);
  DefIndexFree(index);
}

TEST(DefinitionIndex, ChainsGrowPastOneBlock) {
  TestRequest req;
  DefinitionIndex* index = DefIndexNew();
  // 150 names of one length with the same first and last byte share a bucket.
  std::string all;
  for (int i = 0; i < 150; ++i) all += "! a" + std::string(1, char('A' + i % 26)) + std::string(1, char('A' + i / 26)) + "z;";
  Text t(all);
  for (int i = 0; i < 150; ++i) t.Define(index, size_t(i) * 7 + 2, 4, size_t(i) * 7 + 6);
  // Each name is defined once; redefine the first to check newest-first across blocks.
  Text again("  aAAz new");
  again.Define(index, 2, 4, 10);
  for (int i = 1; i < 150; ++i) {
    std::string name = std::string(t.text.substr(size_t(i) * 7 + 2, 4));
    const DefinitionEntry* e = DefIndexLookup(index, name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->key, t.text.data() + i * 7 + 2) << name;
  }
  EXPECT_EQ(Body(DefIndexLookup(index, "aAAz")), "aAAz new");
  int count = 0;
  std::string first;
  DefIndexWalk(index, [&](const DefinitionEntry& d) {
    if (count++ == 0) first = Body(&d);
  });
  EXPECT_EQ(count, 151);
  EXPECT_EQ(first, "aAAz new");
  DefIndexFree(index);
}

TEST(DefinitionIndex, TextsThatDoNotStayAreCopied) {
  TestRequest req;
  DefinitionIndex* index = DefIndexNew();
  {
    // An evaluated argument: freed when the verb ends.
    std::string scratch = "define! temp {write gone};";
    char mode_byte = '!';
    DefIndexInsert(index, Span(scratch.data() + 8, 4), scratch.data() + 25, &mode_byte);
    scratch.assign(scratch.size(), 'X');
  }
  const DefinitionEntry* e = DefIndexLookup(index, "temp");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Body(e), "temp {write gone}");
  EXPECT_EQ(*e->mode, '!');
  EXPECT_EQ(req.ctx->definition_mode, '!');
  DefIndexFree(index);
}
