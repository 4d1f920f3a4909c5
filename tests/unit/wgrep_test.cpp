// The WGREP engine: command lines with their exact bodies and trailers, the
// engine's bounds, windows that cross lines, long lines, a sparse file over
// 4 GiB, and a search that waits for another process's lock.
#include "runtime/wgrep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/files.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

// "body|trailer" for a result, "none" for no result.
std::string Show(const std::optional<std::string>& result) {
  if (!result) return "none";
  size_t nul = result->rfind('\0');
  if (nul == std::string::npos) return "no separator: " + *result;
  return result->substr(0, nul) + "|" + result->substr(nul + 1);
}

class WgrepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = CurrentDirName();
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);
    WriteFile(dir_ / "data.tab", "id\tname\n7\tAnn\n8\tBob\n");
    WriteFile(dir_ / "words.vdb",
              "a1 red apple\n"
              "b2 blue sky\n"
              "c3 red sky\n"
              " continuation red\n"
              "d4 [cat] x\n"
              "e5 cats;\n"
              "f6 bobcat\n"
              "g7 cat; y\n");
    std::string many;
    for (int i = 1; i <= 150; ++i) many += "r" + std::to_string(i) + " x\n";
    WriteFile(dir_ / "many.vdb", many);
    many.clear();
    for (int i = 1; i <= 50; ++i) many += "f" + std::to_string(i) + " x\n";
    WriteFile(dir_ / "fifty.vdb", many);
  }
  void TearDown() override {
    g_wgrep_window = 200000;
    g_wgrep_longest_line = size_t{16} << 20;
    if (chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE();
  }
  static std::string CurrentDirName() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "/";
  }
  TempDir dir_;
  std::string saved_cwd_;
  TestRequest request_;
};

TEST_F(WgrepTest, CommandLinesGiveTheirBodiesAndTrailers) {
  struct Case {
    const char* command;
    const char* result;
  };
  const Case cases[] = {
      // Key mode with a header line, maximum 1: a further line follows.
      {"data.tab kf 1 0 1 1 0 0 \"7\"", ";\"id\" \"name\" \r\n[7] [Ann] \r\n|0 1 1 2 2 1 1 2 2 \"7\"\t"},
      // List mode: the blank-led line is never written or counted.
      {"words.vdb * 1 0 1 0 0 0",
       "a1 red apple\r\nb2 blue sky\r\nc3 red sky\r\nd4 [cat] x\r\ne5 cats;\r\nf6 bobcat\r\ng7 cat; y\r\n"
       "|0 7 1 8 7 0 1 -1 2 \"\""},
      {"words.vdb - 1 0 1 0 0 0 red", "a1 red apple\r\nc3 red sky\r\n|0 2 1 3 2 0 1 -1 2 \"red\" "},
      // Whole words: [cat] and "cat;" count, cats and bobcat do not.
      {"words.vdb w 1 0 1 0 0 0 cat", "d4 [cat] x\r\ng7 cat; y\r\n|0 2 1 3 2 0 4 -1 2 \"cat\" "},
      {"words.vdb - 1 0 1 0 0 0 RED sky", "c3 red sky\r\n|0 1 1 2 1 0 3 -1 2 \"RED\" \"sky\" "},
      {"words.vdb c 1 0 1 0 0 0 RED", "|0 0 1 1 0 0 0 -1 2 \"RED\" "},
      {"words.vdb o 1 0 1 0 0 0 apple bobcat", "a1 red apple\r\nf6 bobcat\r\n|0 2 1 3 2 0 1 -1 2 \"apple\" \"bobcat\" "},
      // 'e': every line from the first match on matches.
      {"words.vdb e 1 0 1 2 0 0 bobcat", "f6 bobcat\r\ng7 cat; y\r\n|0 2 1 3 2 2 6 -1 2 \"bobcat\" "},
      // The search area: columns 2 to 2 leave the keys out.
      {"words.vdb - 2 2 1 0 0 0 c3", "|0 0 1 1 0 0 0 -1 2 \"c3\" "},
      {"words.vdb - 3 0 1 0 0 0 sky", "b2 blue sky\r\nc3 red sky\r\n|0 2 1 3 2 0 2 -1 2 \"sky\" "},
      // Key mode compares without quotes and brackets, ignoring case.
      {"words.vdb k 2 0 1 0 0 0 CAT", "d4 [cat] x\r\n|0 1 1 2 0 0 4 -1 2 \"CAT\" "},
      // Start line 0 is the last record line; beyond the last, nothing.
      {"words.vdb * 1 0 0 0 0 0", "g7 cat; y\r\n|0 1 7 8 7 0 7 -1 2 \"\""},
      {"words.vdb * 1 0 50 0 0 0", "|0 0 50 50 49 0 0 -1 2 \"\""},
      {"words.vdb * 1 0 3 2 0 0", "c3 red sky\r\nd4 [cat] x\r\n|0 2 3 5 7 2 3 5 2 \"\""},
      // The resume line moves the scan; the start line reported stays.
      {"words.vdb * 1 0 1 1 5 0", "e5 cats;\r\n|0 1 1 2 3 1 5 6 2 \"\""},
      // A negative seventh or eighth number restarts at line 1.
      {"words.vdb * 1 0 4 1 5 -1", "a1 red apple\r\n|0 1 1 2 7 1 1 2 2 \"\""},
      // Maximum 2, fifty matches: hits go on to the end of the file.
      {"fifty.vdb - 1 0 1 2 0 0 x", "f1 x\r\nf2 x\r\n|0 2 1 3 50 2 1 3 2 \"x\" "},
      {"many.vdb - 1 0 1 2 0 0 x", "r1 x\r\nr2 x\r\n|0 2 1 3 102 2 1 3 3 \"x\" "},
      // The scan stops at 100 + maximum hits; more lines follow: status 3.
      {"many.vdb * 1 0 1 1 0 0", "r1 x\r\n|0 1 1 2 101 1 1 2 3 \"\""},
      // Without options or search words nothing is written.
      {"words.vdb - 1 0 1 0 0 0", "|0 0 1 1 0 0 0 -1 2 \"\""},
      // A missing word reads as 0: start line 0.
      {"words.vdb *", "g7 cat; y\r\n|0 1 7 8 7 0 7 -1 2 \"\""},
      {"words.vdb", "|0 0 0 0 -1 0 0 -1 2 \"\""},
      {"missing.vdb * 1 0 1 0 0 0", "none"},
      {"", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(WgrepSearch(c.command, false)), c.result) << c.command;
}

TEST_F(WgrepTest, FieldsHeadersAndWordLists) {
  WriteFile(dir_ / "wl.vdb", "k1 Don't stop DON'T!\nk2 Go 42 go\n");
  WriteFile(dir_ / "h.vdb", ";fields key text\nk1 one\nk2 two\n");
  WriteFile(dir_ / "t.tab", "key\tnote\n1\ta  b\t\tHH:@41x\n2\t\tlast\n");
  WriteFile(dir_ / "tabs.vdb", "k\tv w\n");
  struct Case {
    const char* command;
    const char* result;
  };
  const Case cases[] = {
      {"wl.vdb s 2 0 1 0 0 0", "DON'T k1\r\nSTOP k1\r\nGO k2\r\n|0 2 1 3 2 0 1 -1 2 \"\""},
      // A key inside the area is read in its converted form.
      {"wl.vdb s 1 0 1 1 0 0", "K K\r\nDON'T K\r\nSTOP K\r\n|0 1 1 2 1 1 1 -1 3 \"\""},
      {"wl.vdb sf 2 0 1 0 0 0", ";word key\r\nGO k2\r\n|0 1 1 2 1 0 1 -1 2 \"\""},
      {"h.vdb f* 1 0 1 0 0 0", ";fields key text\r\nk1 one\r\nk2 two\r\n|0 2 1 3 2 0 1 -1 2 \"\""},
      // Tab files: blanks inside fields, empty fields, "HH:" fields bare.
      {"t.tab f* 1 0 1 0 0 0", ";\"key\" \"note\" \r\n[1] [a  b] [] HH:@41x \r\n[2] [] [last] \r\n|0 2 1 3 2 0 1 -1 2 \"\""},
      {"t.tab - 2 0 1 0 0 0 last", "[2] [] [last] \r\n|0 1 1 2 1 0 3 -1 2 \"last\"\t"},
      {"t.tab kf 1 0 1 0 0 0 2", ";\"key\" \"note\" \r\n[2] [] [last] \r\n|0 1 1 2 0 0 2 -1 2 \"2\"\t"},
      // A ".vdb" file has space fields even with 't'.
      {"tabs.vdb t* 1 0 1 0 0 0", "k\tv w\r\n|0 1 1 2 1 0 1 -1 2 \"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(WgrepSearch(c.command, false)), c.result) << c.command;
}


// Rows written and the trailer's maximum-rows field for a list of N lines.
std::string RowsOf(const std::optional<std::string>& result) {
  if (!result) return "none";
  size_t nul = result->rfind('\0');
  std::string trailer = result->substr(nul + 1);
  size_t sp = trailer.find(' ');
  size_t sp2 = trailer.find(' ', sp + 1);
  return trailer.substr(sp + 1, sp2 - sp - 1);
}

TEST_F(WgrepTest, BoundsOfTheCommandAndTheMaximum) {
  std::string lines;
  for (int i = 1; i <= 6000; ++i) lines += "n" + std::to_string(i) + "\n";
  WriteFile(dir_ / "six.vdb", lines);
  struct Case {
    const char* maximum;
    const char* rows;
  };
  const Case maxima[] = {{"0", "100"}, {"5000", "1000"}, {"-5000", "5000"}, {"-2147483648", "6000"}, {"7", "7"}};
  for (const Case& c : maxima)
    EXPECT_EQ(RowsOf(WgrepSearch(std::string("six.vdb * 1 0 1 ") + c.maximum + " 0 0", false)), c.rows)
        << c.maximum;
  // The most negative maximum gives the 32-bit maximum, and so does its hit limit.
  EXPECT_EQ(Show(WgrepSearch("words.vdb k 1 0 1 -2147483648 0 0 zz", false)),
            "|0 0 1 1 0 -2147483648 0 -1 2 \"zz\" ");

  std::string words = "words.vdb o 1 0 1 0 0 0";
  for (int i = 9; i <= 199; ++i) words += " apple";
  EXPECT_EQ(RowsOf(WgrepSearch(words, false)), "1");                // 199 words
  EXPECT_EQ(Show(WgrepSearch(words + " apple", false)), "none");    // 200 words
  std::string word(498, 'w');
  EXPECT_NE(Show(WgrepSearch("words.vdb - 1 0 1 0 0 0 " + word, false)), "none");  // 500 bytes quoted
  EXPECT_EQ(Show(WgrepSearch("words.vdb - 1 0 1 0 0 0 " + word + "w", false)), "none");
  std::string many = "words.vdb o 1 0 1 0 0 0";
  for (int i = 0; i < 10; ++i) many += " " + std::string(497, 'a' + i);  // 10 x 500 bytes joined
  EXPECT_NE(Show(WgrepSearch(many, false)), "none");
  EXPECT_EQ(Show(WgrepSearch(many + " b", false)), "none");  // the joined words pass 5000 bytes
  WriteFile(dir_ / "empty.vdb", "");
  EXPECT_EQ(Show(WgrepSearch("empty.vdb * 1 0 1 0 0 0", false)), "none");
}

// The word list of a line grows as needed: every distinct word is listed once.
TEST_F(WgrepTest, AWordListLineWithManyDistinctWords) {
  std::string line = "k1";
  std::vector<std::string> words;
  for (int i = 0; i < 2500; ++i) {
    std::string w = "W";
    for (int n = i; n > 0; n /= 26) w += static_cast<char>('A' + n % 26);
    words.push_back(w);
    line += " " + w + " " + w;  // each twice
  }
  WriteFile(dir_ / "many_words.vdb", line + "\n");
  std::optional<std::string> result = WgrepSearch("many_words.vdb s 2 0 1 0 0 0", false);
  ASSERT_TRUE(result);
  std::string expected;
  for (const std::string& w : words) expected += w + " k1\r\n";
  EXPECT_EQ(result->substr(0, result->rfind('\0')), expected);
}

TEST_F(WgrepTest, AComputedDataFileIsGuarded) {
  TempDir other;
  WriteFile(other / "x.vdb", "a b\n");
  std::string outside = other / "x.vdb";
  // A data file written in the page is the site's own: used as it stands.
  EXPECT_NE(Show(WgrepSearch(outside + " * 1 0 1 0 0 0", false)), "none");
  // One that an evaluation gave must lie inside the site.
  EXPECT_EQ(Show(WgrepSearch(outside + " * 1 0 1 0 0 0", true)), "none");
  EXPECT_EQ(Show(WgrepSearch("../x.vdb * 1 0 1 0 0 0", true)), "none");
}

// Every query gives the same result whatever the window size: lines that
// cross a window, a window that must grow for a line, a last line without
// its line end.
TEST_F(WgrepTest, SmallWindowsGiveTheSameResults) {
  std::string text;
  for (int i = 1; i <= 400; ++i) {
    text += "k" + std::to_string(i) + " " + std::string(i % 37, 'a' + i % 26);
    if (i % 13 == 0) text += " needle";
    if (i % 50 == 0) text += " " + std::string(700, 'L') + " needle";
    text += i % 17 == 0 ? "\n \tcontinued needle\n" : "\n";
  }
  text += "last needle";  // no line end
  WriteFile(dir_ / "w.vdb", text);
  const char* commands[] = {
      "w.vdb - 1 0 1 1000 0 0 needle", "w.vdb c 1 0 1 1000 0 0 NEEDLE", "w.vdb * 1 0 0 5 0 0",
      "w.vdb * 1 0 390 1000 0 0",      "w.vdb k 1 0 1 1 0 0 k300",      "w.vdb k 1 0 1 1 0 0 k999",
      "w.vdb - 2 0 1 3 0 0 needle",    "w.vdb w 1 0 1 1000 0 0 needle", "w.vdb s 2 0 395 0 0 0",
  };
  for (const char* c : commands) {
    g_wgrep_window = 200000;
    std::string whole = Show(WgrepSearch(c, false));
    for (size_t window : {7, 64, 1000}) {
      g_wgrep_window = window;
      EXPECT_EQ(Show(WgrepSearch(c, false)), whole) << c << " window " << window;
    }
  }
  g_wgrep_window = 200000;
  EXPECT_EQ(Show(WgrepSearch("w.vdb * 1 0 0 1 0 0", false)), "last needle\r\n|0 1 401 402 401 1 401 -1 2 \"\"");
}

TEST_F(WgrepTest, ALineLongerThanTheBoundIsPassedOver) {
  g_wgrep_window = 64;
  g_wgrep_longest_line = 256;
  std::string long_line = "big " + std::string(300, 'x') + " needle";
  WriteFile(dir_ / "l.vdb", "a1 needle\n" + long_line + "\nb2 needle\n" + std::string(200, 'y') + " needle\n");
  // The long line is neither counted nor matched; the scan goes on after it.
  EXPECT_EQ(Show(WgrepSearch("l.vdb - 1 0 1 0 0 0 needle", false)),
            "a1 needle\r\nb2 needle\r\n" + std::string(200, 'y') + " needle\r\n|0 3 1 4 3 0 1 -1 2 \"needle\" ");
  EXPECT_EQ(RowsOf(WgrepSearch("l.vdb * 1 0 1 0 0 0", false)), "3");
  // With the real sizes a line of several windows is held and written whole.
  g_wgrep_window = 200000;
  g_wgrep_longest_line = size_t{16} << 20;
  std::string huge = "h1 " + std::string(450000, 'z') + " needle";
  WriteFile(dir_ / "h.vdb", "a1 x\n" + huge + "\nb2 needle\n");
  EXPECT_EQ(Show(WgrepSearch("h.vdb - 1 0 1 0 0 0 needle", false)),
            huge + "\r\nb2 needle\r\n|0 2 1 3 2 0 2 -1 2 \"needle\" ");
}

// A sparse data file just over 4 GiB: its offsets and size need 64 bits.
TEST_F(WgrepTest, ASparseFileOverFourGiB) {
  const int64_t four_gib = int64_t{1} << 32;
  std::string path = dir_ / "big.vdb";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::string head = "a1 first\na2 second\n";
  std::string before = "\nb1 before mark\nb2 before mark\n";  // ends the hole's line
  std::string after = "c1 after mark\nc2 after mark target\n";
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(pwrite(fd, before.data(), before.size(), four_gib - static_cast<int64_t>(before.size())),
            static_cast<ssize_t>(before.size()));
  ASSERT_EQ(pwrite(fd, after.data(), after.size(), four_gib), static_cast<ssize_t>(after.size()));
  ASSERT_EQ(ftruncate(fd, four_gib + static_cast<int64_t>(after.size())), 0);
  close(fd);
  // The hole is one line of NUL bytes: led by a control byte, too long for
  // the window, never a record line. Lines 3 to 6 lie around the 4 GiB mark.
  EXPECT_EQ(Show(WgrepSearch("big.vdb - 1 0 1 0 0 0 target", false)),
            "c2 after mark target\r\n|0 1 1 2 1 0 6 -1 2 \"target\" ");
  EXPECT_EQ(Show(WgrepSearch("big.vdb * 1 0 0 1 0 0", false)), "c2 after mark target\r\n|0 1 6 7 6 1 6 -1 2 \"\"");
  EXPECT_EQ(Show(WgrepSearch("big.vdb * 1 0 4 2 0 0", false)),
            "b2 before mark\r\nc1 after mark\r\n|0 2 4 6 6 2 4 6 2 \"\"");
}

// A search of a data file that another process holds locked waits for it.
TEST_F(WgrepTest, ASearchWaitsForAnotherProcesssLock) {
  std::string path = dir_ / "locked.vdb";
  WriteFile(path, "a1 old\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t writer = fork();
  if (writer == 0) {
    close(ready[0]);
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || lockf(fd, F_LOCK, 1) != 0) _exit(1);
    if (write(ready[1], "L", 1) != 1) _exit(1);
    // While the lock is held: the search must not have read the file yet.
    usleep(300000);
    const char line[] = "a2 added while locked\n";
    if (pwrite(fd, line, sizeof line - 1, 7) != static_cast<ssize_t>(sizeof line - 1)) _exit(1);
    lockf(fd, F_ULOCK, 1);
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);  // the writer holds the lock
  close(ready[0]);
  std::string result = Show(WgrepSearch("locked.vdb * 1 0 1 0 0 0", false));
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The search saw the line written under the other process's lock.
  EXPECT_EQ(result, "a1 old\r\na2 added while locked\r\n|0 2 1 3 2 0 1 -1 2 \"\"");
}

}  // namespace
