// The debug dumps and the debug and information verbs: file status lines
// (also for a user without rights), the environment with its secrets
// hidden, definition names, file objects, call frames and rule objects;
// raising and logging errors; standard error redirected and closed; the
// file verbs "mkdir" and "filestat" with computed names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/frames.h"
#include "engine/tag_state.h"
#include "runtime/debug_dumps.h"
#include "runtime/files.h"
#include "runtime/page_finish.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"

extern char** environ;

namespace {

// What a dump writes to the current sink.
template <typename F>
std::string Captured(F dump) {
  OutputSink* sink = PushSink(1000);
  dump();
  return PopSink(sink);
}

std::string StatusLine(const std::string& path) {
  return Captured([&] { FileStatusLine(path); });
}

std::string Stamp(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return std::to_string(static_cast<long long>(st.st_mtime)) + " " + std::to_string(static_cast<long long>(st.st_size));
}

// The lines of a text split at "\r\n".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find("\r\n", i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 2;
  }
  return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

std::string Fd2Target() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/fd/2", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("(closed)");
}

// Keeps the test process's standard error and gives it back.
struct SavedStderr {
  int fd = dup(2);
  ~SavedStderr() {
    std::fflush(stderr);
    dup2(fd, 2);
    close(fd);
  }
};

}  // namespace

TEST(FileStatusLineTest, FilesDirectoriesSpecialBitsAndNoFile) {
  TestRequest t;
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  std::string plain = dir / "plain.txt", special = dir / "special", fifo = dir / "pipe";
  WriteFile(plain, "12345");
  chmod(plain.c_str(), 0644);
  WriteFile(special, "");
  chmod(special.c_str(), 07755);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
  // As root every access test passes but execution without a bit.
  EXPECT_EQ(StatusLine(plain), "frwu--- root root root root -rw-r--r-- " + Stamp(plain));
  EXPECT_EQ(StatusLine(dir.path), "drwu--- root root root root drwxr-xr-x " + Stamp(dir.path));
  EXPECT_EQ(StatusLine(special), "frwusss root root root root -rwxr-xr-x " + Stamp(special));
  EXPECT_EQ(StatusLine(fifo), "frwu--- root root root root -rw-r----- " + Stamp(fifo));  // never opened
  const std::string none = "uuuu--- root root unknown unknown ---------- 0 0";
  EXPECT_EQ(StatusLine(dir / "missing"), none);
  EXPECT_EQ(Captured([] { FileStatusLine(kNone); }), none);
  EXPECT_EQ(StatusLine(plain + "/below"), none);
  // Nothing was made or left in the directory.
  EXPECT_FALSE(std::ifstream(dir / "velrwck.tmp").good());
}

TEST(FileStatusLineTest, TheLettersFollowTheEffectiveUser) {
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  std::string secret = dir / "secret", readable = dir / "readable", open_file = dir / "open", sub = dir / "sub";
  for (const std::string& f : {secret, readable, open_file}) WriteFile(f, "x");
  chmod(secret.c_str(), 0600);
  chmod(readable.c_str(), 0644);
  chmod(open_file.c_str(), 0666);
  mkdir(sub.c_str(), 0755);
  Child child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("no setuid");
    TestRequest t;
    std::string out;
    for (const std::string& f : {secret, readable, open_file, sub}) out += StatusLine(f).substr(0, 22) + "\n";
    return out;
  });
  EXPECT_EQ(child.Wait(),
            "f--u--- nobody nogroup\n"
            "fr-u--- nobody nogroup\n"
            "frwu--- nobody nogroup\n"
            "du-u--- nobody nogroup\n");
}

TEST(FileStatusLineTest, ADirectoryThatFailsForAnotherReasonGetsAQuestionMark) {
  TempDir dir;
  Child child([&] {
    // A read-only file system in a mount namespace of this child alone.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", dir.path.c_str(), "tmpfs", MS_RDONLY, "size=16k,mode=755") != 0)
      return std::string("skip");
    TestRequest t;
    return StatusLine(dir.path).substr(0, 7);
  });
  std::string got = child.Wait();
  if (got == "skip") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(got, "du?u---");
}

TEST(DumpEnvironmentTest, CurrentEnvironmentMaskedEscapedAndSecretsHidden) {
  TestRequest t;
  t.ctx->envp_ref = environ;
  struct Case {
    const char* name;
    const char* value;
    const char* shown;  // the line of the dump
  };
  const Case cases[] = {
      {"VELL_DEFAULT_KEY", "k1", "VELL_DEFAULT_KEY=***"},
      {"VELL_EE_MARKER", "mark", "VELL_EE_MARKER=***"},
      {"HTTP_AUTHORIZATION", "Basic eHg=", "HTTP_AUTHORIZATION=***"},
      {"HTTP_PROXY_AUTHORIZATION", "Basic eXk=", "HTTP_PROXY_AUTHORIZATION=***"},
      {"SHOP_DB_Password", "pw", "SHOP_DB_Password=***"},
      {"MAIL_PASSWD", "pw", "MAIL_PASSWD=***"},
      {"app_secret_x", "s", "app_secret_x=***"},
      {"GH_TOKEN", "t", "GH_TOKEN=***"},
      {"PVTNOTE", "p", "PVTNOTE=***"},
      {"STRIPE_KEY", "sk", "STRIPE_KEY=***"},
      {"KEYBOARD", "us", "KEYBOARD=us"},
      {"DB_SOURCE", "mysql://shop:s3cret@db/sales", "DB_SOURCE=mysql://shop:***@db/sales"},
      {"MARKUP", "<b>\"&\"</b>", "MARKUP=&lt;b&gt;&quot;&amp;&quot;&lt;/b&gt;"},
  };
  for (const Case& c : cases) SetEnvVar(c.name, c.value);  // changes made while the request runs show
  std::vector<std::string> lines = Lines(Captured(DumpEnvironment));
  // One line per string, in the order of the environment.
  size_t n = 0;
  while (environ[n]) ++n;
  ASSERT_EQ(lines.size(), n);
  EXPECT_EQ(lines[0], HtmlEscape(MaskCredentials(environ[0])).substr(0, lines[0].size()));
  for (const Case& c : cases) {
    EXPECT_TRUE(Contains(lines, c.shown)) << c.shown;
    unsetenv(c.name);
  }
}

TEST(DumpEnvironmentTest, TheErrorPagesDumpEscapesEachStringOnce) {
  TestRequest t;
  t.ctx->envp_ref = environ;
  setenv("VELL_TEST_SHOWN", "<i>&amp;", 1);
  setenv("VELL_TEST_SECRET_X", "hidden", 1);
  std::string out = CaptureStdout([] { DumpRawPage(); });
  unsetenv("VELL_TEST_SHOWN");
  unsetenv("VELL_TEST_SECRET_X");
  EXPECT_NE(out.find("VELL_TEST_SHOWN=&lt;i&gt;&amp;amp;\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("VELL_TEST_SECRET_X=***\r\n"), std::string::npos);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}

TEST(DumpTagSetsTest, NamesAreTheFirstTokenOfTheirKeysUnderTheThreeHeadings) {
  EXPECT_EQ(PageResult("{x-alltags}"), "formtags \r\nalltags \r\nstatic_tags ");
  EXPECT_EQ(PageResult("{define! zq}{x-alltags}"), "formtags zq \r\nalltags \r\nstatic_tags ");
  EXPECT_EQ(PageResult("{define! abcdefghijklmnopqrstuvwxyz body}{x-alltags}"),
            "formtags abcdefghijklmnopqrst \r\nalltags \r\nstatic_tags ");
  // Same bucket (length, first and last byte): newest first.
  EXPECT_EQ(PageResult("{define! axb 1}{define! ayb 2}{x-alltags}"), "formtags ayb axb \r\nalltags \r\nstatic_tags ");
  EXPECT_EQ(PageResult("{define! <b>x 1}{x-alltags}"), "formtags &lt;b&gt;x \r\nalltags \r\nstatic_tags ");
}

TEST(DumpTagSetsTest, TheScanNeverFailsOnAnUnclosedKey) {
  TestRequest t;
  DefinitionTables definitions;
  const char text[] = "{abc def";
  DefIndexInsert(t.ctx->objects.formtags->definitions, Span(text, 4), text + 8, "!");
  DefIndexInsert(t.ctx->objects.alltags->definitions, Span(text + 5, 3), text + 8, "!");
  EXPECT_EQ(Captured(DumpTagSets), "formtags {abc def \r\nalltags def \r\nstatic_tags ");
}

TEST(DumpFileObjectsTest, NameInFiftyFiveColumnsLengthAndFlagsInOrder) {
  TestRequest t;
  FileObject* fresh = FileObjectNew(nullptr, "fresh.vdb", 0);
  (void)fresh;
  FileObject* loaded = FileObjectNew(nullptr, std::string(60, 'n'), 0);
  loaded->has_text = true;
  loaded->text = "0123456789";
  loaded->is_new = 0;
  loaded->flags |= kFoWritable | kFoUnavailable | kFoLocal;
  loaded->modified = 1;
  loaded->is_virtual = 1;
  FileObject* secret = FileObjectNew(nullptr, "SQL:[mysql://shop:s3cret@db/x]<t>", 0);
  secret->is_new = 0;
  t.ctx->out.field_width = 9;  // pending for the page's next value
  std::string dump = Captured(DumpFileObjects);
  EXPECT_EQ(t.ctx->out.field_width, 9);
  std::string pad = [](std::string s) {
    s.resize(55, ' ');
    return s;
  }("fresh.vdb");
  std::string masked = "SQL:[mysql://shop:***@db/x]<t>";
  masked.resize(55, ' ');
  EXPECT_EQ(dump, "File: [" + pad + "] 0  nw\r\n" + "File: [" + std::string(55, 'n') + "] 10  lk ua md b g lcl\r\n" +
                      "File: [" + HtmlEscape(masked) + "] 0 \r\n");
}

TEST(DumpFramesTest, FramesInnermostFirstMaskedInPackets) {
  EXPECT_EQ(PageResult("{x-tags}"), "");
  EXPECT_EQ(PageResult("{define! inner x-tags}{define! outer inner: y z}{outer: a b}"),
            "HH:@inner@3A@20y@20z HH:@outer@3A@20a@20b ");
  EXPECT_EQ(PageResult("{define! show x-tags}{show: mysql://u:pw@h/d}"),
            "HH:@show@3A@20mysql@3A@2F@2Fu@3A@2A@2A@2A@40h@2Fd ");
  // A positional verb's loop frame is listed too.
  EXPECT_EQ(PageResult("{define! arg .}{arg: {x-tags}}"), "HH:@arg@3A@20@7Bx-tags@7D HH:@arg@3A@20@7Bx-tags@7D ");
}

TEST(DumpRuleObjectsTest, TagNamesFromTheTopDown) {
  TestRequest t;
  EXPECT_EQ(Captured(DumpRuleObjects), "");
  const char item[] = "item", list[] = "li st";
  TagState outer, inner;
  outer.name = list;
  outer.name_end = list + 5;
  inner.name = item;
  inner.name_end = item + 4;
  PushRuleObject(&outer);
  PushRuleObject(&inner);
  PushParentObject();
  EXPECT_EQ(Captured(DumpRuleObjects), "HH:@item HH:@item HH:@li@20st ");
  PopRuleObject();
  PopRuleObject();
  PopRuleObject();
}

TEST(ErrorVerbsTest, ErrorEndsTheRequestWithItsCode) {
  {
    TestRequest t;
    DefinitionTables definitions;
    ErrorRun run = RunExpectingError("before{error. 58}after");
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.code, 58);
  }
  EXPECT_EQ(PageResult("a{error.}b"), "ab");
}

TEST(ErrorVerbsTest, LogErrorWritesARowAndThePageGoesOn) {
  TestRequest t;
  DefinitionTables definitions;
  TempDir dir;
  std::string log = dir / "errlog.tab";
  SetVar("logfile", log);
  EXPECT_EQ(RunPageText("{isErrors}{when! {isErrors} \"yes\"}{log_error! 401 []}{when! {isErrors} \"yes\"}"), "");
  EXPECT_FALSE(std::ifstream(log).good());
  EXPECT_EQ(RunPageText("{log_error! 401 [old verb used]}on{when! {isErrors} \"|1\"}"), "on|1");
  std::string rows = ReadFile(log);
  EXPECT_NE(rows.find("\t401\t"), std::string::npos) << rows;
  EXPECT_NE(rows.find("\told verb used\t"), std::string::npos) << rows;
}

TEST(ErrorVerbsTest, ARowCountsAlsoWhenTheLogCannotBeOpened) {
  TestRequest t;
  DefinitionTables definitions;
  TempDir dir;
  SetVar("logfile", dir / "missing/errlog.tab");
  EXPECT_EQ(RunPageText("{log_error: 5 x}{when! {isErrors} \"counted\"}"), "counted");
  EXPECT_EQ(t.ctx->errors.error_rows, 1);
}

TEST(InformationVerbsTest, WaitsArgumentsVersionAndTheSilentWords) {
  TestRequest t;
  DefinitionTables definitions;
  EXPECT_EQ(RunPageText("{when! {isWarnings} \"w\"}"), "");
  t.ctx->had_to_wait = 1;
  EXPECT_EQ(RunPageText("{when! {isWarnings} \"w\"}"), "w");
  char arg0[] = "/cgi-bin/vell.cgi", arg1[] = "a<b mysql://u:pw@h";
  char* argv[] = {arg0, arg1, nullptr};
  t.ctx->argc = 2;
  t.ctx->argv_ref = argv;
  EXPECT_EQ(RunPageText("{x-args}"), "[/cgi-bin/vell.cgi] [a&lt;b mysql://u:***@h] ");
  t.ctx->argc = 1;
  EXPECT_EQ(RunPageText("{x-args}"), "[/cgi-bin/vell.cgi] ");
  EXPECT_EQ(RunPageText("{vers}"), "4.105");
  t.ctx->condition = 0;
  EXPECT_EQ(RunPageText("{unix}{fault}"), "");
  EXPECT_EQ(t.ctx->condition, 0);
  t.ctx->envp_ref = environ;
  setenv("VELL_TEST_SHOWENV", "<x>", 1);
  EXPECT_NE(RunPageText("{showenv}").find("VELL_TEST_SHOWENV=&lt;x&gt;\r\n"), std::string::npos);
  unsetenv("VELL_TEST_SHOWENV");
}

TEST(StderrVerbsTest, SendStderrAndNostderrKeepDescriptorTwoInUse) {
  SavedStderr saved;
  TestRequest t;
  DefinitionTables definitions;
  TempDir dir, outside;
  t.ctx->site.webroot = dir.path;
  mode_t mask = umask(077);
  std::string err = dir / "err.txt";
  WriteFile(err, "old text that is truncated");
  RunPageText("{send-stderr: " + err + "}{dos: echo from-child >&2}");
  std::fputs("from-engine\n", stderr);
  RunPageText("{flush-stderr}");
  EXPECT_EQ(ReadFile(err), "from-child\nfrom-engine\n");
  EXPECT_EQ(Fd2Target(), err);

  // A computed name outside the site changes nothing; inside, it is used.
  FormValue("f", outside / "taken.txt");
  RunPageText("{send-stderr! &f}");
  EXPECT_EQ(Fd2Target(), err);
  EXPECT_FALSE(std::ifstream(outside / "taken.txt").good());
  FormValue("f", dir / "second.txt");
  RunPageText("{send-stderr! &f}");
  EXPECT_EQ(Fd2Target(), dir / "second.txt");
  struct stat st;
  ASSERT_EQ(stat((dir / "second.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // created under the engine's mask

  RunPageText("{nostderr}");
  EXPECT_EQ(Fd2Target(), "/dev/null");
  std::fputs("gone\n", stderr);
  RunPageText("{send-stderr: " + dir.path + "/missing/x.txt}");
  EXPECT_EQ(Fd2Target(), "/dev/null");  // the open failed
  umask(mask);
}

TEST(FileStatusVerbsTest, MkdirMakesExactBitsAndGuardsComputedNames) {
  TestRequest t;
  DefinitionTables definitions;
  TempDir site, outside;
  t.ctx->site.webroot = site.path;
  mode_t mask = umask(077);
  auto mode_of = [](const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  RunPageText("{mkdir: " + site.path + "/a}");
  EXPECT_EQ(t.ctx->condition, 1);
  EXPECT_EQ(mode_of(site / "a"), 0755);
  RunPageText("{mkdir: " + site.path + "/a}");
  EXPECT_EQ(t.ctx->condition, 0);
  RunPageText("{mkdir:}");
  EXPECT_EQ(t.ctx->condition, 0);
  FormValue("d", outside / "b");
  RunPageText("{mkdir! &d}");
  EXPECT_EQ(t.ctx->condition, 0);
  EXPECT_EQ(mode_of(outside / "b"), -1);
  FormValue("d", site / "c");
  mode_t saved_mode = g_new_file_mode;
  g_new_file_mode = 0660;  // a map file's "access" widens the bits
  RunPageText("{mkdir! &d}");
  g_new_file_mode = saved_mode;
  EXPECT_EQ(t.ctx->condition, 1);
  EXPECT_EQ(mode_of(site / "c"), 0775);
  umask(mask);
}

TEST(FileStatusVerbsTest, FilestatWritesTheLineOfTheMappedOrGuardedName) {
  TestRequest t;
  DefinitionTables definitions;
  TempDir site, outside;
  t.ctx->site.webroot = site.path;
  WriteFile(site / "f.txt", "abc");
  chmod((site / "f.txt").c_str(), 0644);
  WriteFile(outside / "g.txt", "abc");
  const std::string none = "uuuu--- root root unknown unknown ---------- 0 0";
  EXPECT_EQ(RunPageText("{filestat}"), none);
  EXPECT_EQ(RunPageText("{filestat: " + site.path + "/f.txt}"),
            "frwu--- root root root root -rw-r--r-- " + Stamp(site / "f.txt"));
  EXPECT_EQ(RunPageText("{filestat:}"), "");
  FormValue("p", outside / "g.txt");
  EXPECT_EQ(RunPageText("{filestat! &p}"), none);
  FormValue("p", site / "f.txt");
  EXPECT_EQ(RunPageText("{filestat! &p}").substr(0, 7), "frwu---");
}

TEST(DirectOutputTest, TheVerbsThatWriteStandardOutputHoldTheTerminationSignals) {
  for (const char* page : {"{x-out: a}", "{x-printhead}"}) {
    Child child([&] {
      TestRequest t;
      DefinitionTables definitions;
      std::string before = TerminationSignalsHeld() ? "held" : "free";
      RunPageText(page);
      return before + "|" + (TerminationSignalsHeld() ? "held" : "free");
    });
    EXPECT_EQ(child.Wait(), "free|held") << page;
  }
}
