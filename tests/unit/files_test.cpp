// The file layer: path joins, open retries and their notes, the byte-0 lock
// between processes and within one request, checked table rewrites.
#include "runtime/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <regex>
#include <thread>

#include "runtime/context.h"
#include "runtime/variables.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

std::string Note() {
  Span v = GetVar("xb-openwait");
  return IsNone(v) ? std::string() : std::string(v);
}

TEST(PathJoinTest, JoinsWithOneSlashWithinTheLimit) {
  struct Case {
    std::vector<Span> parts;
    std::optional<std::string> joined;
  };
  std::string a126(126, 'a');
  std::string b126(126, 'b');
  std::string b127(127, 'b');
  const Case cases[] = {
      {{"a/", "/b"}, "a/b"},
      {{"a", "b", "", "c"}, "a/b/c"},
      {{"/root", "x"}, "/root/x"},
      {{kNone, "x", kNone}, "x"},
      {{"a//", "b"}, "a//b"},
      {{"a", "//b"}, "a//b"},
      {{"", ""}, ""},
      {{a126, b126}, a126 + "/" + b126},  // 252 bytes of parts fit
      {{a126, b127}, std::nullopt},                                          // 253 do not
  };
  for (const Case& c : cases) {
    std::vector<Span> p = c.parts;
    p.resize(4);
    EXPECT_EQ(PathJoinNew(p[0], p[1], p[2], p[3]), c.joined) << p[0] << " + " << p[1];
  }
}

TEST(EndsWithNoCaseTest, Table) {
  EXPECT_TRUE(EndsWithNoCase("prices.TAB", ".tab"));
  EXPECT_TRUE(EndsWithNoCase("x", ""));
  EXPECT_FALSE(EndsWithNoCase("ab", "xab"));
  EXPECT_FALSE(EndsWithNoCase(kNone, ".tab"));
}

TEST(FileOpenTest, MissingFileIsNoneAtOnceWithoutNote) {
  TestRequest t;
  TempDir dir;
  for (const char* mode : {"r", "r+"}) {
    EXPECT_EQ(FileOpen((dir / "missing").c_str(), mode), nullptr) << mode;
  }
  EXPECT_EQ(Note(), "");
  EXPECT_EQ(t.ctx->had_to_wait, 0);
}

TEST(FileOpenTest, CreatingModesUseThePermissionBits) {
  TestRequest t;
  TempDir dir;
  mode_t old_mask = umask(077);
  for (const char* mode : {"w+", "a+", "w"}) {
    std::string path = dir / (std::string("new-") + mode);
    FILE* f = FileOpen(path.c_str(), mode);
    ASSERT_NE(f, nullptr) << mode;
    FileClose(f, mode);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << mode;
  }
  umask(old_mask);
}

TEST(FileOpenTest, DirectoryIsNoneInEveryMode) {
  TestRequest t;
  TempDir dir;
  for (const char* mode : {"r", "r+", "w", "w+", "a", "a+"}) EXPECT_EQ(FileOpen(dir.path.c_str(), mode), nullptr) << mode;
  EXPECT_EQ(Note(), "");
}

TEST(FileOpenTest, UnreadableFileIsRetriedNotedThenError4) {
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  std::string path = dir / "secret";
  WriteFile(path, "x");
  chmod(path.c_str(), 0);
  Child child([&] {
    if (geteuid() == 0 && setuid(65534) != 0) return std::string("no setuid");
    g_open_attempts = 20;
    TestRequest t;
    int status = EndsRequest([&] { FileOpen(path.c_str(), "r"); });
    g_ctx = t.ctx;
    return std::to_string(status) + "|" + Note() + "|" + t.ctx->files.last_open_file.value_or("") + "|" +
           std::to_string(t.ctx->had_to_wait);
  });
  EXPECT_EQ(child.Wait(), "0|20 0 13 " + path + "|" + path + "|1");
}

TEST(FileLockTest, SecondProcessWaitsUntilTheFirstClosesAndNotesTheWait) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "table.vdb";
  WriteFile(path, "a 1\n");
  FILE* held = FileOpen(path.c_str(), "r+");
  ASSERT_NE(held, nullptr);
  Child waiter([&] {
    TestRequest t2;
    auto start = std::chrono::steady_clock::now();
    FILE* f = FileOpen(path.c_str(), "r+");
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::string report = std::to_string(waited.count()) + "|" + Note();
    FileClose(f, "r+");
    return report;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  FileClose(held, "r+");
  std::string report = waiter.Wait();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(report, m, std::regex("([0-9]+)\\|([0-9]+) 4000 0 0 (.*)"))) << report;
  EXPECT_GE(std::stoi(m[1]), 2400);
  EXPECT_GE(std::stoi(m[2]), 2);
  EXPECT_LE(std::stoi(m[2]), 4);
  EXPECT_EQ(m[3], path);
}

TEST(FileLockTest, WriteModeTruncatesOnlyOnceTheLockIsHeld) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "counter";
  WriteFile(path, "keep me");
  FILE* held = FileOpen(path.c_str(), "r+");
  Child writer([&] {
    TestRequest t2;
    FILE* f = FileOpen(path.c_str(), "w+");
    bool ok = TableFileWrite(f, "new", path);
    FileClose(f, "w+");
    return std::string(ok ? "ok" : "failed");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(ReadFile(path), "keep me");  // the waiting "w+" open has not emptied it
  FileClose(held, "r+");
  EXPECT_EQ(writer.Wait(), "ok");
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(FileLockTest, LockSurvivesSecondOpensClosesAndProbesOfTheSameFile) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "k v\n");
  std::string other_name = dir.path + "/./t.vdb";  // another spelling of the same file
  FILE* owner = FileOpen(path.c_str(), "r+");
  ASSERT_NE(owner, nullptr);
  ASSERT_FALSE(LockIsFree(path));

  FILE* second = FileOpen(other_name.c_str(), "r+");  // no second lock, no wait
  ASSERT_NE(second, nullptr);
  FileClose(second, "r+");
  FILE* reader = FileOpen(path.c_str(), "r");
  FileClose(reader, "r");
  EXPECT_EQ(FileProbe(path.c_str()), 4);
  EXPECT_EQ(FileSizeByName(path.c_str()), 4);
  EXPECT_EQ(FileLoadText(other_name), "k v\n");
  EXPECT_FALSE(LockIsFree(path)) << "a second descriptor's close dropped the lock";
  EXPECT_EQ(Note(), "");

  FileClose(owner, "r+");
  EXPECT_TRUE(LockIsFree(path));
  EXPECT_TRUE(t.ctx->files.locks.empty());
}

TEST(FileLockTest, UnlockDropsTheLockForTheWholeRequest) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "x");
  FILE* owner = FileOpen(path.c_str(), "r+");
  FILE* second = FileOpen(path.c_str(), "r+");
  FileClose(second, "r+");
  FileUnlock(owner, false);
  EXPECT_TRUE(LockIsFree(path));
  FileLock(nullptr, owner);  // locking again works and registers again
  EXPECT_FALSE(LockIsFree(path));
  FileClose(owner, "r+");
  EXPECT_TRUE(LockIsFree(path));
}

TEST(FileProbeTest, SizesAndFailures) {
  TestRequest t;
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "five", "12345");
  EXPECT_EQ(FileProbe((dir / "missing").c_str()), -1);
  EXPECT_EQ(FileProbe((dir / "empty").c_str()), 0);
  EXPECT_EQ(FileProbe((dir / "five").c_str()), 5);
  EXPECT_EQ(FileProbe((dir / "five/x").c_str()), -2);  // not a directory: another failure
}

TEST(FileReadTest, AStreamWithoutSizeReadsAsEmpty) {
  TestRequest t;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "data", 4), 4);
  close(p[1]);
  FILE* f = fdopen(p[0], "r");
  EXPECT_EQ(FileSize(f), 0);
  EXPECT_EQ(FileReadWhole(f, 10), "");
  EXPECT_EQ(t.ctx->files.last_read_length, 0);
  std::fclose(f);
}

TEST(FileReadTest, ReadAtJoinsReadsAndRecordsTheName) {
  TestRequest t;
  TempDir dir;
  WriteFile(dir / "page.vl", "hello");
  EXPECT_EQ(FileReadAt(dir.path, "page.vl", kNone, "r"), "hello");
  EXPECT_EQ(t.ctx->files.last_read_length, 5);
  EXPECT_EQ(FileReadAt(dir.path, "gone.vl", kNone, "r"), std::nullopt);
  EXPECT_EQ(t.ctx->files.last_open_file, dir / "gone.vl");
}

TEST(TableFileWriteTest, RewritesTruncatesAndWritesTabForm) {
  TestRequest t;
  TempDir dir;
  struct Case {
    std::string name, before, text, after;
  };
  const Case cases[] = {
      {"t.vdb", "a long old table text\n", "short\n", "short\n"},
      {"t.vdb", "x", "", ""},
      {"t.TAB", "old", ";[name] [qty]\n[A1] [5]\n", "name\tqty\nA1\t5\n"},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    WriteFile(path, c.before);
    FILE* f = FileOpen(path.c_str(), "r+");
    EXPECT_TRUE(TableFileWrite(f, c.text, path));
    FileClose(f, "r+");
    EXPECT_EQ(ReadFile(path), c.after) << c.name;
  }
}

TEST(TableFileWriteTest, FailuresAreReportedAndAFullDiskKeepsTheOldBytes) {
  TempDir dir;
  std::string path = dir / "t.vdb";
  std::string old(100, 'o');
  WriteFile(path, old);
  // A file-size limit stands in for a full disk.
  Child child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    TestRequest t;
    FILE* f = FileOpen(path.c_str(), "r+");
    bool ok = TableFileWrite(f, std::string(5000, 'n'), path);
    int err = errno;
    FileClose(f, "r+");
    return std::string(ok ? "ok" : "failed") + " " + std::to_string(err);
  });
  EXPECT_EQ(child.Wait(), "failed " + std::to_string(EFBIG));
  EXPECT_EQ(ReadFile(path), old);

  TestRequest t;
  FILE* read_only = FileOpen(path.c_str(), "r");
  EXPECT_FALSE(TableFileWrite(read_only, "new", path));
  FileClose(read_only, "r");
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_FALSE(TableFileWrite(nullptr, "new", path));
}

TEST(FileWriteAllTest, CreatesAndReplaces) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "n";
  EXPECT_TRUE(FileWriteAll(path.c_str(), "12"));
  EXPECT_EQ(ReadFile(path), "12");
  EXPECT_TRUE(FileWriteAll(path.c_str(), "3"));
  EXPECT_EQ(ReadFile(path), "3");
  EXPECT_TRUE(LockIsFree(path));
}

TEST(MdmRetryTest, SetsTheAttempt) {
  TestRequest t;
  MdmRetry(3);
  EXPECT_EQ(GetVar("mdmretry"), "3");
}

}  // namespace
