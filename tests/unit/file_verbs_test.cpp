// The file verbs from small pages over a scratch site: paths and names,
// file status, including libraries and name-value files, output marks
// towards files and variables, reads with a time-out from a real FIFO,
// appends whose writes fail, and removing files and directories, with
// computed names guarded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "runtime/context.h"
#include "runtime/files.h"
#include "runtime/output.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/test_support.h"

namespace {

const char* const kCond = "; then \"+\"; else \"-\"}";

// A request whose site is a scratch directory: web root "web" (also the
// page's directory and the working directory) and global directory "global".
struct SiteRequest : TestRequest {
  DefinitionTables defs;
  TempDir dir;
  std::string web = dir / "web";
  std::string global = dir / "global";
  std::string saved_cwd;
  SiteRequest() {
    mkdir(web.c_str(), 0755);
    mkdir(global.c_str(), 0755);
    mkdir((global + "/data").c_str(), 0755);
    ctx->site.webroot = web;
    ctx->site.global_dir = global;
    ctx->paths.relative_base_dir = web;
    ctx->paths.page_dir = web;
    char buf[4096];
    saved_cwd = getcwd(buf, sizeof buf) ? buf : "/";
    if (chdir(web.c_str()) != 0) ADD_FAILURE();
  }
  ~SiteRequest() {
    if (chdir(saved_cwd.c_str()) != 0) ADD_FAILURE();
  }
  std::string Run(const std::string& page) { return RunPageText(page); }
  std::string Var(const char* name) {
    Span v = GetVar(name);
    return IsNone(v) ? "-" : std::string(v);
  }
  std::string Web(const std::string& name) const { return web + "/" + name; }
};

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(FileVerbsTest, PathsAndNames) {
  SiteRequest req;
  struct Case {
    std::string page;
    std::string output;
  };
  const std::string long_part(252, 'a');
  const Case cases[] = {
      {"{filename: dir/page.vl?x=1#top}", "page.vl"},
      {"{filename: a\\b.txt}", "b.txt"},
      {"{filenm: dir/page.tar.gz}", "page.tar"},
      {"{filepath: a/b/c.x?q=/y}", "a/b"},
      {"{filepath: /top}", ""},
      {"{filepath: plain}", ""},
      {"{fileext: a/b.tar.gz#x.y}", ".gz"},
      {"{fileext: none}", ""},
      {"{mergepath: a b/ /c}", "a/b/c"},
      // A join that would not fit gives none; joining goes on from the next part.
      {"{mergepath: " + long_part + " b c}", "c"},
      {"{vertpath: one two}", "one two"},
      {"{n_config}{n_global}", "config.tagglobal"},
      {"{path: ~web/x.vl}", req.Web("x.vl")},
      {"{rpath: ~web/shop/x.vl}", "/shop/x.vl"},
      {std::string("{isGlobal: /a/global/x") + kCond + std::string("{isGlobal: /a/x") + kCond, "+-"},
      {std::string("{isGlobal") + kCond, "+"},
  };
  for (const Case& c : cases) EXPECT_EQ(req.Run(c.page), c.output) << c.page;
  req.ctx->site.x_mode = 1;
  EXPECT_EQ(req.Run("{n_config}|{n_custom}|{n_payments}|{n_domain}|{n_global}"),
            "config.tag.x|custom.tag.x|payments.tag.x|domain.tag.x|global.x");
}

TEST(FileVerbsTest, FileStatus) {
  SiteRequest req;
  WriteFile(req.Web("a.txt"), "hello");
  mkdir(req.Web("sub").c_str(), 0755);
  struct utimbuf times = {1000000000, 1000000000};
  utime(req.Web("a.txt").c_str(), &times);
  struct Case {
    std::string page;
    const char* output;
  };
  const Case cases[] = {
      {"{filesize: a.txt}|{filesize: missing}|{filesize: }", "5|-1|-1"},
      {std::string("{filetype: sub") + kCond + "{filetype: a.txt" + kCond + "{filetype: missing" + kCond, "d--+-"},
      {std::string("{filetype: ") + kCond, "+"},
      {"{fileutc: a.txt}|{fileutc: missing}", "1000000000|0"},
      // A computed name outside the site behaves as a file that cannot be opened.
      {std::string("{&n = \"/etc/passwd\"}{filesize: {&n}}|{fileutc: {&n}}|{filetype: {&n}") + kCond, "-2|0|-"},
      {"{&n = \"a.txt\"}{filesize: {&n}}", "5"},
  };
  for (const Case& c : cases) EXPECT_EQ(req.Run(c.page), c.output) << c.page;
  // Written in the page, any name is the site's own.
  EXPECT_NE(req.Run("{filesize: /etc/passwd}"), "-2");
}

TEST(FileVerbsTest, IncludeRunsALibraryOnceAndReadsNameValueFiles) {
  SiteRequest req;
  WriteFile(req.Web("lib.lib"), "{&runs = [{&runs}x]}{define! hello \"hi\"}");
  WriteFile(req.Web("vals.NVP"), "a=1&b=two%20words");
  EXPECT_EQ(req.Run("{include: lib.lib}{include: LIB.lib}{include_xml: lib.lib}{hello}|{&runs}"), "hi|x");
  req.ctx->transfer = req.ctx->input_mode = req.ctx->raw_mode = 1;
  EXPECT_EQ(req.Run("{include: vals.NVP}{&a}|{&b}"), "1|two words");
  EXPECT_EQ(req.ctx->transfer, 0);
  EXPECT_EQ(req.ctx->input_mode, 0);
  EXPECT_EQ(req.ctx->raw_mode, 0);
  // A computed name must lie inside the site.
  TempDir outside;
  WriteFile(outside / "evil.lib", "{&evil = \"ran\"}");
  SetVar("f", outside / "evil.lib");
  EXPECT_EQ(req.Run("{include: {&f}}{inclib: {&f}}{&evil}"), "");
}

// A name-value file that exists but cannot be opened for update is passed
// over at once, not retried until the request ends in error 4.
TEST(FileVerbsTest, ANameValueFileThatCannotBeUpdatedIsPassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  SiteRequest req;
  chmod(req.dir.path.c_str(), 0755);
  WriteFile(req.Web("ro.nvp"), "a=1");
  chmod(req.Web("ro.nvp").c_str(), 0444);
  int status = RunInChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
    g_open_attempts = 3;  // the retries would end in error 4 at once
    int ended = EndsRequest([&] { req.Run("{include: ro.nvp}"); });
    return ended == -1 && IsNone(GetVar("a")) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(FileVerbsTest, OutputMarksTowardsFilesAndVariables) {
  SiteRequest req;
  EXPECT_EQ(req.Run("{open: log.txt}line one{close}"), "");
  EXPECT_EQ(ReadFile(req.Web("log.txt")), "line one");
  EXPECT_EQ(req.Run("{open: [>>  log.txt]}, two{close}"), "");
  EXPECT_EQ(ReadFile(req.Web("log.txt")), "line one, two");
  // A second word replaces the mode whatever the name said.
  EXPECT_EQ(req.Run("{open: >>log.txt r+}L{close}"), "");
  EXPECT_EQ(ReadFile(req.Web("log.txt")), "Line one, two");
  EXPECT_EQ(req.Run("{open: buf.lcl}collected{close}[{&buf}]"), "[collected]");
  // ">>" and blanks alone open nothing.
  EXPECT_EQ(req.Run(std::string("{open: [>>  ]") + kCond + "kept{close}"), "+kept");
}

TEST(FileVerbsTest, OpenErrors) {
  {
    SiteRequest req;
    EXPECT_EQ(RunExpectingError("{open: nodir/x.txt}").code, 3);
  }
  SiteRequest req;
  std::string marks;
  for (int i = 0; i < 21; ++i) marks += "{open: m" + std::to_string(i) + ".lcl}";
  EXPECT_EQ(RunExpectingError(marks).code, 46);
}

TEST(FileVerbsTest, AFailedOpenWithNoOpenErrorsPushesAnInertMark) {
  SiteRequest req;
  SetVar("no-open-errors", "1");
  // The page's close pops the inert mark, not the outer one.
  EXPECT_EQ(req.Run(std::string("{open: outer.lcl}A{open: nodir/x.txt") + kCond + "B{close}C{close}|{&outer}"),
            "|A+BC");
  // A computed name outside the site does not open.
  SetVar("f", "/tmp/vell-never-made.txt");
  EXPECT_EQ(req.Run("{open: {&f}}x{close}"), "x");
  EXPECT_FALSE(Exists("/tmp/vell-never-made.txt"));
}

TEST(FileVerbsTest, ReadsFromTheInnermostMarksStream) {
  SiteRequest req;
  std::string data(12000, 'r');
  data[0] = 'S';
  WriteFile(req.Web("in.txt"), data);
  EXPECT_EQ(req.Run(std::string("{open: in.txt r}{read. 12000") + kCond), data + "+");
  // At its end a regular file fails ten reads, then the read ends short.
  EXPECT_EQ(req.Run(std::string("{rewind}{read. 12001") + kCond), data + "-");
  EXPECT_EQ(req.Var("mdmretry"), "9");
  EXPECT_EQ(req.Run("{rewind}{read}").size(), data.size());
  EXPECT_EQ(req.Run("{open: other.lcl}{read. 5}{read}{close}"), "");  // a mark without a stream
}

// A FIFO fed by a writer that sends a few bytes and then sleeps well past
// the read's two-second alarm: the bytes arrive, and the read ends when the
// alarm fires, before the writer wakes up.
TEST(FileVerbsTest, ATimedReadFromAFifoEndsWhenTheAlarmFires) {
  SiteRequest req;
  std::string fifo = req.Web("feed.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::fflush(nullptr);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0 || write(fd, "abc", 3) != 3) _exit(1);
    sleep(20);
    _exit(0);
  }
  ASSERT_GT(writer, 0);
  req.ctx->alarm_seconds = 2;
  g_alarm_count = 0;
  std::string output = req.Run(std::string("{open: feed.fifo r}{read. 100") + kCond);
  const int fired = g_alarm_count;
  int status = 0;
  const pid_t still_sleeping = waitpid(writer, &status, WNOHANG);
  kill(writer, SIGKILL);
  waitpid(writer, &status, 0);
  EXPECT_EQ(output, "abc-");  // the bytes came; not all 100 of them
  EXPECT_GE(fired, 1);        // the alarm ended the read...
  EXPECT_EQ(still_sleeping, 0);  // ...while the writer still slept
  // The counting handler is the restarting one again.
  struct sigaction sa;
  sigaction(SIGALRM, nullptr, &sa);
  EXPECT_TRUE(sa.sa_flags & SA_RESTART || sa.sa_handler == SIG_DFL);
}

TEST(FileVerbsTest, OpeningAFifoNeverWaitsForItsOtherEnd) {
  SiteRequest req;
  ASSERT_EQ(mkfifo(req.Web("lonely.fifo").c_str(), 0600), 0);
  // No writer: the open returns and the read sees the end.
  EXPECT_EQ(req.Run(std::string("{open: lonely.fifo r}{read. 10") + kCond), "-");
}

TEST(FileVerbsTest, AppendsAndWritesThatFailAreNoted) {
  SiteRequest req;
  EXPECT_EQ(req.Run("{disk_append: log.txt first line}{disk_append: log.txt , second}"), "");
  EXPECT_EQ(ReadFile(req.Web("log.txt")), "first line, second");
  EXPECT_EQ(req.Var("xb-savefail"), "-");
  EXPECT_EQ(req.Run("{disk_append: /dev/full lost}"), "");
  EXPECT_NE(req.Var("xb-savefail").find("/dev/full"), std::string::npos);
  UnsetVar("xb-savefail");
  EXPECT_EQ(req.Run("{open: /dev/full}lost text{close}"), "");
  EXPECT_NE(req.Var("xb-savefail").find("/dev/full"), std::string::npos);
}

TEST(FileVerbsTest, RemovingFilesAndDirectories) {
  SiteRequest req;
  TempDir outside;
  WriteFile(outside / "keep.txt", "k");
  mkdir((outside / "keepdir").c_str(), 0755);
  WriteFile(req.Web("a.txt"), "a");
  WriteFile(req.Web("b.txt"), "b");
  WriteFile(req.global + "/data/count", "7");
  mkdir(req.Web("empty").c_str(), 0755);
  ASSERT_EQ(symlink((outside / "keep.txt").c_str(), req.Web("link.txt").c_str()), 0);
  ASSERT_EQ(symlink((outside / "keepdir").c_str(), req.Web("dirlink").c_str()), 0);
  struct Case {
    std::string page;
    const char* output;
  };
  const Case cases[] = {
      // rm removes the last word's file.
      {std::string("{rm: x y a.txt") + kCond, "+"},
      // A computed link is removed itself, never followed.
      {std::string("{&n = \"link.txt\"}{rm: {&n}") + kCond, "+"},
      {std::string("{&n = \"dirlink\"}{rmdir: {&n}") + kCond, "-"},
      {std::string("{&n = \"../b.txt\"}{rm: {&n}") + kCond, "-"},
      {std::string("{&n = \"") + req.global + "/data/count\"}{rm: {&n}" + kCond, "-"},
      {std::string("{&n = \"") + (outside / "keep.txt") + "\"}{rm: {&n}" + kCond, "-"},
      {std::string("{&n = \"empty\"}{rmdir: {&n}") + kCond, "+"},
      {std::string("{rm: missing.txt") + kCond, "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(req.Run(c.page), c.output) << c.page;
  EXPECT_FALSE(Exists(req.Web("a.txt")));
  EXPECT_FALSE(Exists(req.Web("link.txt")));
  EXPECT_TRUE(Exists(outside / "keep.txt"));
  EXPECT_TRUE(Exists(outside / "keepdir"));
  EXPECT_TRUE(Exists(req.Web("b.txt")));
  EXPECT_TRUE(Exists(req.global + "/data/count"));
  EXPECT_FALSE(Exists(req.Web("empty")));
  // A name written in the page is the site's own, wherever it lies.
  EXPECT_EQ(req.Run(std::string("{rm: ") + (outside / "keep.txt") + kCond), "+");
}

TEST(FileVerbsTest, ChangingTheWorkingDirectory) {
  SiteRequest req;
  mkdir(req.Web("sub").c_str(), 0755);
  EXPECT_EQ(req.Run(std::string("{chdir: sub") + kCond + "{cwd}"), "+" + req.Web("sub"));
  EXPECT_EQ(req.Run(std::string("{chdir: missing") + kCond), "-");
  EXPECT_EQ(req.Run(std::string("{&d = \"/\"}{chdir: {&d}") + kCond), "-");
}

TEST(FileVerbsTest, MarkupTextAndXmlFiles) {
  SiteRequest req;
  WriteFile(req.Web("part.html"), "<p>{&who}</p>");
  SetVar("who", "me");
  EXPECT_EQ(req.Run(std::string("{htmlfile: missing.html part.html") + kCond), "<p>me</p>+");
  EXPECT_EQ(req.Run(std::string("{htmlfile: missing.html") + kCond), "-");
  EXPECT_EQ(req.Run("{textfile: missing.html part.html}"), "<p>{&who}</p>");
  // An unreadable document is fatal only while the request flag asks for it.
  EXPECT_EQ(req.Run("{xmlfile: missing.xml}"), "");
  req.ctx->request_flags |= 0x40000;
  EXPECT_EQ(RunExpectingError("{xmlfile: missing.xml}").code, 1);
}

}  // namespace
