// Record and field verbs, run from small pages over tables held in
// variables and in files: loops, the cursor verbs, keyed access, table files
// and value conversions.
#include <gtest/gtest.h>

#include "runtime/cells.h"
#include "runtime/context.h"
#include "runtime/file_objects.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/test_support.h"

namespace {

// One object is one request: variables, open tables, cursor and counters last from one Run to the
// next. A test that needs a clean start builds another object.
struct PageRequest : TestRequest {
  DefinitionTables defs;
  std::string Run(const std::string& page) { return RunPageText(page); }
  std::string Var(const char* name) { return std::string(GetVar(name)); }
};

TEST(RecordsTest, EachRecordWalksFromTheNamedRecordAndRestoresTheCursor) {
  PageRequest req;
  // The header, the indented line that continues record a, and the ";note" line are not records,
  // so b is number 2 and c is number 3.
  SetVar("t", ";fields k v\na 1\n  more\nb 2\n;note\nc 3\n");
  EXPECT_EQ(req.Run("{set?base: t.lcl,a,v}{eachrecord: %t.lcl,b <{record}:{rcd}:{@,,v}>}"), "<b:2:2><c:3:3>");
  EXPECT_EQ(req.Run("{eachrecord: %t.lcl,#1 {record}}"), "abc");
  // Afterwards the cursor is the one the table had before the loop.
  EXPECT_EQ(req.Run("{record} {field} {rcd}"), "a v 1");
  // When the starting record is not found, the body does not run at all.
  EXPECT_EQ(req.Run("{eachrecord: %t.lcl,zz {record}}"), "");
}

TEST(RecordsTest, RecordCountInsideAFieldLoop) {
  PageRequest req;
  SetVar("t", "a 1\nb 2\nc 3\n");
  // The "{incfld. -1}" ends the field loop after one pass, so each outer pass prints the number
  // once inside and once after it: "11.", "22.", "33.".
  EXPECT_EQ(req.Run("{eachrecord: %t.lcl,#1 {eachfield: %t.lcl,,#1 {rcd}{incfld. -1}}{rcd}.}"), "11.22.33.");
  // A field loop whose reference names a record of its own has no position.
  EXPECT_EQ(req.Run("{eachrecord: %t.lcl,#1 {eachfield: %t.lcl,b,#1 {rcd}{incfld. -1}}{rcd}.}"), "11.12.13.");
}

TEST(RecordsTest, ItemsInBracesAreEvaluated) {
  PageRequest req;
  SetVar("t", "a 1\nb 2\n");
  SetVar("n", "b");
  // The first read makes t.lcl the current table, which the next two rely on when they leave out
  // the table's name. They also show that braces work with and without brackets, and that a column
  // may be "#2" or "2".
  EXPECT_EQ(req.Run("{@t.lcl,a,1}|{@,{&n},#2}|{@,[{&n}],2}"), "a|2|2");
  // The '?' form assigns its items from the right: record and field.
  SetVar("cb", "t.lcl");
  // Two items fill the field and the record; the table is not given and comes from the variable
  // cb.
  EXPECT_EQ(req.Run("{?{&n},#2}"), "2");
}

TEST(RecordsTest, WriteToATableThatCannotBeCreatedEndsTheRequest) {
  PageRequest req;
  // The directory does not exist, so the table file cannot be made, and the request has to stop
  // instead of dropping the value.
  ErrorRun run = RunExpectingError("{@/nonexistent-dir/t.vdb,a,2 = 1}");
  EXPECT_EQ(run.code, 55);
}

TEST(RecordsTest, SkipRecords) {
  struct Case {
    // The number replaces the usual step of one. From a, 3 leads to d and 2 leads to c, where
    // another 2 would pass the end. 0 still moves on by one, so it cannot hang the loop.
    const char* skip;
    const char* want;
  } cases[] = {{"3", "ad"}, {"2", "ac"}, {"1", "abcd"}, {"0", "abcd"}, {"9", "a"}};
  for (const Case& c : cases) {
    PageRequest req;
    SetVar("t", "a\nb\nc\nd\n");
    std::string page = std::string("{eachrecord: %t.lcl,a {record}{skip_records. ") + c.skip + "}}";
    EXPECT_EQ(req.Run(page), c.want) << c.skip;
  }
}

TEST(RecordsTest, LoopsEndOnBreakExitAndContinue) {
  PageRequest req;
  SetVar("t", "a\nb\nc\n");
  EXPECT_EQ(req.Run("{eachrecord: %t.lcl,a {record}{break}}|"), "a|");
  // The loop has to use up its own break; a count left above zero would go on to stop the text
  // after it.
  EXPECT_EQ(req.ctx->return_count, 0);
  EXPECT_EQ(req.Run("{eachrecord: %t.lcl,a {continue}{record}}|"), "|");
  EXPECT_EQ(req.ctx->break_count, 0);
  // An exit is not used up by the loop, so "|after" is not printed and the count stays set for the
  // callers further out.
  EXPECT_EQ(req.Run("{eachrecord: %t.lcl,a {record}{exit}}|after"), "a");
  EXPECT_EQ(req.ctx->return_count, 30000);  // the exit is still pending
}

TEST(RecordsTest, EachFieldWalksHeaderNamesOrRecordFields) {
  PageRequest req;
  SetVar("h", ";fields k price qty\nx 5 7\n");
  SetVar("p", "x 5 7 9\n");
  // With a header the fields are known by name; without one, as in p, they are known by number.
  EXPECT_EQ(req.Run("{eachfield: %h.lcl,x [{field}={@,,}]}"), "[k=x][price=5][qty=7]");
  EXPECT_EQ(req.Run("{eachfield: %p.lcl,x,#2 [{field}={@,,}]}"), "[2=5][3=7][4=9]");
  // The verb's step comes on top of the loop's own: from 1 it goes to 3, and the next would be 5,
  // past the four fields. A step of -1 leaves the range and ends the loop.
  EXPECT_EQ(req.Run("{eachfield: %p.lcl,x [{fld}]{incfld}}"), "[1][3]");
  EXPECT_EQ(req.Run("{eachfield: %p.lcl,x [{fld}]{incfld. -1}}"), "[1]");
  EXPECT_EQ(req.Run("{eachfield: %p.lcl,nokey [{fld}]}"), "");
}

TEST(RecordsTest, CursorVerbsWithoutACurrentTable) {
  PageRequest req;
  // With no table in use the verbs return defaults: field number 2, and 1 for the field, the
  // record and its number. Only the table name is empty.
  EXPECT_EQ(req.Run("{fld}|{field}|{record}|{rcd}|{base}|"), "2|1|1|1||");
}

TEST(RecordsTest, CursorAndPartVerbs) {
  PageRequest req;
  SetVar("t", ";fields id name total\n17 ann 5\n\"18\" bob 6\n");
  EXPECT_EQ(req.Run("{set?base: t.lcl,\"18\",total}{record}|{field}|{fld}|{base}"), "18|total|3|t.lcl");
  // Given a reference, these verbs return the part of it they are named for, not the cursor's. The
  // last one leaves out the table and gets the current one.
  EXPECT_EQ(req.Run("{record: %t.lcl,17,name}|{field: %t.lcl,17,name}|{base: %t.lcl,17}|{base: ,17}"),
            "17|name|t.lcl|t.lcl");
  // An unknown column in a table that exists gives "#0", while a table that does not exist gives
  // nothing.
  EXPECT_EQ(req.Run("{colnum: t.lcl total}|{colnum: t.lcl #2}|{colnum: t.lcl nothing}|{colnum: zz.lcl total}"),
            "#3|#2|#0|");
}

TEST(RecordsTest, NeighbourKeysAreWrittenLiterally) {
  PageRequest req;
  // The second key holds markup. If a returned key were run as page text, "LEAK" would show up in
  // the output.
  SetVar("secret", "LEAK");
  SetVar("t", "a 1\n[x{&secret}] 2\n\"c d\" 3\n");
  EXPECT_EQ(req.Run("{nextrecord: %t.lcl,a}|{nextrecord: %t.lcl,#2}|{priorrecord: %t.lcl,\"c d\"}"),
            "x{&secret}|c d|x{&secret}");
  EXPECT_EQ(req.ctx->condition, 1);
  // These are the failures: no next record, no prior record, an unknown record and no reference at
  // all.
  for (const char* page : {"{nextrecord: %t.lcl,\"c d\"}", "{priorrecord: %t.lcl,a}", "{nextrecord: %t.lcl,zz}",
                           "{nextrecord:}"}) {
    // The flag is set again before every page, so that each failure has to clear it by itself.
    req.ctx->condition = 1;
    EXPECT_EQ(req.Run(page), "") << page;
    EXPECT_EQ(req.ctx->condition, 0) << page;
  }
}

TEST(RecordsTest, SettingVerbsAndTheCursorForm) {
  PageRequest req;
  SetVar("t", ";fields id name total\n17 ann 5\n18 bob 6\n");
  // "{?17,total}" reads another record without moving the cursor: cr still holds 18 afterwards.
  EXPECT_EQ(req.Run("{set?base: t.lcl}{set?record: 18}{set?field: name}{?}|{?17,total}|{&cb}{&cr}{&cf}"),
            "bob|5|t.lcl18name");
  // The sorting verbs act on the write that follows, so the new record goes before 17, below the
  // header, and not to the end.
  EXPECT_EQ(req.Run("{sorted}{numeric}{@t.lcl,10 = \"10 zed 1\"}{@t.lcl}"),
            ";fields id name total\n10 zed 1\n17 ann 5\n18 bob 6");
}

TEST(RecordsTest, KeyColumnAndFieldHeaders) {
  PageRequest req;
  SetVar("t", ";fields id name\n17 ann\n18 bob\n");
  // The key column holds only for the verb's own body. Inside it bob is found by name; after it
  // the first column is searched again and there is no match.
  EXPECT_EQ(req.Run("{keycol: t.lcl name {@t.lcl,bob,id}}|{@t.lcl,bob,id}|"), "18||");
  EXPECT_EQ(req.ctx->cursor.key_column, 0);
  // The new names replace the header for lookups only: b is now the second column, so record 17
  // gives ann.
  EXPECT_EQ(req.Run("{fields: t.lcl}|{setfields: t.lcl a b c}{fields: t.lcl}|{@t.lcl,17,b}"), "id name|a b c|ann");
  EXPECT_EQ(req.Var("t"), ";fields id name\n17 ann\n18 bob\n");  // the text is not changed
}

TEST(RecordsTest, FieldsOfAFileNotOpen) {
  PageRequest req;
  TempDir dir;
  // The header is recognised after leading blanks and in upper case. A tab comes back as a blank
  // and the double blank is kept.
  WriteFile(dir / "h.vdb", "  ;FIELDS a\tb  c\nx 1\n");
  WriteFile(dir / "n.vdb", "x 1\n");
  // A .tab file has no marker: its first line is the header, and the carriage return is not part
  // of the last name.
  WriteFile(dir / "h.tab", "name\tqty\r\nA1\t5\r\n");
  std::string page = "{fields: " + (dir / "h.vdb") + "}|{fields: " + (dir / "n.vdb") + "}|{fields: " +
                     (dir / "h.tab") + "}";
  EXPECT_EQ(req.Run(page), "a b  c||name qty");
}

TEST(RecordsTest, ComputedFileNamesStayInTheirDirectory) {
  PageRequest req;
  TempDir dir;
  WriteFile(dir / "h.vdb", ";fields a b\n");
  SetVar("n", dir / "h.vdb");
  SetVar("up", "../etc/h.vdb");
  // The file exists and has a header, so the empty results come from refusing the names: an
  // absolute one and one with a parent step.
  EXPECT_EQ(req.Run("{fields! &n}|{fields! &up}|"), "||");
}

TEST(RecordsTest, ComputedTableNamesAreData) {
  PageRequest req;
  SetVar("t", "a 1\n");
  SetVar("name", "t.lcl");
  SetVar("code", "%{&side = ran}");
  // A name held in a variable may pick a table, as the first read shows. Markup inside such a name
  // is only characters: no table matches, nothing is printed, and side stays unset.
  EXPECT_EQ(req.Run("{@&name,a,2}|{@&code,a,2}|{@{&code},a,2}|"), "1|||");
  EXPECT_FALSE(IsVarSet("side"));
  // The table named by the text itself (made by the read above) is used.
  EXPECT_EQ(req.Run("{flush! &code}{colnum: &code a}{nextrecord! &code}{fields! &code}|"), "#0|");
  // The name comes back without its '%' and with its braces intact, which shows that it was handed
  // on as text.
  EXPECT_EQ(req.Run("{record! &code}{field! &code}{base! &code}{set?base! &code}{eachrecord! &code x}|"),
            "{&side = ran}|");
  EXPECT_FALSE(IsVarSet("side"));
  // A reference the page wrote out with "%%" is still evaluated; a computed one is not.
  SetVar("ref", "%t.lcl,a");
  SetVar("computed", "%%{&side = ran}");
  EXPECT_EQ(req.Run("{nextrecord: %%&ref}{nextrecord! &computed}"), "");
  EXPECT_FALSE(IsVarSet("side"));
  // The '?' form takes a table variable's value as it is.
  SetVar("tv", "{&side = ran}");
  EXPECT_EQ(req.Run("{?tv,a,2}"), "");
  EXPECT_FALSE(IsVarSet("side"));
}

TEST(RecordsTest, ValueConversions) {
  PageRequest req;
  // Text without an encoded part passes through dcd unchanged, even when it is just the bare
  // prefix "EE-b".
  EXPECT_EQ(req.Run("{rcd. \"lvalue\"}|{rcd. \"qabc\"}|{rcd. \"x\"}|{dcd. \"plain\"}|{dcd. \"EE-b\"}"), "lvalue|qabc||plain|EE-b");
  std::string mixed = req.Run("{rcd. \"babc def\"}");
  ASSERT_EQ(mixed.substr(0, 4), "EE-b");
  // The round trip returns "abc def" without the leading b, because that letter went into the
  // prefix "EE-b".
  EXPECT_EQ(req.Run("{dcd. \"" + mixed + "\"}"), "abc def");
  // Leading blanks and empty lines go, but the carriage return that ends the b line stays.
  EXPECT_EQ(req.Run("{vdbize: \n   a 1\n\n\t b 2\r\n\n  c}"), "a 1\nb 2\r\nc");
}

TEST(RecordsTest, BodyEditsThatFitAreAllowedGrowthEndsTheRequest) {
  PageRequest req;
  SetVar("t", "a 1\nb 2\nc 3\n");
  // The walk keeps its place while the body edits records before it.
  EXPECT_EQ(req.Run("{eachrecord: %t.lcl,b {record}{@t.lcl,a,2 = [{@t.lcl,a,2}{record}]}}"), "bc");
  // The passes for b and c each append their key to the field of a, so 1 becomes 1b and then 1bc.
  EXPECT_EQ(req.Var("t"), "a 1bc\nb 2\nc 3\n");
  // This has to run before big is set: an unset variable gives an empty value, and -1 means that
  // no error was raised.
  ErrorRun run = RunExpectingError("{eachrecord: %t.lcl,a {@t.lcl,a,2 = [{&big}]}}");
  EXPECT_EQ(run.code, -1);  // the value is empty: it fits
  SetVar("big", std::string(9000, 'x'));
  run = RunExpectingError("{eachrecord: %t.lcl,a {@t.lcl,a,2 = &big}}");
  EXPECT_EQ(run.code, 701);
}

TEST(RecordsTest, FlushOfAWalkedTableEndsTheRequest) {
  PageRequest req;
  SetVar("t", "a 1\n");
  // A flush lets go of the table while the loop still walks its text, so the request ends instead.
  EXPECT_EQ(RunExpectingError("{eachrecord: %t.lcl,a {flush: t.lcl}}").code, 701);
}

TEST(RecordsTest, AnInnerLoopLeavesTheOuterOneHoldingTheTable) {
  PageRequest req;
  SetVar("t", "a 1\nb 2\n");
  EXPECT_EQ(req.Run("{eachrecord: %t.lcl,a {eachrecord: %t.lcl,a {record}}.{record}|}"), "ab.a|ab.b|");
  // The field loop is over when the flush runs. The error shows that its end did not release the
  // hold of the record loop around it.
  EXPECT_EQ(RunExpectingError("{eachrecord: %t.lcl,a {eachfield: %t.lcl,a {fld}}{flush: t.lcl}}").code, 701);
}

TEST(RecordsTest, FileTablesOnDiskByteForByte) {
  PageRequest req;
  TempDir dir;
  std::string path = dir / "orders.vdb";
  WriteFile(path, ";fields id name total\n17 ann 5\n18 bob 6\n");
  std::string t = "%" + path;
  // The three writes change a field, store a value with a blank, which gets quotes so that it
  // stays one field, and add a record, which goes to the end.
  req.Run("{@" + path + ",17,total = 9}{@" + path + ",18,name = \"bob b\"}{@" + path + ",19 = \"19 cy 1\"}");
  EXPECT_EQ(req.Run("{@" + path + ",18}"), "18 \"bob b\" 6");
  // Record 10 is put in order, ahead of 17, and assigning an empty text to a whole record deletes
  // it.
  req.Run("{sorted}{@" + path + ",10 = \"10 dee 2\"}{@" + path + ",18 = \"\"}");
  FileObjectsFlushAll();
  EXPECT_EQ(ReadFile(path), ";fields id name total\n10 dee 2\n17 ann 9\n19 cy 1");
  // The file is read again on a later request exactly as written.
  EXPECT_EQ(req.Run("{eachrecord: " + t + ",#1 {record}.}"), "10.17.19.");
}

TEST(RecordsTest, TwoProcessesUpdatingOneFieldLoseNoUpdate) {
  TempDir dir;
  std::string path = dir / "count.vdb";
  WriteFile(path, ";fields key n\nhits 0\nother x\n");
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      PageRequest req;  // one request per update: load under the lock, save, release
      req.Run("{@" + path + ",hits,n = @" + path + ",hits,n + 1}");
      FileObjectsFlushAll();
    }
    return std::string("done");
  };
  // Both workers are started before either is waited for, so that their updates can overlap. Two
  // times 200 must give 400; any lower total means that one read the count before the other had
  // saved it.
  Child a(worker), b(worker);
  EXPECT_EQ(a.Wait(), "done");
  EXPECT_EQ(b.Wait(), "done");
  EXPECT_EQ(ReadFile(path), ";fields key n\nhits 400\nother x\n");
}

TEST(RecordsTest, FlushAndWflush) {
  PageRequest req;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "a 1\n");
  req.Run("{set?base: " + path + ",a}{@,a,2 = 5}");
  req.ctx->condition = 0;
  EXPECT_EQ(req.Run("{flush: " + path + "}"), "");
  EXPECT_EQ(req.ctx->condition, 0);  // flush keeps the condition flag
  EXPECT_EQ(ReadFile(path), "a 5\n");
  EXPECT_EQ(req.ctx->cursor.current_table, nullptr);  // a released table is not current
  req.Run("{@" + path + ",a,2 = 6}{wflush: " + path + "}");
  EXPECT_EQ(ReadFile(path), "a 6\n");
  EXPECT_EQ(req.ctx->cursor.current_table, nullptr);
  // With no current table, the record verb returns its default 1, and a read that leaves out the
  // table gives nothing.
  EXPECT_EQ(req.Run("{record}|{@,a,2}|"), "1||");
}

TEST(RecordsTest, UnlockedTextNeverOverwritesAnotherWriter) {
  PageRequest req;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "a 1\n");
  req.Run("{set?base: " + path + ",a}");
  // Opening the table took the lock; without this check the next steps would prove nothing about
  // giving it up.
  ASSERT_FALSE(LockIsFree(path));
  req.Run("{unlock. \"" + path + "\"}");
  EXPECT_TRUE(LockIsFree(path));
  WriteFile(path, "a 1\nb 2\n");  // another request writes in between
  req.Run("{@" + path + ",a,2 = 9}");
  FileObjectsFlushAll();
  // Both changes are there, so the late write worked on the file as it then stood and not on the
  // text read before the unlock.
  EXPECT_EQ(ReadFile(path), "a 9\nb 2\n");
}

TEST(RecordsTest, NosaveTablesAreNeverWritten) {
  PageRequest req;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "a 1\n");
  // The verb gives the lock back at once. The later write is seen by this request but does not
  // reach the file.
  req.Run("{set?base: " + path + ",a}{nosave: " + path + "}{@" + path + ",a,2 = 9}");
  EXPECT_TRUE(LockIsFree(path));
  EXPECT_EQ(req.Run("{@" + path + ",a,2}"), "9");
  FileObjectsFlushAll();
  EXPECT_EQ(ReadFile(path), "a 1\n");
}

}  // namespace

TEST(RecordsTest, RecordNumberFollowsEditsMadeByTheLoopBody) {
  PageRequest req;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "a 1\nb 2\nc 3\n");
  // Each pass puts a record in front of all others: the walk's record moves
  // one place further down every time.
  EXPECT_EQ(req.Run("{eachrecord: %" + path + ",#1 {rcd}{sorted}{@" + path + ",A = \"A x\"}.}"), "1.3.5.");
  // On the first pass a is number 1; the new record makes it 2, so b is 3, and likewise c is 5.
  // "A" sorts ahead of "a", which puts each new record at the front.
  EXPECT_EQ(std::string(FileObjectFind(path)->text), "A x\nA x\nA x\na 1\nb 2\nc 3\n");
}
