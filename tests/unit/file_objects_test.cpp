// File objects: finding and opening tables, loading under the lock, checked
// saves that never count a failure as saved, the flush, release and unlink,
// libraries, and two processes updating one table.
#include "runtime/file_objects.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "runtime/context.h"
#include "runtime/files.h"
#include "runtime/table_sources.h"
#include "runtime/variables.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

// An edit as the table code makes it.
void Edit(FileObject* r, const std::string& text) {
  // FileObjectsFlushAll writes a record back once modified is set. has_text matters for a record
  // whose file never existed: nothing was loaded there, so the flag is still false before the
  // first edit.
  r->text = text;
  r->has_text = true;
  r->modified = 1;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Follows only the next links from head, so a wrong tail or prev goes unnoticed here. Tests that
// unlink records check those pointers themselves.
int ListLength() {
  int n = 0;
  for (FileObject* r = g_ctx->objects.head; r; r = r->next) ++n;
  return n;
}

TEST(FileObjectTest, NamesDifferingInCaseShareOneRecord) {
  TestRequest t;
  TempDir dir;
  FileObject* a = FileObjectOpen(dir / "Prices.vdb", true);
  ASSERT_NE(a, nullptr);
  // Create is true here too, so a lookup that missed the existing record would add a second one,
  // and the length check below would give 2.
  EXPECT_EQ(FileObjectOpen(dir / "prices.VDB", true), a);
  EXPECT_EQ(FileObjectFind(dir / "PRICES.vdb"), a);
  EXPECT_EQ(ListLength(), 1);
}

TEST(FileObjectTest, MissingTableWithCreateIsCreatedOnlyWhenSaved) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "new.vdb";
  // The calls without create come first, while no record exists. After the open with create, the
  // same path could be answered from the list.
  EXPECT_EQ(FileObjectOpen(path, false), nullptr);
  EXPECT_EQ(FileObjectLoad(nullptr, path, 0, false), nullptr);
  FileObject* r = FileObjectOpen(path, true);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->flags & kFoWritable);
  EXPECT_FALSE(r->has_text);
  FileObjectMakeWritable(r);
  EXPECT_FALSE(r->has_text);
  EXPECT_FALSE(Exists(path));
  FileObjectsFlushAll();
  EXPECT_FALSE(Exists(path));
  Edit(r, "k v\n");
  FileObjectsFlushAll();
  EXPECT_EQ(ReadFile(path), "k v\n");
  EXPECT_EQ(r->modified, 0);
}

TEST(FileObjectTest, RefusedPathsGiveNoRecord) {
  TestRequest t;
  TempDir dir;
  t.ctx->paths.relative_base_dir = dir.path;
  // With create set, a missing file alone would still give a record, so null here means the path
  // itself was refused. The empty list shows that no half-made record stays behind.
  EXPECT_EQ(FileObjectOpen("../x.vdb", true), nullptr);
  EXPECT_EQ(FileObjectOpen("~web/../../x.vdb", true), nullptr);
  EXPECT_EQ(ListLength(), 0);
}

TEST(FileObjectTest, WritableLoadHoldsTheLockUntilTheFlush) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "a 1\n");
  FileObject* r = FileObjectOpenWritable(path, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->text, "a 1\n");
  // The loaded text keeps at least 5000 bytes of spare room, so an edit can grow it in place. For
  // the 4 bytes here the capacity is at least 5004.
  EXPECT_GE(r->text.capacity(), r->text.size() + 5000);
  // "r+" reads and writes an existing file without truncating it, so the old contents survive
  // until a save replaces them.
  EXPECT_STREQ(r->open_mode, "r+");
  EXPECT_FALSE(LockIsFree(path));
  EXPECT_EQ(FileLoadText(path), "a 1\n");  // the loaded text, no second read
  // Nothing was modified, yet the flush must still close the stream and give up the lock.
  FileObjectsFlushAll();
  EXPECT_TRUE(LockIsFree(path));
  EXPECT_EQ(r->stream, nullptr);
}

TEST(FileObjectTest, EditAfterFlushAllIsSavedUnderTheLock) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "a 1\n");
  FileObject* r = FileObjectOpenWritable(path, false);
  FileObjectsFlushAll();  // "flushall": saved and closed, the text stays
  // The first flush gave up the stream and the lock, so the second one has to open and lock the
  // file again before it writes.
  Edit(r, "a 2\n");
  FileObjectsFlushAll();
  EXPECT_EQ(ReadFile(path), "a 2\n");
  EXPECT_EQ(r->modified, 0);
}

TEST(FileObjectTest, ReadOnlyOpenedRecordIsReopenedForUpdateToSave) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "a 1\n");
  FileObject* r = FileObjectLoad(nullptr, path, 0, false);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->open_mode, "r");
  // A stream opened with "r" cannot be written, so the save has to get another one. The new text
  // is 5 bytes against the old 4, so the file must also grow.
  Edit(r, "a 22\n");
  EXPECT_TRUE(FileObjectSave(r));
  EXPECT_EQ(r->modified, 0);
  EXPECT_FALSE(LockIsFree(path));  // saved under the lock, held until the flush
  FileObjectsFlushAll();
  EXPECT_TRUE(LockIsFree(path));
  EXPECT_EQ(ReadFile(path), "a 22\n");
}

TEST(FileObjectTest, FailedSavesStayModifiedAndAreNoted) {
  TempDir dir;
  std::string path = dir / "t.vdb";
  std::string old(100, 'o');
  WriteFile(path, old);
  // A file-size limit stands in for a full disk.
  Child full([&] {
    // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG, the error
    // the parent looks for in the note.
    signal(SIGXFSZ, SIG_IGN);
    // The limit binds the whole process and could not be raised again without privilege, hence the
    // child. The old 100 bytes fit under 1000, the new 5000 do not.
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    TestRequest t;
    FileObject* r = FileObjectOpenWritable(path, false);
    Edit(r, std::string(5000, 'n'));
    bool saved = FileObjectSave(r);
    return std::string(saved ? "saved" : "failed") + " " + std::to_string(r->modified) + " " +
           std::string(GetVar("xb-savefail"));
  });
  EXPECT_EQ(full.Wait(), "failed 1 " + path + ": " + std::strerror(EFBIG));
  // The old 100 bytes must be back in full. A save that simply stopped at the limit could leave up
  // to 1000 bytes of the new text.
  EXPECT_EQ(ReadFile(path), old);

  TestRequest t;
  FileObject* nowhere = FileObjectOpen(dir / "no-such-dir/t.vdb", true);
  Edit(nowhere, "x\n");
  EXPECT_FALSE(FileObjectSave(nowhere));
  EXPECT_EQ(nowhere->modified, 1);
  EXPECT_NE(std::string(GetVar("xb-savefail")).find("no-such-dir/t.vdb"), std::string::npos);
}

TEST(FileObjectTest, VirtualLocalAndNoSaveRecordsAreNeverWritten) {
  TestRequest t;
  TempDir dir;
  FileObject* v = FileObjectNew(nullptr, dir / "v.vdb", 0);
  v->is_virtual = 1;
  FileObject* l = FileObjectNew(nullptr, dir / "l.lcl", 0);
  EXPECT_TRUE(l->flags & kFoLocal);
  FileObject* n = FileObjectNew(nullptr, dir / "n.vdb", 0);
  n->flags2 |= kFoNoSave;
  // All three records are made writable and modified, so only is_virtual, kFoLocal or kFoNoSave
  // can hold the flush back. kFoLocal was set by FileObjectNew from the .lcl name.
  for (FileObject* r : {v, l, n}) {
    r->flags |= kFoWritable;
    Edit(r, "x\n");
  }
  FileObjectsFlushAll();
  EXPECT_FALSE(Exists(dir / "v.vdb"));
  EXPECT_FALSE(Exists(dir / "l.lcl"));
  EXPECT_FALSE(Exists(dir / "n.vdb"));
}

TEST(FileObjectTest, TabTableIsReadAsTableTextAndWrittenBackTabSeparated) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "stock.TAB";
  WriteFile(path, "name\tqty\r\nA1\t5\r\n");
  FileObject* r = FileObjectOpenWritable(path, false);
  ASSERT_NE(r, nullptr);
  // On loading, each cell goes into brackets followed by a blank, the header row gets a leading
  // semicolon and the carriage returns go. Saving undoes this but ends lines with a bare newline.
  EXPECT_EQ(r->text, ";[name] [qty] \n[A1] [5] \n");
  // The length counts the converted text, not the file: 25 characters here, from 16 bytes on disk.
  EXPECT_EQ(r->loaded_length, static_cast<int32_t>(r->text.size()));
  Edit(r, r->text + "[B2] [7] \n");
  FileObjectsFlushAll();
  EXPECT_EQ(ReadFile(path), "name\tqty\nA1\t5\nB2\t7\n");
}

TEST(FileObjectTest, SqlLocatorWithoutTheBridge) {
  if (VELL_WITH_SQL) GTEST_SKIP() << "build with the SQL bridge";
  TestRequest t;
  EXPECT_EQ(FileObjectOpen("SQL:[mysql://h/db]:[select 1]", false), nullptr);
  FileObject* r = FileObjectOpen("SQL:[mysql://h/db]:[select 1]", true);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->has_text);
  EXPECT_EQ(r->text, "");
  EXPECT_TRUE(r->is_virtual);
  // The locator works as the record's name, so a second open finds the same record instead of
  // adding another.
  EXPECT_EQ(FileObjectOpen("SQL:[mysql://h/db]:[select 1]", true), r);
}

TEST(FileObjectTest, LocalNameFindsTheVariableOnlyWhenSet) {
  TestRequest t;
  EXPECT_EQ(FileObjectFind("cart.lcl"), nullptr);
  SetVar("cart", "24C05abc.def");
  FileObject* r = FileObjectFind("cart.lcl");
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->flags & kFoLocal);
  EXPECT_EQ(FileObjectFind("CART.lcl"), r);
}

TEST(FileObjectTest, AtFindsTheRecordHoldingAnAddress) {
  TestRequest t;
  FileObject* a = FileObjectFromText(nullptr, "a", "first");
  FileObject* b = FileObjectFromText(nullptr, "b", "second");
  EXPECT_EQ(FileObjectAt(b->text.data() + 3), b);
  // One past the last character still belongs to the record, so a cursor standing at the end of
  // the text finds its table. For "first" that is offset 5.
  EXPECT_EQ(FileObjectAt(a->text.data() + a->text.size()), a);
  EXPECT_EQ(FileObjectAt("elsewhere"), nullptr);
}

TEST(FileObjectReleaseTest, KeepsListMembershipAndClearsReferences) {
  TestRequest t;
  FileObject* a = FileObjectFromText(nullptr, "a", "1");
  FileObject* b = FileObjectFromText(nullptr, "b", "2");
  FileObject* c = FileObjectFromText(nullptr, "c", "3");
  b->seek_start = 0;
  b->seek_end = 1;
  b->seek_stack.push_back({0, 1});
  t.ctx->cursor.current_table = b;
  t.ctx->objects.master_library = b;
  // With false the record is emptied but stays in the list. The context pointers to it and its
  // seek state must go, since they refer to text that no longer exists.
  FileObjectRelease(b, false);
  EXPECT_FALSE(b->has_text);
  EXPECT_EQ(b->seek_start, kNoPos);
  EXPECT_TRUE(b->seek_stack.empty());
  EXPECT_EQ(t.ctx->cursor.current_table, nullptr);
  EXPECT_EQ(t.ctx->objects.master_library, nullptr);
  EXPECT_TRUE(b->flags & kFoLinked);
  FileObjectNew(b, "b", 0);  // using the emptied record again must not link it twice
  EXPECT_EQ(ListLength(), 3);
  // Linking b again would put it at the end. That c is still the tail shows b kept its place
  // between a and c.
  EXPECT_EQ(t.ctx->objects.tail, c);

  t.ctx->cursor.current_table = c;
  // With true the record leaves the list. As c is the tail, the tail must move back to b and b's
  // next must be cleared; removing a below tests the same at the head.
  FileObjectRelease(c, true);
  EXPECT_EQ(t.ctx->cursor.current_table, nullptr);
  EXPECT_EQ(ListLength(), 2);
  EXPECT_EQ(t.ctx->objects.tail, b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(FileObjectFind("c"), nullptr);
  FileObjectRelease(a, true);
  EXPECT_EQ(t.ctx->objects.head, b);
  EXPECT_EQ(b->prev, nullptr);
}

TEST(FileObjectReleaseTest, BoundVariableKeepsItsTextWhenTheTableGoes) {
  TestRequest t;
  SetVar("basket", "a 1\n");
  FileObject* r = FileObjectFind("basket.lcl");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->text, "a 1\n");
  // The text is changed directly, without setting modified, and the variable must still show it
  // once the record is gone. The release therefore has to hand the text over.
  r->text = "a 2\n";
  FileObjectRelease(r, true);
  EXPECT_EQ(GetVar("basket"), "a 2\n");
  SetVar("basket", "b 3\n");  // no binding is left to follow
  EXPECT_EQ(GetVar("basket"), "b 3\n");
  FileObject* again = FileObjectFind("basket.lcl");
  ASSERT_NE(again, nullptr);
  FileObjectRelease(again, false);  // emptied but kept: a later load binds it again
  EXPECT_TRUE(again->flags & kFoLocal);
  // No name is passed, so the load has to work from what the emptied record kept. The text it
  // finds is the value set after the first release.
  EXPECT_EQ(FileObjectLoad(again, kNone, 0, true), again);
  EXPECT_EQ(again->text, "b 3\n");
}

TEST(FileObjectReleaseTest, ReleaseSavesAModifiedTable) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "a 1\n");
  FileObject* r = FileObjectOpenWritable(path, false);
  Edit(r, "a 9\n");
  FileObjectRelease(r, true);
  EXPECT_EQ(ReadFile(path), "a 9\n");
  EXPECT_TRUE(LockIsFree(path));
}

TEST(FileObjectReleaseTest, InUseRecordEndsTheRequestWith701) {
  int code = RunInChild([] {
    TestRequest t;
    FileObject* r = FileObjectFromText(nullptr, "walked", "x");
    r->flags2 |= kFoInUse;
    // Refilling a record replaces its text, and releasing it removes the record. Either would pull
    // the text from under code still reading it, so both must end the request while kFoInUse is
    // set.
    int refill = EndsRequest([&] { FileObjectFromText(r, kNone, "y"); });
    return refill == -1 ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  code = RunInChild([] {
    TestRequest t;
    FileObject* r = FileObjectFromText(nullptr, "walked", "x");
    r->flags2 |= kFoInUse;
    return EndsRequest([&] { FileObjectRelease(r, true); }) == -1 ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(LibraryTest, MissingLibraryGivesNone) {
  TestRequest t;
  TempDir dir;
  EXPECT_EQ(LoadAndRunFile(nullptr, dir / "master30.lib"), nullptr);
  EXPECT_EQ(ReadAndRunFile(dir.path, "xml.lib", kNone), nullptr);
}

TEST(LibraryTest, LoadAndRunKeepsNoStreamAndTheRunningGuardHolds) {
  TestRequest t;
  TempDir dir;
  WriteFile(dir / "a.lib", "text");
  t.ctx->paths.page_path = "page";
  FileObject* r = LoadAndRunFile(nullptr, dir / "a.lib");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stream, nullptr);
  EXPECT_EQ(r->text, "text");
  EXPECT_EQ(t.ctx->paths.page_path, "page");
  EXPECT_EQ(r->flags & kFoRunning, 0);

  FileObject* other = FileObjectNew(nullptr, dir / "a2.lib", 0);
  // Setting the flag by hand imitates a library that is already running. The file does exist, so
  // the missing text shows that the load was skipped and did not fail.
  other->flags |= kFoRunning;
  WriteFile(dir / "a2.lib", "x");
  EXPECT_EQ(LoadAndRunFile(other, kNone), other);
  EXPECT_FALSE(other->has_text);  // returned at once, not loaded
}

TEST(LibraryTest, ReadAndRunMakesANewRecordEachTime) {
  TestRequest t;
  TempDir dir;
  WriteFile(dir / "xml.lib", "rules");
  FileObject* first = ReadAndRunFile(dir.path, "xml.lib", kNone);
  FileObject* second = ReadAndRunFile(dir.path, "xml.lib", kNone);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Both records carry the same name, and a search by name gives the earlier one. The second is
  // reachable only through the returned pointer or by walking the list.
  EXPECT_EQ(FileObjectFind(dir / "xml.lib"), first);
}

// Each child makes many short requests that add one to a counter table.
std::string CountUp(const std::string& path, int times) {
  for (int i = 0; i < times; ++i) {
    // A new request each round drops the previous record, so the count must come from the file
    // again and not from text kept in memory.
    TestRequest t;
    FileObject* r = FileObjectOpen(path, true);
    // The lock must be held before the count is read. Otherwise both processes could read 41, both
    // write 42, and one addition would be lost.
    FileObjectMakeWritable(r);
    if (!r || !r->has_text) return "no text";
    // For "count [41]" the bracket is at 6, so atoi starts at 7 and stops at the closing bracket.
    // Without a bracket, npos + 1 wraps to 0 and the parse starts at the beginning.
    int n = std::atoi(r->text.c_str() + r->text.find('[') + 1);
    Edit(r, "count [" + std::to_string(n + 1) + "]\n");
    FileObjectsFlushAll();
    // A failed save leaves modified set, so it is reported by itself and not mistaken for an
    // update lost between the processes.
    if (r->modified) return "not saved";
  }
  return "ok";
}

TEST(FileObjectConcurrencyTest, TwoProcessesUpdatingOneTableLoseNoUpdate) {
  TempDir dir;
  std::string path = dir / "counter.vdb";
  WriteFile(path, "count [0]\n");
  Child a([&] { return CountUp(path, 300); });
  Child b([&] { return CountUp(path, 300); });
  EXPECT_EQ(a.Wait(), "ok");
  EXPECT_EQ(b.Wait(), "ok");
  // Two children adding 300 each to 0 must reach exactly 600. With both reporting "ok", a lower
  // count could only mean that one overwrote the other's update.
  EXPECT_EQ(ReadFile(path), "count [600]\n");
}

}  // namespace
