// Table text: navigation by number and key, quoting of stored values,
// splices, field and record writes, sorted insert, headers and GetPart.
#include "runtime/table_text.h"

#include <gtest/gtest.h>

#include "runtime/cells.h"
#include "runtime/context.h"
#include "runtime/file_objects.h"
#include "test_support.h"

namespace {

// A loaded table with spare room behind its text, as a load leaves it.
struct Table {
  FileObject r;
  explicit Table(const std::string& text, size_t spare = 5000) {
    r.name = "t.vdb";
    r.has_text = true;
    r.text = text;
    // The spare room lets ordinary splices fit in place. Tests that need growth pass 0 and then
    // shrink the text to use up what reserve left.
    r.text.reserve(text.size() + spare);
  }
};

// The end comes from the cursor, where the latest lookup left it, so call this before another
// lookup moves it.
std::string Field(const Table& t, size_t pos) {
  if (pos == kNoPos) return "<none>";
  size_t e = g_ctx->cursor.located_end;
  return t.r.text.substr(pos, e - pos);
}

TEST(TableTextTest, RecordLinesSkipHeaderCommentsAndContinuations) {
  TestRequest req;
  Span t = ";fields key qty\n names go on\n;comment\nk1 1\n  more 2\nk2 3\n\nk3 4";
  size_t first = FirstRecord(t);
  ASSERT_NE(first, kNoPos);
  EXPECT_EQ(t.substr(first, 4), "k1 1");
  // "  more 2" starts with a blank, so it continues "k1 1" and the walk goes on to "k2 3".
  size_t second = NextRecordLine(t, first);
  EXPECT_EQ(t.substr(second, 4), "k2 3");
  EXPECT_EQ(t.substr(FindRecordByNumber(t, 3), 4), "k3 4");
  // A number past the last record finds nothing, while 0 is taken as record 1.
  EXPECT_EQ(FindRecordByNumber(t, 4), kNoPos);
  EXPECT_EQ(FindRecordByNumber(t, 0), first);
  EXPECT_EQ(PrevRecordLine(t, FindRecordByNumber(t, 3)), second);
  // The fields of a continuation line belong to the record above it.
  EXPECT_EQ(CountFields(t, first), 4);
  EXPECT_EQ(t.substr(NthField(t, first, 4), 1), "2");
  EXPECT_EQ(NthField(t, first, 5), kNoPos);
  // The end takes in the continuation line but stops before the line end that closes the record.
  EXPECT_EQ(t.substr(first, RecordLineEnd(t, first) - first), "k1 1\n  more 2");
}

TEST(TableTextTest, FirstRecordEdges) {
  TestRequest req;
  EXPECT_EQ(FirstRecord(""), 0u);  // an empty table's record 1 is its empty start
  EXPECT_EQ(FindRecordByNumber("", 1), 0u);
  EXPECT_EQ(FirstRecord(" \n\t\n"), kNoPos);
  // On the first line there is no record to continue, so leading blanks are skipped and the record
  // starts at its key, offset 2.
  EXPECT_EQ(FirstRecord("  k 1\n"), 2u);
  // A record on the very first line has no record before it.
  Span t = "a 1\nb 2\n";
  EXPECT_EQ(PrevRecordLine(t, NextRecordLine(t, 0)), kNoPos);
}

TEST(TableTextTest, FindByKeyStripsOnePairAndHonoursCaseAndKeyColumn) {
  TestRequest req;
  Span t = "\"a b\" 1\n[K2] 2\nk3 x 3\n";
  EXPECT_EQ(FindRecordByKey(t, "a b", 0), 0u);
  // The key is stored in brackets and asked for in double quotes. Both lose their pair before the
  // comparison, so the kind of quote does not matter.
  EXPECT_EQ(t.substr(FindRecordByKey(t, "\"K2\"", 0), 4), "[K2]");
  EXPECT_EQ(FindRecordByKey(t, "k2", 0), kNoPos);
  req.ctx->ignore_case = 1;
  EXPECT_NE(FindRecordByKey(t, "k2", 0), kNoPos);
  req.ctx->ignore_case = 0;
  req.ctx->cursor.key_column = 2;
  EXPECT_EQ(t.substr(FindRecordByKey(t, "x", 0), 2), "k3");
  // With key column 2 only the second field is compared, so "k3" no longer matches although it is
  // a first field.
  EXPECT_EQ(FindRecordByKey(t, "k3", 0), kNoPos);
}

TEST(TableTextTest, LocateByNumberAndKeyWithCache) {
  TestRequest req;
  Table t("a 1\nb 2\nc 3\n");
  size_t b = LocateRecord(&t.r, "b");
  EXPECT_EQ(b, 4u);
  EXPECT_EQ(t.r.last_hit_start, 4u);
  EXPECT_EQ(req.ctx->cursor.located_end, 5u);
  t.r.record_is_number = 1;
  EXPECT_EQ(LocateRecord(&t.r, "3"), 8u);
  EXPECT_EQ(LocateRecord(&t.r, "b"), 4u);  // not a number: by key
  // The number flag is still set, so "2" means the second record, "b 2", and not a key; no record
  // has the key "2".
  EXPECT_EQ(Field(t, RecordField(&t.r, "2", 2)), "2");
}

TEST(TableTextTest, CacheAnswersOnlyFirstFieldKeys) {
  TestRequest req;
  Table t("a x\nx a\n");
  EXPECT_EQ(LocateRecord(&t.r, "a"), 0u);  // cached: record "a"
  // Under key column 2 the key "a" is the second record's, not the cached one.
  req.ctx->cursor.key_column = 2;
  // The result is the start of the record, 4, and not the offset of the matching second field.
  EXPECT_EQ(LocateRecord(&t.r, "a"), 4u);
  req.ctx->cursor.key_column = 0;
  EXPECT_EQ(LocateRecord(&t.r, "a"), 0u);
}

TEST(TableTextTest, NeedQuoteChar) {
  TestRequest req;
  struct Case {
    const char* value;
    char mode;
    char want;
  } cases[] = {
      {"abc", 't', 0},       {"", 't', 0},          {"a b", 't', '"'},    {"a;b", 't', '"'},
      {"(a)", 't', '"'},     {"[a]", 't', '"'},     {"{a}", 't', '"'},    {"a\"b c", 't', '['},
      {"a b\"c", 't', '['},  {"a\tb", 't', 'H'},    {"a\nb", 't', 'H'},   {"x]", 't', 'H'},
      {"a(b", 't', 'H'},     {"a\"b]", 't', 'H'},   {"{a b}", 'd', 0},    {"[a b]", 'd', 0},
      {"\"a b\"", 'd', 0},   {"[a] [b]", 'd', '"'}, {"a(b)c", 't', 0},
  };
  // The result 0 means the value can be stored bare. Double quotes come first, brackets serve when
  // the value holds a double quote, and 'H' is for tabs, line ends and brackets that do not
  // balance. Mode 'd' accepts a value that is already one quoted piece, so "[a b]" stays as it is,
  // but "[a] [b]" is two pieces and needs quotes.
  for (const Case& c : cases) EXPECT_EQ(NeedQuoteChar(c.value, c.mode), c.want) << c.value;
}

TEST(TableTextTest, QuoteValueAndQuotedKind) {
  TestRequest req;
  EXPECT_EQ(QuoteValue("a b", 0), "\"a b\"");
  EXPECT_EQ(QuoteValue("a\"b", '['), "[a\"b]");
  // In the hex form '@' and two hex digits stand for one byte: the tab becomes @09 and the bracket
  // @5D.
  EXPECT_EQ(QuoteValue("a\tb]", 'H'), "HH:@a@09b@5D");
  EXPECT_EQ(QuotedKind("[a b]"), '[');
  EXPECT_EQ(QuotedKind("{x}"), '{');
  EXPECT_EQ(QuotedKind("\"x\""), '"');
  EXPECT_EQ(QuotedKind("HH:@41"), 'H');
  EXPECT_EQ(QuotedKind("HH:"), 0);
  // The first bracket closes before the end of the text, so no single pair encloses the whole
  // value.
  EXPECT_EQ(QuotedKind("[a] [b]"), 0);
}

TEST(TableTextTest, OutputValueQuoted) {
  TestRequest req;
  for (const char* v : {"", "abc", "a b", "[x y]", "HH:@41", "a\"b"}) {
    OutputValueQuoted(v);
    EmitChar('|');
  }
  // An empty value is written as "[]" so that it still counts as a field. Plain text gets quotes
  // even where it could stand bare, and text already in a quoted form passes unchanged.
  EXPECT_EQ(req.Page(), "[]|\"abc\"|\"a b\"|[x y]|HH:@41|[a\"b]|");
}

TEST(TableTextTest, WriteFieldsAndRecords) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
    int field;
    const char* want;
  } cases[] = {
      // Missing records and fields are appended and padded with fillers.
      {"", "k", "a b", 2, "k \"a b\""},
      {"j 1\n", "k", "v", 1, "j 1\nv"},
      {"j 1", "k", "v", 3, "j 1\nk \"\" v"},
      {"k 1\n", "k", "z", 4, "k 1 \"\" z\n"},
      // Fields counted by the same walker that finds them: a glued field
      // is one field, and the filler loop ends.
      {"k a[b c]d\n", "k", "x", 4, "k a[b c]d \"\" x\n"},
      {"k {x y}z\n", "k", "v", 5, "k {x y}z \"\" v\n"},
      // Stored forms.
      {"k 1 2\n", "k", "x", 2, "k x 2\n"},
      {"k 1 2\n", "k", "", 2, "k [] 2\n"},
      {"k 1 2\n", "k", "say \"hi\"", 2, "k [say \"hi\"] 2\n"},
      {"k 1 2\n", "k", "a\tb", 2, "k HH:@a@09b 2\n"},
      {"k 1 2\n", "k", "x]", 3, "k 1 HH:@x@5D\n"},
      {"k 1 2\n", "k", "{x}", 2, "k \"{x}\" 2\n"},
      // A key that must be quoted is stored quoted.
      {"", "a b", "1", 2, "\"a b\" 1"},
      {"", "", "1", 2, "[] 1"},
      // Whole records (field 0).
      {"a 1\nb 2\nc 3\n", "b", "b 9 9", 0, "a 1\nb 9 9\nc 3\n"},
      {"a 1\n  more\nb 2\n", "a", "a 9", 0, "a 9\nb 2\n"},
      {"a 1\r\nb 2\r\n", "a", "a 9", 0, "a 9\r\nb 2\r\n"},
      {"a 1\nb 2\n", "b", "b 3", 0, "a 1\nb 3\n"},
      {"a 1\nb 2\n;note\nc 3\n", "b", "", 0, "a 1\n;note\nc 3\n"},
      {"a 1\nb 2", "b", "", 0, "a 1\n"},
      {"a 1\n", "z", "z 5", 0, "a 1\nz 5"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    Table t(c.text);
    // An empty value removes the record when the field is 0, but in a single field it is stored as
    // "[]" so that later fields keep their numbers. Padding works the same way: writing field 4 of
    // "k 1" puts a "" filler in field 3 first. Field 1 is the key itself, so writing "v" there for
    // a missing "k" appends just "v".
    WriteTableField(&t.r, c.key, c.value, c.field);
    EXPECT_EQ(t.r.text, c.want) << c.text << " / " << c.key << " / " << c.field;
    EXPECT_EQ(t.r.modified, 1);
  }
}

TEST(TableTextTest, WholeRecordStaysOneRecordOfData) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"k 2\nevil 3", "k 2 evil 3\nj 1\n"},   // a line end cannot add a record
      {"\n k 2", "k 2\nj 1\n"},               // nor join the record above
      {"k {dos: x} [a b]", "k \"{dos: x}\" [a b]\nj 1\n"},  // a braced field is not run when read
      {"k {open", "k HH:@@7Bopen\nj 1\n"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    // The second record shows whether a write to "k" spills over into its neighbour.
    Table t("k 1\nj 1\n");
    WriteTableField(&t.r, "k", c.value, 0);
    // The value is split into fields and those that are not plain data are stored anew: a closed
    // brace pair gets double quotes, while a lone opening brace is written as @7B after the "HH:@"
    // mark.
    EXPECT_EQ(t.r.text, c.want) << c.value;
  }
}

TEST(TableTextTest, KeyStoredInHexFormWritesOnce) {
  TestRequest req;
  Table t("");
  // The key is appended in its hex form, and the field write must then recognise that form as the
  // same key, or the record would be added again.
  WriteTableField(&t.r, "a\tb", "v", 2);
  EXPECT_EQ(t.r.text, "HH:@a@09b v");
}

TEST(TableTextTest, WholeTextWithoutKey) {
  TestRequest req;
  Table t(";fields a b\nx 1\n");
  t.r.fields_header = "a b\n";
  // Without a key, field 0 replaces the whole text. The stored header described the old text, so
  // it has to be dropped too.
  WriteTableField(&t.r, kNone, "new text\n", 0);
  EXPECT_EQ(t.r.text, "new text\n");
  EXPECT_FALSE(t.r.fields_header.has_value());
}

TEST(TableTextTest, SortedInsert) {
  struct Case {
    std::vector<const char*> keys;
    const char* want;
  } cases[] = {
      {{"10", "9", "9"}, "9 r2\n9 r3\n10 r1"},
      {{"b", "a", "ab"}, "a r2\nab r3\nb r1"},
      {{"b", "b"}, "b r2\nb r1"},  // an equal text key goes first
      {{"2.5", "10", "-1"}, "-1 r3\n2.5 r1\n10 r2"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    Table t("");
    int n = 0;
    for (const char* key : c.keys) {
      // A write uses up the flag, so it is set again for every record.
      req.ctx->cursor.sorted_insert = 1;
      // The suffix gives the order of arrival, which shows where equal keys land. Numeric keys
      // compare by value, so 9 comes before 10, and a second 9 goes behind the first, unlike equal
      // text keys.
      std::string record = std::string(key) + " r" + std::to_string(++n);
      WriteTableField(&t.r, key, record, 0);
      EXPECT_EQ(req.ctx->cursor.sorted_insert, 0);
    }
    EXPECT_EQ(t.r.text, c.want);
  }
}

TEST(TableTextTest, SortedInsertKeepsHeaderFirst) {
  TestRequest req;
  Table t(";fields k v\nb 2\n");
  req.ctx->cursor.sorted_insert = 1;
  // "a" sorts before "b", yet the insert position is the first record and not offset 0, which
  // would push the header down.
  WriteTableField(&t.r, "a", "a 1", 0);
  EXPECT_EQ(t.r.text, ";fields k v\na 1\nb 2\n");
  // The flag is one-shot: a field write clears it too.
  req.ctx->cursor.sorted_insert = 1;
  WriteTableField(&t.r, "c", "3", 2);
  EXPECT_EQ(req.ctx->cursor.sorted_insert, 0);
  EXPECT_EQ(t.r.text, ";fields k v\na 1\nb 2\nc 3");
}

TEST(TableTextTest, SpliceOfTextFromTheSameBuffer) {
  TestRequest req;
  // Growth moves the buffer: the inserted text is copied first.
  Table grow("0123456789abcdefghij", 0);
  grow.r.text.shrink_to_fit();
  // The five bytes at offset 10 are "abcde". They lie in the buffer that the growth replaces.
  FileObjectSplice(&grow.r, 0, 0, Span(grow.r.text).substr(10, 5));
  EXPECT_EQ(grow.r.text, "abcde0123456789abcdefghij");
  // No growth, source behind the change: shifted bytes must not be copied.
  Table shift("0123456789");
  // The tail from offset 2 moves three bytes back, so reading offset 5 after the move would give
  // "234" instead of "567".
  FileObjectSplice(&shift.r, 2, 2, Span(shift.r.text).substr(5, 3));
  EXPECT_EQ(shift.r.text, "0156723456789");
}

TEST(TableTextTest, SpliceGrowsBeforeTheRoomRunsOut) {
  TestRequest req;
  Table t("abc", 0);
  t.r.text.shrink_to_fit();
  // The room is measured because a short string may keep some capacity even after shrinking.
  size_t room = t.r.text.capacity() - t.r.text.size();
  FileObjectSplice(&t.r, 3, 3, std::string(room, 'x'));  // would use all the room
  EXPECT_GT(t.r.text.capacity(), t.r.text.size() + 4000);
  EXPECT_EQ(t.r.text.substr(0, 3), "abc");
}

TEST(TableTextTest, SpliceKeepsTheRecordCacheOnItsRecord) {
  TestRequest req;
  Table t("a 1\nb 2\nc 3\n");
  ASSERT_EQ(LocateRecord(&t.r, "b"), 4u);
  FileObjectSplice(&t.r, 0, 0, "new 0\n");  // before the record: the cache moves
  // Six bytes were inserted ahead of the record, so its start moves from 4 to 10.
  EXPECT_EQ(t.r.last_hit_start, 10u);
  EXPECT_EQ(LocateRecord(&t.r, "b"), 10u);
  FileObjectSplice(&t.r, t.r.text.size(), t.r.text.size(), "d 4\n");  // behind it: unchanged
  EXPECT_EQ(t.r.last_hit_start, 10u);
  FileObjectSplice(&t.r, 10, 11, "bb");  // over its key: cleared
  EXPECT_EQ(t.r.last_hit_start, kNoPos);
  EXPECT_EQ(LocateRecord(&t.r, "b"), kNoPos);
}

TEST(TableTextTest, GrowthOfATableInUseEndsTheRequest) {
  TestRequest req;
  Table t("a 1\n", 0);
  t.r.text.shrink_to_fit();
  t.r.flags2 |= kFoInUse;
  // One byte replaces one byte, so the buffer stays where it is and the in-use mark does not
  // matter.
  FileObjectSplice(&t.r, 0, 1, "b");  // fits: allowed
  EXPECT_EQ(t.r.text, "b 1\n");
  std::string page = CaptureStdout([&] {
    // Status 0 shows that the request ended through the error exit, since a normal return would
    // give -1. The error page goes to standard output, hence the capture around it.
    EXPECT_EQ(EndsRequest([&] { FileObjectSplice(&t.r, 0, 0, std::string(100, 'x')); }), 0);
  });
  EXPECT_NE(page.find("701"), std::string::npos);
}

TEST(TableTextTest, FieldsHeader) {
  struct Case {
    const char* text;
    const char* want;  // null: no header
  } cases[] = {
      {";fields name qty\nA 1\n", "name qty\n"},
      {"  ;FIELDS name\n  qty\nA 1\n", "name\n  qty\n"},
      {";fields\n name qty\nA 1\n", "name qty\n"},
      {"; name qty\nA 1\n", "name qty\n"},
      {";fields\nA 1\n", nullptr},
      {"A 1\n;fields x\n", nullptr},
  };
  for (const Case& c : cases) {
    TestRequest req;
    Table t(c.text);
    // The header must come before the first record. Its keyword matches in either case and is cut
    // off together with the blanks or line end behind it, while later continuation lines keep
    // their indentation.
    Span h = EnsureFieldsHeader(&t.r);
    if (c.want) EXPECT_EQ(h, c.want) << c.text;
    else EXPECT_TRUE(IsNone(h)) << c.text;
  }
}

TEST(TableTextTest, EndLine) {
  TestRequest req;
  for (auto [text, want] : {std::pair{"a 1  \t ", "a 1\n"}, {"a 1\n", "a 1\n"}, {"", ""}}) {
    Table t(text);
    // Trailing blanks give way to a single line end. Text that already ends in one is unchanged,
    // and an empty table stays empty instead of gaining a blank line.
    FileObjectEndLine(&t.r);
    EXPECT_EQ(t.r.text, want);
  }
}

TEST(TableTextTest, GetPart) {
  struct Case {
    const char* text;
    char sep;
    int n;
    const char* want;
  } cases[] = {
      {"FILE:[a:b]:[k]", ':', 1, "FILE"},  {"FILE:[a:b]:[k]", ':', 2, "a:b"},
      {"FILE:[a:b]:[k]", ':', 3, "k"},     {"FILE:[a:b]:[k]", ':', 4, "dflt"},
      {"a, \"b,c\" ,(d,e)", ',', 2, "b,c"}, {"a, \"b,c\" ,(d,e)", ',', 3, "d,e"},
      {"x", ':', 0, "dflt"},               {"", ':', 1, "dflt"},
      {"a::b", ':', 2, "dflt"},            {"[[a]]", ':', 1, "[a]"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    // Separators inside quotes or brackets do not split, and one enclosing pair is stripped from
    // the part. Parts count from 1; part 0, an empty part or one past the end gives the default.
    EXPECT_EQ(GetPart(c.text, c.sep, c.n, "dflt").value_or("<none>"), c.want) << c.text << " " << c.n;
  }
  TestRequest req;
  EXPECT_FALSE(GetPart("a", ':', 2, kNone).has_value());
  req.ctx->full_tail = 1;
  // With the full tail set, the result runs from the start of part 2 to the end of the text,
  // separators included.
  EXPECT_EQ(GetPart("a:b:c", ':', 2, kNone).value_or(""), "b:c");
}

TEST(TableTextTest, TrimHelpers) {
  EXPECT_EQ(TrimSpan(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimSpan("   "), "");
  const char* s = "ab \n";
  // The result is a new end pointer, two characters in. It does not go below the start, so an
  // empty range returns unchanged.
  EXPECT_EQ(TrimBackBlanks(s, s + 4), s + 2);
  EXPECT_EQ(TrimBackBlanks(s, s), s);
}

}  // namespace
