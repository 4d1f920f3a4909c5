// The loaders of "FILE:" and "WGREP:" sources, the reading of a query's
// result, and the table directories "tables.vdb".
#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/cells.h"
#include "runtime/context.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/table_sources.h"
#include "runtime/variables.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

// Joins the nine fields in a fixed order, each followed by a blank, so an expected string must
// also end in a blank. "0 2 1 3 2 0 1 -1 2 " reads as ret 0, rows 2, first_row 1, next_row 3,
// max_rows 2, req_rows 0, mark1 1, mark2 -1, status 2.
std::string Status(const QueryStatus& s) {
  std::string out;
  for (int32_t v : {s.ret, s.rows, s.first_row, s.next_row, s.max_rows, s.req_rows, s.mark1, s.mark2, s.status})
    out += std::to_string(v) + " ";
  return out;
}

// Gives "-" for a variable that is not set, which keeps it apart from one that is set to an empty
// text.
std::string VarText(Span name) {
  Span v = GetVar(name);
  return IsNone(v) ? "-" : std::string(v);
}

// A request whose site is a scratch directory: web root, and the page in
// its "shop" directory; the working directory is the web root.
class SourcesTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is kept here and TearDown
  // goes back to it. If the chdir assertion fails, gtest skips the test body but still runs
  // TearDown.
  void SetUp() override {
    char buf[4096];
    saved_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
    mkdir((dir_ / "shop").c_str(), 0755);
    mkdir((dir_ / "global").c_str(), 0755);
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);
    RequestContext& c = *request_.ctx;
    c.site.webroot = dir_.path;
    c.site.global_dir = dir_ / "global";
    c.paths.page_dir = dir_ / "shop";
    c.paths.relative_base_dir = dir_ / "shop";
    // Three shapes of table: no header and one cell with quotes inside brackets, a ";fields"
    // header, and tab-separated cells under a header line. "red" is in the records a1 and c3 but
    // not in b2.
    WriteFile(dir_ / "data.vdb", "a1 red apple\nb2 [blue \"sky\"] x\nc3 red sky\n");
    WriteFile(dir_ / "head.vdb", ";fields key name\nk1 one\nk2 two\n");
    WriteFile(dir_ / "t.tab", "id\tname\n7\tAnn\n8\tBob\n");
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the process has left the scratch
    // directory by the time dir_ goes.
    if (chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE();
  }
  // Members are destroyed in reverse order, so request_ ends while the directory object still
  // exists.
  TempDir dir_;
  std::string saved_cwd_;
  TestRequest request_;
};

// A result is the body, a NUL, nine numbers each with a byte after it, and then the words. The
// last NUL is the separator: in the second case the body "x\0y" keeps its own NUL.
TEST_F(SourcesTest, AResultIsReadOnlyWithinItsBytes) {
  struct Case {
    std::optional<std::string> result;
    std::string body;
    const char* status;
    const char* words;
  };
  using namespace std::string_literals;
  // The NUL and the digits stand in separate literals because "\00" would be read as one octal
  // escape. The s suffix covers the joined literal and keeps its full length; without it the text
  // would end at the first NUL. An empty body comes back as an empty string, not as nullopt, yet
  // its status is the failed one.
  const Case cases[] = {
      {"a b\r\n\0"s "0 1 1 2 2 1 1 -1 2 \"b\" ", "a b\r\n", "0 1 1 2 2 1 1 -1 2 ", "\"b\" "},
      {"x\0y\r\n\0"s "0 1 1 2 1 1 1 -1 3 \"\"", "x\0y\r\n"s, "0 1 1 2 1 1 1 -1 3 ", "\"\""},
      {"a b\r\n"s, "none", "-2 0 0 0 0 0 0 0 0 ", "-"},                      // no separator
      {"a b\r\n\0"s "0 1 1 2", "none", "-2 0 0 0 0 0 0 0 0 ", "-"},          // fewer than nine numbers
      {"a b\r\n\0"s "0 1 1 2 2 1 1 -1 2", "none", "-2 0 0 0 0 0 0 0 0 ", "-"},  // the last has no byte after it
      {"\0"s "0 0 1 1 0 0 0 -1 2 \"\"", "", "-2 0 0 0 0 0 0 0 0 ", "-"},     // an empty body
      {std::nullopt, "none", "-2 0 0 0 0 0 0 0 0 ", "-"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, or the words of the case before could pass for this one's.
    UnsetVar("qrywords");
    QueryStatus status;
    // A leftover value that a failed read must overwrite: those cases expect rows 0, not 99.
    status.rows = 99;
    std::optional<std::string> body = ReadQueryResult(c.result, &status);
    EXPECT_EQ(body ? *body : std::string("none"), c.body) << Status(status);
    EXPECT_EQ(Status(status), c.status);
    EXPECT_EQ(VarText("qrywords"), c.words);
  }
}

TEST_F(SourcesTest, WgrepSourcesAndTheirStatus) {
  QueryStatus status;
  FileObject* t = LoadWgrepSource("WGREP:[data.vdb - 1 0 1 0 0 0 red]", SourceText::kTrusted, &status);
  ASSERT_NE(t, nullptr);
  // The records end in CR LF here although the file has bare LF.
  EXPECT_EQ(t->text, "a1 red apple\r\nc3 red sky\r\n");
  EXPECT_TRUE(t->is_virtual);
  EXPECT_EQ(Status(t->status), "0 2 1 3 2 0 1 -1 2 ");
  EXPECT_EQ(VarText("qrywords"), "\"red\" ");
  // The same locator again in the request is the same table: no new query.
  WriteFile(dir_ / "data.vdb", "z9 red\n");
  EXPECT_EQ(LoadWgrepSource("WGREP:[data.vdb - 1 0 1 0 0 0 red]", SourceText::kTrusted, &status), t);
  EXPECT_EQ(t->text, "a1 red apple\r\nc3 red sky\r\n");
  // A query that finds nothing gives an empty table that keeps its status.
  FileObject* none = LoadWgrepSource("wgrep:[data.vdb - 1 0 1 0 0 0 blue]", SourceText::kTrusted, &status);
  // data.vdb now holds just "z9 red", so "blue" matches nothing, although record b2 held it at the
  // start.
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->has_text);
  EXPECT_EQ(none->text, "");
  EXPECT_EQ(Status(none->status), "-2 0 0 0 0 0 0 0 0 ");
  QueryStatus published = none->status;
  QueryStatusPublish(&published);
  // "0" and not "-": the failed status is published as zeros and does not leave the variables
  // unset.
  for (const char* v : {"qryrows", "qryfirstrow", "qrynextrow", "qrylastrow"}) EXPECT_EQ(VarText(v), "0") << v;
}

// The query must stand between "[" right after the prefix and a "]" that ends the locator.
// Otherwise the caller still gets a table, an empty one, and ret is -2.
TEST_F(SourcesTest, AWgrepLocatorOfAnyOtherShapeReadsNothing) {
  for (const char* locator : {"WGREP:data.vdb * 1 0 1 0 0 0", "WGREP:[data.vdb * 1 0 1 0 0 0", "WGREP:x]",
                              "WGREP:[]x", "WGREP:["}) {
    UnsetVar("qrywords");
    QueryStatus status;
    FileObject* t = LoadWgrepSource(locator, SourceText::kTrusted, &status);
    ASSERT_NE(t, nullptr) << locator;
    EXPECT_EQ(t->text, "") << locator;
    EXPECT_EQ(status.ret, -2) << locator;
    EXPECT_EQ(VarText("qrywords"), "-") << locator;  // no query ran
  }
}

// A whole .vdb file comes back byte for byte, while a .tab file is rewritten with each cell in
// brackets and a ";" before the header. A keyed lookup ends its lines with CR LF and quotes the
// .tab header cells instead. Keys match without regard to case: [C3] finds c3.
TEST_F(SourcesTest, FileSourcesWholeAndKeyed) {
  struct Case {
    const char* locator;
    const char* text;  // "none" for no table
  };
  const Case cases[] = {
      {"FILE:[data.vdb]", "a1 red apple\nb2 [blue \"sky\"] x\nc3 red sky\n"},
      {"FILE:t.tab", ";[id] [name] \n[7] [Ann] \n[8] [Bob] \n"},
      // Keyed: the header only when the file has one; no other record.
      {"FILE:[data.vdb]:[a1]", "a1 red apple\r\n"},
      {"FILE:[data.vdb]:[C3]", "c3 red sky\r\n"},
      {"FILE:[head.vdb]:[k2]", ";fields key name\r\nk2 two\r\n"},
      {"FILE:[t.tab]:[8]", ";\"id\" \"name\" \r\n[8] [Bob] \r\n"},
      {"FILE:[data.vdb]:[zz]", ""},
      {"FILE:[~web/data.vdb]:[b2]", "b2 [blue \"sky\"] x\r\n"},
      {"FILE:[missing.vdb]", "none"},
      {"FILE:[missing.vdb]:[a1]", "none"},
  };
  for (const Case& c : cases) {
    FileObject* t = LoadFileSource(c.locator, SourceText::kTrusted);
    // A null table reads as "none", which separates a missing file from a key that is not found;
    // the latter gives a table with empty text.
    EXPECT_EQ(t ? t->text : std::string("none"), c.text) << c.locator;
    if (t) {
      EXPECT_TRUE(t->is_virtual) << c.locator;
    }
  }
}

TEST_F(SourcesTest, KeyedLookupsKeepPathAndKeyWhole) {
  mkdir((dir_ / "two words").c_str(), 0755);
  // The first two keys begin with the same word, so [say] must pass over [say "hi"] and find "say
  // 2". The key is compared without the record's own brackets or quotes, but the text returned
  // keeps them.
  WriteFile(dir_ / "two words/q.vdb", "[say \"hi\"] 1\nsay 2\n\"x y\" 3\n");
  struct Case {
    const char* locator;
    const char* text;
  };
  const Case cases[] = {
      {"FILE:[two words/q.vdb]:[say \"hi\"]", "[say \"hi\"] 1\r\n"},
      {"FILE:[two words/q.vdb]:[say]", "say 2\r\n"},
      {"FILE:[two words/q.vdb]:[x y]", "\"x y\" 3\r\n"},
  };
  for (const Case& c : cases) {
    FileObject* t = LoadFileSource(c.locator, SourceText::kTrusted);
    EXPECT_EQ(t ? t->text : std::string("none"), c.text) << c.locator;
  }
}

TEST_F(SourcesTest, AComputedPathMustLieInsideTheSite) {
  TempDir outside;
  WriteFile(outside / "x.vdb", "k v\n");
  std::string locator = "FILE:[" + (outside / "x.vdb") + "]";
  // Written in the page (or trusted) it is the site's own path.
  EXPECT_NE(LoadFileSource(locator, SourceText::kTrusted), nullptr);
  // The same file that loads above is refused once the locator counts as computed, with a key as
  // well.
  EXPECT_EQ(LoadFileSource(locator + ":[k]", SourceText::kComputed), nullptr);
  EXPECT_EQ(LoadFileSource("FILE:[../x.vdb]", SourceText::kComputed), nullptr);
  EXPECT_EQ(LoadFileSource("FILE:[~web/../x.vdb]", SourceText::kComputed), nullptr);
  EXPECT_NE(LoadFileSource("FILE:[~web/data.vdb]", SourceText::kComputed), nullptr);
  std::string wgrep = "WGREP:[" + (outside / "x.vdb") + " * 1 0 1 0 0 0]";
  EXPECT_EQ(LoadWgrepSource(wgrep, SourceText::kTrusted, nullptr)->text, "k v\r\n");
  // The numbers differ from those of the first locator on purpose: a locator already used in the
  // request returns the table loaded then, and "k v" would come back.
  std::string computed = "WGREP:[" + (outside / "x.vdb") + " * 1 0 1 1 0 0]";
  // A refused WGREP source is an empty table, whereas a refused FILE source is null.
  EXPECT_EQ(LoadWgrepSource(computed, SourceText::kComputed, nullptr)->text, "");
  // A '%' path is the value of the variable it names, never one from form input.
  SetVar("datafile", dir_ / "data.vdb");
  EXPECT_NE(LoadFileSource("FILE:[%datafile]:[a1]", SourceText::kTrusted), nullptr);
  FormValue("evil", outside / "x.vdb");
  // Refused even though the locator itself is passed as kTrusted: what counts is where the
  // variable's value came from.
  EXPECT_EQ(LoadFileSource("FILE:[%evil]", SourceText::kTrusted), nullptr);
}

TEST_F(SourcesTest, ALockedFileIsReadUnderTheRequestsOwnLock) {
  // The request holds the file's lock from here until FileObjectsFlushAll, and both searches run
  // in between.
  FileObject* held = FileObjectOpenWritable(dir_ / "data.vdb", false);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(LockIsFree(dir_ / "data.vdb"));
  EXPECT_NE(LoadWgrepSource("WGREP:[data.vdb * 1 0 1 0 0 0]", SourceText::kTrusted, nullptr), nullptr);
  EXPECT_NE(LoadFileSource("FILE:[data.vdb]:[a1]", SourceText::kTrusted), nullptr);
  EXPECT_FALSE(LockIsFree(dir_ / "data.vdb"));  // no search dropped the request's lock
  FileObjectsFlushAll();
  EXPECT_TRUE(LockIsFree(dir_ / "data.vdb"));
}

TEST_F(SourcesTest, TableDirectoriesNameSources) {
  // "prices" is in both directories with different sources, so the result tells which one was read
  // first. "list" is only in the web root's, which shows that the search goes on when the page's
  // directory has no such name.
  WriteFile(dir_ / "shop/tables.vdb", "prices FILE:[~web/data.vdb]\nstock WGREP:[data.vdb * 1 0 1 1 0 0]\n");
  WriteFile(dir_ / "tables.vdb", "prices FILE:[~web/other.vdb]\nlist FILE:[~web/head.vdb]\nplain nokind\n");
  struct Case {
    const char* name;
    int kind;
    const char* source;
  };
  // In these cases a FILE source has kind 6 and a WGREP source kind 3. A name that is not listed,
  // or whose entry is no such source, has kind 1 and stands for itself, as "plain" does despite
  // its "nokind" entry.
  const Case cases[] = {
      {"prices", 6, "FILE:[~web/data.vdb]"},  // the page's directory comes first
      {"stock", 3, "WGREP:[data.vdb * 1 0 1 1 0 0]"},
      {"list", 6, "FILE:[~web/head.vdb]"},
      {"plain", 1, "plain"},
      {"absent", 1, "absent"},
  };
  for (const Case& c : cases) {
    TableLocation where = TableLocate(c.name);
    EXPECT_EQ(where.kind, c.kind) << c.name;
    EXPECT_EQ(where.source, c.source) << c.name;
  }
  // The first item found is kept in "NAME-table" for the rest of the request.
  EXPECT_EQ(VarText("prices-table"), "FILE:[~web/data.vdb]");
  // No source was found for this name, so nothing is kept for it.
  EXPECT_EQ(VarText("plain-table"), "-");
  // Opening by the bare name follows the directory entry to data.vdb and gives the same text as
  // the whole FILE source.
  FileObject* t = FileObjectOpen("prices", false, true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "a1 red apple\nb2 [blue \"sky\"] x\nc3 red sky\n");
}

}  // namespace
