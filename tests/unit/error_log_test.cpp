// The error log: its value quoting, the 18 columns of a row, the header
// written once, the row counter, error 704, and two processes logging at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "runtime/error_log.h"
#include "runtime/file_objects.h"
#include "request_fixtures.h"
#include "test_support.h"

namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// The log of a request whose global directory is a scratch directory.
struct LogRequest : TestRequest {
  ScratchDir dir;
  LogRequest() {
    dir.MakeDir("data/logs");
    ctx->site.global_dir = dir.path;
    ctx->dates.reference_time = 952935533;
    for (const char* name : {"SERVER_NAME", "SCRIPT_NAME", "PATH_INFO", "QUERY_STRING", "HTTP_REFERER",
                             "HTTP_USER_AGENT", "REMOTE_ADDR"})
      unsetenv(name);
  }
  std::string Log() const { return dir.Read("data/logs/errlog.tab"); }
  // The rows after the header, each split into its TAB fields.
  std::vector<std::vector<std::string>> Rows() const {
    std::vector<std::string> lines = Split(Log(), '\n');
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 1; i < lines.size(); ++i) rows.push_back(Split(lines[i], '\t'));
    return rows;
  }
};

}  // namespace

TEST(ErrorLog, TextValuesAreQuotedOnlyWhenTheyWouldBreakARow) {
  struct Case {
    const char* text;
    const char* logged;
  };
  const Case cases[] = {
      {"plain words", "plain words"},
      {"say \"hi\" 'x'", "say \"hi\" 'x'"},  // blanks and quotes need nothing
      {"(a) [b] {c}", "(a) [b] {c}"},
      {")(", ")("},                           // each kind balances at the end
      {"a\nb", "HH:@a@0Ab"},
      {"f(x", "HH:@f@28x"},
      {"{a\nb}", "HH:@@7Ba@0Ab@7D"},         // a balanced group is no exception
      {"x@y\t", "HH:@x@40y@09"},
      {"a]", "HH:@a@5D"},
      {"mysql://shop:s3cret@db.example/sales", "mysql://shop:***@db.example/sales"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogText(c.text), c.logged) << c.text;
}

TEST(ErrorLog, RowHasEighteenColumnsAfterAHeaderWrittenOnce) {
  LogRequest req;
  setenv("SERVER_NAME", "shop.example", 1);
  setenv("SCRIPT_NAME", "/cgi-bin/vell", 1);
  setenv("PATH_INFO", "/a\tb.vl", 1);  // a TAB from the request must not split the row
  setenv("QUERY_STRING", "", 1);
  setenv("HTTP_USER_AGENT", "Agent/1", 1);
  setenv("REMOTE_ADDR", "10.0.0.1", 1);
  req.ctx->paths.form_name = "/site/global/a.vl";
  req.ctx->files.last_open_file = "/site/data/t.vdb";
  SetVar("cart", "00C13fag.dae");
  SetVar("xb-openwait", "3 0 11 t.vdb");
  errno = ENOSPC;
  LogError(55, "disk full");

  std::string log = req.Log();
  EXPECT_EQ(log.rfind(std::string(kErrorLogHeader) + "\n", 0), 0u);
  EXPECT_NE(log.back(), '\n');
  std::vector<std::vector<std::string>> rows = req.Rows();
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::string>& r = rows[0];
  ASSERT_EQ(r.size(), 19u);  // 18 values, each followed by a TAB
  EXPECT_EQ(r[0], "952935533-1");
  EXPECT_EQ(std::string(GetVar("err_id")), "952935533-1");
  EXPECT_EQ(r[1], "55");
  EXPECT_EQ(r[2], std::to_string(ENOSPC));
  EXPECT_EQ(r[3], "/site/global/a.vl");
  for (int i = 4; i <= 9; ++i) EXPECT_EQ(r[i], "") << i;  // no scan or clause recorded
  EXPECT_EQ(r[10], "/site/data/t.vdb");                   // not the row counter file
  EXPECT_EQ(r[11], "");
  EXPECT_EQ(r[12], "HH:@shop.example@2Fa@09b.vl@3F");    // no script base name: no SCRIPT_NAME
  EXPECT_EQ(r[13], "");
  EXPECT_EQ(r[14], "00C13fag.dae");
  EXPECT_EQ(r[15], "HH:@disk@20full@0D@0A3@200@2011@20t.vdb");
  EXPECT_EQ(r[16], "Agent/1");
  EXPECT_EQ(r[17], "10.0.0.1");
  EXPECT_EQ(r[18], "");
  EXPECT_FALSE(IsVarSet("err_extra"));
  EXPECT_EQ(req.ctx->files.last_open_file, "/site/data/t.vdb");
  EXPECT_EQ(req.dir.Read("data/logs/errlog.num"), "1");

  req.ctx->paths.script_base_name = "vell/";
  LogError(401, "old verb");
  rows = req.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "952935533-2");
  EXPECT_EQ(rows[1][12], "HH:@shop.example@2Fcgi-bin@2Fvell@2Fa@09b.vl@3F");
  EXPECT_EQ(req.ctx->errors.error_rows, 2);
}

TEST(ErrorLog, AreaColumnsFollowTheFileThatHoldsTheText) {
  LogRequest req;
  FileObject library;
  library.name = "/site/global/master30.lib";
  library.has_text = true;
  library.text = "first line\n{broken( statement}\nmore";
  req.ctx->objects.head = req.ctx->objects.tail = &library;
  const char* text = library.text.data();
  std::string other = "evaluated copy";
  std::string long_text(300, 'x');
  InterpState& in = req.ctx->interp;

  // Scan position inside the library, clause in no file object.
  in.scan_start = text;
  in.scan_end = text + library.text.size();
  in.scan_pos = text + 11;
  in.clause_start = other.c_str();
  in.clause_end = nullptr;
  LogError(13);
  // Scan position in another buffer; a clause longer than 256 bytes.
  in.scan_pos = other.c_str();
  in.clause_start = long_text.c_str();
  in.clause_end = long_text.c_str() + 300;
  LogError(13);
  req.ctx->objects.head = req.ctx->objects.tail = nullptr;

  std::vector<std::vector<std::string>> rows = req.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][4], "/site/global/master30.lib");
  EXPECT_EQ(rows[0][5], "11");
  EXPECT_EQ(rows[0][6], "HH:@@7Bbroken@28@20statement@7D@0Amore");
  EXPECT_EQ(rows[0][7], "");
  EXPECT_EQ(rows[0][8], "");
  EXPECT_EQ(rows[0][9], "evaluated copy");
  EXPECT_EQ(rows[1][4], "/site/global/master30.lib");
  EXPECT_EQ(rows[1][5], "");
  EXPECT_EQ(rows[1][6], "HH:@first@20line@0A@7Bbroken@28@20statement@7D@0Amore");
  EXPECT_EQ(rows[1][9], std::string(256, 'x'));
}

TEST(ErrorLog, StackColumnListsTheVerbAndTheFramesInnermostFirst) {
  LogRequest req;
  static const std::string verb = "x+y", outer = "outer", inner(300, 'a');
  InterpState& in = req.ctx->interp;
  in.verb_start = verb.data();
  in.verb_end = verb.data() + verb.size();
  in.frames[1].start = outer.data();
  in.frames[1].end = outer.data() + outer.size();
  in.frames[2].start = inner.data();
  in.frames[2].end = inner.data() + inner.size();
  in.frame_top = 2;
  LogError(702);
  std::vector<std::vector<std::string>> rows = req.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][11], "&node=x%2By&node=" + std::string(256, 'a') + "&node=outer");
  EXPECT_EQ(in.frame_top, 2);  // walked, not popped
}

TEST(ErrorLog, LogfileFromFormInputIsIgnored) {
  LogRequest req;
  StoreFormInput("logfile", req.dir / "chosen.tab");
  LogError(702, "x");
  EXPECT_FALSE(req.dir.Exists("chosen.tab"));
  EXPECT_EQ(req.Rows().size(), 1u);

  SetVar("logfile", req.dir / "site.tab");  // the site's own choice
  LogError(702, "y");
  EXPECT_TRUE(req.dir.Exists("site.tab"));
  EXPECT_EQ(req.Rows().size(), 1u);
}

TEST(ErrorLog, UnopenableLogDropsTheRowQuietly) {
  LogRequest req;
  req.ctx->site.global_dir = req.dir / "no-such-dir";
  req.ctx->files.last_open_file = "t.vdb";
  EXPECT_EQ(EndsRequest([] { LogError(3, "x"); }), -1);
  EXPECT_EQ(req.ctx->errors.error_rows, 1);  // counted although dropped
  EXPECT_EQ(req.ctx->files.last_open_file, "t.vdb");
}

TEST(ErrorLog, UnreadableCounterNumbersTheRowZero) {
  LogRequest req;
  req.dir.MakeDir("data/logs/errlog.num");  // a directory cannot be opened as the counter
  LogError(3, "x");
  std::vector<std::vector<std::string>> rows = req.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "952935533-0");
}

TEST(ErrorLog, TenthRowOutsideTheErrorExitEndsWithError704) {
  LogRequest req;
  int status = -2;
  std::string page = CaptureStdout([&] {
    status = EndsRequest([] {
      for (int i = 0; i < 20; ++i) LogError(3, "log_error");
    });
  });
  EXPECT_EQ(status, 0);
  std::vector<std::vector<std::string>> rows = req.Rows();
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[9][1], "3");
  EXPECT_EQ(rows[10][1], "704");
  EXPECT_NE(page.find("Exit: 704"), std::string::npos);
}

// Two processes appending at once: whole rows, one header, distinct numbers.
TEST(ErrorLog, TwoProcessesLogWholeRowsWithDistinctNumbers) {
  ScratchDir dir;
  dir.MakeDir("data/logs");
  constexpr int kRows = 150;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TestRequest req;
      req.ctx->site.global_dir = dir.path;
      req.ctx->errors.error_depth = 1;  // as inside the error exit: no error 704
      for (int i = 0; i < kRows; ++i) LogError(500, "line one\nline two");
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> lines = Split(dir.Read("data/logs/errlog.tab"), '\n');
  ASSERT_EQ(lines.size(), 1u + 2 * kRows);
  EXPECT_EQ(lines[0], kErrorLogHeader);
  std::set<std::string> ids;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> r = Split(lines[i], '\t');
    ASSERT_EQ(r.size(), 19u) << lines[i];
    EXPECT_EQ(r[1], "500");
    ids.insert(r[0].substr(r[0].find('-') + 1));
  }
  EXPECT_EQ(ids.size(), 2u * kRows);
  EXPECT_EQ(dir.Read("data/logs/errlog.num"), std::to_string(2 * kRows));
}
