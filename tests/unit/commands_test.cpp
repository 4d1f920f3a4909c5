// Directories and child processes, through the verbs of real pages: form
// values reach a command only as data, statuses as pclose gives them, pipes
// in both directions, the time limit, background children collected, what a
// child inherits, fork and the lock registry, priority, sleep and alarm.
// Every command is a real /bin/sh child.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "runtime/commands.h"
#include "runtime/files.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"

namespace {

// Reads the monotonic clock, so a change of the system time can't disturb a measured span. Only
// the difference between two calls has a meaning.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// A request that runs pages in a scratch working directory.
struct PageRequest {
  TestRequest req;
  DefinitionTables definitions;
  TempDir dir;
  char saved_cwd[4096] = {0};
  PageRequest() {
    // An empty saved_cwd marks that there is no directory to go back to, and the destructor then
    // skips its chdir.
    if (!getcwd(saved_cwd, sizeof saved_cwd)) saved_cwd[0] = 0;
    if (chdir(dir.path.c_str()) != 0) ADD_FAILURE() << "chdir";
  }
  // The body of a destructor runs before the members are destroyed, so the process has left the
  // scratch directory by the time dir goes away.
  ~PageRequest() {
    if (saved_cwd[0] && chdir(saved_cwd) != 0) ADD_FAILURE() << "chdir back";
  }
  std::string Run(const std::string& page) { return RunPageText(page); }
  // Gives a variable without a value as "(none)", so a test can tell it from one that holds an
  // empty text.
  std::string Var(const char* name) {
    Span v = GetVar(name);
    return IsNone(v) ? "(none)" : std::string(v);
  }
};

// Sets an environment variable for one test.
struct ScopedEnv {
  // The destructor removes the variable and doesn't bring back an earlier value, so use it for
  // names that nothing later in the process relies on.
  std::string name;
  ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~ScopedEnv() { unsetenv(name.c_str()); }
};

// Reading the directory takes a descriptor of its own, which would be listed too. It is left out,
// so that two calls with nothing opened in between compare equal.
std::set<std::string> OpenDescriptors() {
  std::set<std::string> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  int own = dirfd(d);
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.insert(e->d_name);
  closedir(d);
  return fds;
}

// The processes whose parent is this one ("pid state" each).
std::vector<std::string> Children() {
  std::vector<std::string> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const std::string self = std::to_string(getpid());
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = ReadFile(std::string("/proc/") + e->d_name + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ')', so the fields are
    // counted from the last ')'. In "42 (sh) S 7 ..." that is index 6, the state is at 8 and the
    // parent's pid starts at 10. Zombies are listed as well, with state Z.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    char state = stat[close + 2];
    size_t ppid_start = close + 4;
    std::string ppid = stat.substr(ppid_start, stat.find(' ', ppid_start) - ppid_start);
    if (ppid == self) out.push_back(std::string(e->d_name) + " " + state);
  }
  closedir(d);
  return out;
}

}  // namespace

TEST(MakeDirTest, ExactBitsUnderAnyMaskAndTheMaskComesBack) {
  TempDir dir;
  // Under this mask a plain mkdir with 0755 would leave 0700, so the mode check below fails unless
  // MakeDir gets round the mask.
  mode_t old = umask(077);
  EXPECT_TRUE(MakeDir((dir / "a").c_str(), 0755));
  EXPECT_FALSE(MakeDir((dir / "a").c_str(), 0755));          // exists
  EXPECT_FALSE(MakeDir((dir / "missing/b").c_str(), 0755));  // no parent
  // umask returns the mask it replaces, so this one call both restores the old mask and shows that
  // MakeDir left 077 in force.
  EXPECT_EQ(umask(old), 077);
  struct stat st;
  ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(CommandLineTest, FormValuesReachTheCommandAsOneWordInEveryQuotingState) {
  PageRequest p;
  FormValue("q", "a;rm x");
  FormValue("h", "it's \"q\" $(echo no) `echo no` \\");
  struct Case {
    const char* page;
    const char* output;
  };
  // printf repeats its format for each argument, so the number of bracket pairs is the number of
  // words the shell saw. A value split at its space would give [a;rm][x], which is right only for
  // the backquote case: there the shell splits the unquoted output of echo.
  const Case cases[] = {
      {"{dos: printf '[%s]' {&q}}", "[a;rm x]"},
      {"{dos: printf '[%s]' \"<{&q}>\"}", "[<a;rm x>]"},
      {"{dos: printf '[%s]' 'x{&q}y'}", "[xa;rm xy]"},
      {"{dos: printf '[%s]' \\{&q}}", "[a;rm x]"},
      {"{dos: printf '[%s]' \"x\\{&q}\"}", "[xa;rm x]"},
      {"{dos: printf '[%s]' {&q} {&q}}", "[a;rm x][a;rm x]"},
      {"{dos: printf '[%s]' {&h}}", "[it's \"q\" $(echo no) `echo no` \\]"},
      {"{dos: printf '[%s]' \"{&h}\"}", "[it's \"q\" $(echo no) `echo no` \\]"},
      {"{dos: printf '[%s]' '{&h}'}", "[it's \"q\" $(echo no) `echo no` \\]"},
      {"{dos: printf '[%s]' `echo {&q}`}", "[a;rm][x]"},  // command substitution sees the word too
      {"{dos: printf '[%s]' <vell &q>}", "[a;rm x]"},
  };
  for (const Case& c : cases) EXPECT_EQ(p.Run(c.page), c.output) << c.page;
}

TEST(CommandLineTest, EnvironmentWordsOfTheRequestAreDataOthersShellText) {
  PageRequest p;
  // The first two variables carry what a client sent and must stay one word each. The third is set
  // by the server's side, so its ';' still separates two commands.
  ScopedEnv evil("HTTP_X_EVIL", "b;echo injected");
  ScopedEnv query("QUERY_STRING", "c;echo injected");
  ScopedEnv own("VELL_TEST_COMMAND", "echo one;echo two");
  EXPECT_EQ(p.Run("{dos: printf '[%s]' {$HTTP_X_EVIL}}"), "[b;echo injected]");
  EXPECT_EQ(p.Run("{dos: printf '[%s]' {$QUERY_STRING}}"), "[c;echo injected]");
  EXPECT_EQ(p.Run("{dos: {$VELL_TEST_COMMAND}}"), "one\ntwo\n");
}

TEST(CommandLineTest, ThePagesOwnTextStaysShellText) {
  PageRequest p;
  FormValue("q", "a;echo copied");
  EXPECT_EQ(p.Run("{&cmd = \"echo one;echo two\"}{dos: {&cmd}}"), "one\ntwo\n");
  EXPECT_EQ(p.Run("{dos: echo made>f.txt;cat f.txt}"), "made\n");
  EXPECT_EQ(p.Run("{dos: {rm_txt} f.txt;test -e f.txt || echo gone}"), "gone\n");
  // A value the page copied into a variable of its own is the page's.
  EXPECT_EQ(p.Run("{&mine = &q}{dos: echo {&mine}}"), "a\ncopied\n");
  // The statement form of spawn is one piece: with input read, one word.
  EXPECT_EQ(p.Run("{spawn! \"w\" \"echo own>s.txt\"}"), "");
  EXPECT_EQ(ReadFile(p.dir / "s.txt"), "own\n");
  // The redirection is the page's own text and works as shell syntax, while the form value next to
  // it stays a single argument of printf.
  EXPECT_EQ(p.Run("{spawn! \"w\" &q}{spawn: w printf '[%s]' {&q} >t.txt}"), "");
  EXPECT_EQ(ReadFile(p.dir / "t.txt"), "[a;echo copied]");
  EXPECT_FALSE(std::ifstream(p.dir / "copied").good());
}

TEST(DosTest, DoserrIsTheRawWaitStatus) {
  PageRequest p;
  struct Case {
    const char* command;
    const char* doserr;
  };
  // In a raw wait status the exit code sits in the second byte and a signal number in the low
  // bits: exit 3 gives 3 * 256 = 768, the shell's 127 for an unknown command gives 32512, and a
  // shell that kills itself with signal 9 gives plain 9.
  const Case cases[] = {
      {"true", "0"},
      {"exit 3", "768"},
      {"nosuchcommand_vell 2>/dev/null", "32512"},
      {"kill -9 $$", "9"},
      {"kill -15 $$", "15"},
  };
  for (const Case& c : cases) {
    p.Run(std::string("{dos: ") + c.command + "}");
    EXPECT_EQ(p.Var("doserr"), c.doserr) << c.command;
  }
}

TEST(DosTest, OutputOverSeveralBlocksAndBinaryBytesComeWhole) {
  PageRequest p;
  std::string out = p.Run("{dos: yes abcdefghi | head -c 35000}");
  ASSERT_EQ(out.size(), 35000u);
  std::string expected;
  while (expected.size() < 35000) expected += "abcdefghi\n";
  expected.resize(35000);
  EXPECT_EQ(out, expected);
  // The length is passed because a string built from the literal alone would end at the zero byte.
  EXPECT_EQ(p.Run("{dos: printf 'a\\000b'}"), std::string("a\0b", 3));
  EXPECT_EQ(p.Run("{dos: }"), "");  // no command: nothing runs
}

TEST(DosTest, CommandsDisabledIsError90) {
  for (const char* page : {"{dos: true}", "{dos<: \"x\" cat}", "{pdos<: \"x\" cat}"}) {
    TestRequest req;
    DefinitionTables definitions;
    g_ctx->commands_enabled = 0;
    EXPECT_EQ(RunExpectingError(page).code, 90) << page;
  }
}

TEST(PipeInTest, InputIsWrittenAndTheCommandWaitedFor) {
  PageRequest p;
  // A starting value that no command could produce shows that the 0 below was really written by
  // the verb.
  SetVar("doserr", "before");
  EXPECT_EQ(p.Run("{dos<: \"abc\" cat >in.txt}"), "");
  EXPECT_EQ(ReadFile(p.dir / "in.txt"), "abc");
  EXPECT_EQ(p.Var("doserr"), "0");
  // Empty input still starts the command: the shell creates the file, cat sees end of input at
  // once, and exit 4 arrives as 4 * 256 = 1024.
  EXPECT_EQ(p.Run("{dos<: [] cat >empty.txt;exit 4}"), "");
  EXPECT_EQ(ReadFile(p.dir / "empty.txt"), "");
  EXPECT_EQ(p.Var("doserr"), "1024");
  SetVar("doserr", "kept");
  EXPECT_EQ(p.Run("{dos<: \"abc\"}"), "");  // no command: nothing
  EXPECT_EQ(p.Var("doserr"), "kept");
}

TEST(PipeInTest, AChildThatStopsReadingNeverStopsTheRequest) {
  PageRequest p;
  // 4 MiB is far more than a pipe holds, so the writer is still busy when the child goes away. The
  // broken pipe must neither end this process nor replace the child's own status, 5 * 256 = 1280
  // in the second case.
  SetVar("big", std::string(4 << 20, 'x'));
  double start = Now();
  EXPECT_EQ(p.Run("{dos<: {&big} head -c 1 >/dev/null}ok"), "ok");
  EXPECT_EQ(p.Var("doserr"), "0");
  EXPECT_EQ(p.Run("{dos<: {&big} exit 5}ok"), "ok");
  EXPECT_EQ(p.Var("doserr"), "1280");
  EXPECT_LT(Now() - start, 10.0);
}

TEST(PipeInTest, PdosReturnsAtOnceLeavesDoserrAndItsChildIsCollected) {
  PageRequest p;
  SetVar("doserr", "kept");
  double start = Now();
  EXPECT_EQ(p.Run("{pdos<: \"xyz\" sleep 1;cat >late.txt}"), "");
  // The child sleeps a whole second before it reads, so a return within 0.8 seconds proves that
  // the verb didn't wait for it.
  EXPECT_LT(Now() - start, 0.8);
  EXPECT_EQ(p.Var("doserr"), "kept");
  struct timespec ts = {1, 600000000};
  nanosleep(&ts, nullptr);
  EXPECT_EQ(ReadFile(p.dir / "late.txt"), "xyz");
  CollectChildren();
  EXPECT_EQ(Children(), std::vector<std::string>());
}

TEST(TimeLimitTest, AHangingChildIsEndedAndItsStatusKept) {
  PageRequest p;
  ScopedEnv limit("VELL_COMMAND_TIMEOUT", "1");
  double start = Now();
  EXPECT_EQ(p.Run("{dos: echo partial;sleep 30}"), "partial\n");
  EXPECT_EQ(p.Var("doserr"), "15");
  EXPECT_LT(Now() - start, 2.5);

  // SIGTERM ignored: SIGKILL follows 2 seconds later.
  start = Now();
  // An ignored signal stays ignored across exec, so sleep is immune to SIGTERM too. One second of
  // limit plus two of grace makes about 3 seconds, hence the bounds 2.8 and 4.5.
  p.Run("{dos: trap '' TERM;sleep 30}");
  EXPECT_EQ(p.Var("doserr"), "9");
  double took = Now() - start;
  EXPECT_GT(took, 2.8);
  EXPECT_LT(took, 4.5);

  // The input is bounded by the same limit, and so is a waited spawn.
  SetVar("big", std::string(4 << 20, 'x'));
  start = Now();
  p.Run("{dos<: {&big} sleep 30}");
  EXPECT_EQ(p.Var("doserr"), "15");
  p.Run("{spawn: w sleep 30}");
  // The condition tells that the command was started, not that it succeeded: it is 1 although the
  // time limit ended the child.
  EXPECT_EQ(g_ctx->condition, 1);
  EXPECT_LT(Now() - start, 4.5);
  EXPECT_EQ(Children(), std::vector<std::string>());
}

TEST(TimeLimitTest, TheSettingIsReadAsSeconds) {
  struct Case {
    const char* text;
    int seconds;
  };
  // Only a text that is a whole non-negative number counts. "1x" is not read as 1 but falls back
  // to 300, as do the empty, negative and unset settings, while "0" is kept as 0.
  const Case cases[] = {{nullptr, 300}, {"", 300}, {"0", 0}, {"12", 12}, {"1x", 300}, {"-5", 300}};
  for (const Case& c : cases) {
    if (c.text)
      setenv("VELL_COMMAND_TIMEOUT", c.text, 1);
    else
      unsetenv("VELL_COMMAND_TIMEOUT");
    EXPECT_EQ(CommandTimeoutSeconds(), c.seconds) << (c.text ? c.text : "unset");
  }
  unsetenv("VELL_COMMAND_TIMEOUT");
}

TEST(SpawnTest, WaitsOnlyWithW) {
  PageRequest p;
  double start = Now();
  p.Run("{spawn! \"w\" \"sleep 1\"}");
  EXPECT_EQ(g_ctx->condition, 1);
  EXPECT_GT(Now() - start, 0.9);
  start = Now();
  p.Run("{spawn: x sleep 1;echo done >bg.txt}");
  EXPECT_EQ(g_ctx->condition, 1);
  EXPECT_LT(Now() - start, 0.5);
  // With no command there is nothing to start, and the condition becomes 0.
  p.Run("{spawn: w}");
  EXPECT_EQ(g_ctx->condition, 0);
  struct timespec ts = {1, 300000000};
  nanosleep(&ts, nullptr);
  EXPECT_EQ(ReadFile(p.dir / "bg.txt"), "done\n");
  CollectChildren();
  EXPECT_EQ(Children(), std::vector<std::string>());
}

TEST(ChildTest, NoZombieAndNoDescriptorIsLeftBehind) {
  std::set<std::string> before = OpenDescriptors();
  {
    PageRequest p;
    ScopedEnv limit("VELL_COMMAND_TIMEOUT", "1");
    // One request goes through each way a child can end: normally, with a status, in the
    // background, by the time limit (sleep 5 against 1 second) and without reading its input.
    p.Run("{dos: echo a}{dos: exit 2}{dos<: \"x\" cat >/dev/null}{pdos<: \"y\" cat >/dev/null}"
          "{spawn: x true}{spawn: w true}{dos: sleep 5}{dos<: \"z\" head -c 0}");
    EXPECT_EQ(RunExpectingError("{dos: echo {nosuchword_vell}}").code, 702);
  }
  // Gives the background children time to finish; one still running would be listed by Children
  // and fail the test.
  struct timespec ts = {0, 300000000};
  nanosleep(&ts, nullptr);
  CollectChildren();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(Children(), std::vector<std::string>());
}

TEST(ChildTest, ChildrenGetDefaultSignalsAnEmptyMaskAndNoOtherDescriptor) {
  PageRequest p;
  // Blocked and ignored signals both survive fork and exec, so a command would inherit these
  // settings unless they are reset in the child.
  sigset_t term, saved_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGHUP);
  sigprocmask(SIG_BLOCK, &term, &saved_mask);
  struct sigaction ignore = {}, saved_pipe, saved_chld;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved_pipe);
  // With SIGCHLD ignored the kernel discards the statuses of ended children and waitpid finds
  // none. The exit 7 below must still arrive, as 7 * 256 = 1792.
  sigaction(SIGCHLD, &ignore, &saved_chld);  // as a web server may leave it
  int leaked = open("/dev/null", O_RDONLY);  // without close-on-exec
  std::string fd = std::to_string(leaked);

  // exec puts grep in the place of the shell, so the status file it reads describes the very
  // process that was started.
  EXPECT_EQ(p.Run("{dos: exec grep -E '^Sig(Blk|Ign)' /proc/self/status}"),
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  EXPECT_EQ(p.Run("{dos: test -e /proc/self/fd/" + fd + " && echo open || echo closed}"), "closed\n");
  p.Run("{dos: exit 7}");
  EXPECT_EQ(p.Var("doserr"), "1792");  // statuses are collected

  // The signal settings belong to the whole process and would reach later tests. The checks above
  // are EXPECTs, which carry on after a failure, so this part is still run.
  close(leaked);
  sigaction(SIGCHLD, &saved_chld, nullptr);
  sigaction(SIGPIPE, &saved_pipe, nullptr);
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

TEST(ForkTest, OutputBufferedBeforeTheForkIsWrittenOnce) {
  TempDir dir;
  std::string path = dir / "out.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  static char buffer[4096];
  // Full buffering keeps "once " in memory at the fork. Both processes would then own a copy and
  // write it, unless ForkRequest empties the buffer first.
  setvbuf(f, buffer, _IOFBF, sizeof buffer);
  std::fputs("once ", f);
  pid_t pid = ForkRequest();
  if (pid == 0) {
    std::fputs("child ", f);
    std::fflush(f);
    // _exit skips the exit handlers and the flushing of copied streams, so the child must flush
    // its own text before it.
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  std::fclose(f);
  EXPECT_EQ(ReadFile(path), "once child ");
  CollectChildren();
}

TEST(ForkTest, TheChildHoldsNoLockAndTakesItAgainBeforeItTruncates) {
  TestRequest t;
  TempDir dir;
  std::string path = dir / "table.vdb";
  WriteFile(path, "parent text");
  FILE* held = FileOpen(path.c_str(), "r+");
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(t.ctx->files.locks.size(), 1u);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = ForkRequest();
  if (pid == 0) {
    close(report[0]);
    char ok = g_ctx->files.locks.empty() ? 'e' : 'x';
    ssize_t w = write(report[1], &ok, 1);
    (void)w;
    // Blocks until the parent lets its lock go.
    bool written = TableFileWrite(held, "child text", path);
    _exit(written ? 0 : 3);
  }
  // With the parent's copy of the write end closed, a child that dies early gives end of file here
  // instead of a read that hangs.
  close(report[1]);
  char seen = 0;
  ASSERT_EQ(read(report[0], &seen, 1), 1);
  close(report[0]);
  EXPECT_EQ(seen, 'e');
  struct timespec ts = {0, 300000000};
  nanosleep(&ts, nullptr);
  EXPECT_EQ(ReadFile(path), "parent text");  // the child waits for the lock
  // The lock must go before waitpid: the child is waiting for the lock, and a parent waiting for
  // the child would never release it.
  FileClose(held, "r+");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(path), "child text");
  CollectChildren();
}

TEST(ForkTest, TheVerbWritesTheResultInBothProcesses) {
  Child child([] {
    TestRequest t;
    DefinitionTables definitions;
    std::string out = RunPageText("{fork}");
    // The fork child must stop here, or it would go on as a second copy of the test.
    if (out == "0") _exit(0);  // the fork child
    int status = 0;
    waitpid(std::atoi(out.c_str()), &status, 0);
    return out;
  });
  std::string parent = child.Wait();
  EXPECT_GT(std::atoi(parent.c_str()), 0) << parent;
}

TEST(PriorityTest, WritesTheClassThenSetsTheNiceValue) {
  // In children: the nice value belongs to the process.
  struct Case {
    int nice_before;
    const char* page;
    const char* written;
    int nice_after;
  };
  // The text written is the class before the change: nice 3 gives 1, nice 0 gives 2 and nice -2
  // gives 3. Requests 5 and 3 both end at nice -1, and 0 and 1 both at nice 1. Without an argument
  // nothing is written or changed. Negative nice values need the privilege to raise priority.
  const Case cases[] = {
      {0, "{priority: 5}", "2", -1},
      {0, "{priority: 2}", "2", 2},
      {0, "{priority: 0}", "2", 1},
      {3, "{priority! 1}", "1", 1},
      {-2, "{priority: 3}", "3", -1},
      {0, "{priority.}", "", 0},
  };
  for (const Case& c : cases) {
    Child child([&] {
      setpriority(PRIO_PROCESS, 0, c.nice_before);
      TestRequest t;
      DefinitionTables definitions;
      std::string out = RunPageText(c.page);
      errno = 0;
      return out + "|" + std::to_string(getpriority(PRIO_PROCESS, 0));
    });
    EXPECT_EQ(child.Wait(), std::string(c.written) + "|" + std::to_string(c.nice_after)) << c.page;
  }
}

TEST(PriorityTest, ARefusalIsIgnored) {
  Child child([] {
    setpriority(PRIO_PROCESS, 0, 1);
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("no setuid");
    TestRequest t;
    DefinitionTables definitions;
    std::string out = RunPageText("{priority: 5}|{priority: 5}");
    return out + "|" + std::to_string(getpriority(PRIO_PROCESS, 0));
  });
  // Without privilege the step from nice 1 to -1 is refused. The second verb therefore still
  // reports class 1, and the nice value is still 1.
  EXPECT_EQ(child.Wait(), "1|1|1");
}

TEST(SleepTest, StepsOfTheSleepAndTheDefault) {
  TestRequest t;
  DefinitionTables definitions;
  struct Case {
    const char* page;
    double low, high;
  };
  // The number counts milliseconds: 1700 must land between 1.45 and 1.9 seconds, which excludes
  // rounding to 1 or 2. Zero and negative values return at once.
  const Case cases[] = {
      {"{sleep.}", 0.95, 1.4},
      {"{sleep: 1700}", 1.45, 1.9},
      {"{sleep: 0}{sleep: -5}", 0.0, 0.2},
  };
  for (const Case& c : cases) {
    double start = Now();
    RunPageText(c.page);
    double took = Now() - start;
    EXPECT_GE(took, c.low) << c.page;
    EXPECT_LE(took, c.high) << c.page;
  }
}

TEST(AlarmTest, SetsTheReadTimeOutAndTheVariableToTheIntegerValue) {
  TestRequest t;
  DefinitionTables definitions;
  RunPageText("{alarm. 20}");
  EXPECT_EQ(t.ctx->alarm_seconds, 20);
  EXPECT_EQ(std::string(GetVar("alarm")), "20");
  RunPageText("{&n = 7}{alarm. &n}");
  EXPECT_EQ(t.ctx->alarm_seconds, 7);
  // The leading digits count here, unlike in VELL_COMMAND_TIMEOUT, where such a text is refused as
  // a whole.
  RunPageText("{alarm. \"12abc\"}");
  EXPECT_EQ(std::string(GetVar("alarm")), "12");
  RunPageText("{alarm. 0}");
  EXPECT_EQ(t.ctx->alarm_seconds, 0);
  EXPECT_EQ(std::string(GetVar("alarm")), "0");
}

TEST(ShellWordsTest, WriteTheirCommands) {
  EXPECT_EQ(PageResult("{cp_txt}|{mv_txt}|{rm_txt}|{rmdir_txt}|{mkdir_txt}"), "cp|mv|rm -f|rm -r|mkdir");
}

TEST(DosTest, NoProcessForTheCommandIsError92Or91AndSpawnFails) {
  struct Case {
    const char* page;
    const char* result;
  };
  // The verbs that open a pipe raise an error, 92 for reading and 91 for writing. spawn only
  // clears the condition, so the page goes on into whelse.
  const Case cases[] = {
      {"{dos: true}", "error 92"},
      {"{dos<: \"x\" cat}", "error 91"},
      {"{pdos<: \"x\" cat}", "error 91"},
      {"{when! {spawn: w true} \"started\"}{whelse: failed}", "failed"},
  };
  for (const Case& c : cases) {
    Child child([&] {
      // No new process for this user (root is not bound by the limit).
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("no setuid");
      // The limit can't be raised again without privilege, and the user change is just as final,
      // so each case spends a process of its own on them.
      struct rlimit none = {0, 0};
      setrlimit(RLIMIT_NPROC, &none);
      return PageResult(c.page);
    });
    EXPECT_EQ(child.Wait(), c.result) << c.page;
  }
}

TEST(CommandLineTest, TheRawRequestTextsAreDataInACommand) {
  PageRequest p;
  ScopedEnv query("QUERY_STRING", "a;echo injected");
  g_ctx->input.post_body = "b;echo injected";
  g_ctx->input.has_post_body = true;
  EXPECT_EQ(p.Run("{dos: printf '[%s]' {raw_gets} {raw_posts}}"), "[a;echo injected][b;echo injected]");
}
