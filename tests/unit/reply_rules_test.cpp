// The reply rules: every change is saved and every lock released before the
// reply is written, a save that fails then ends in error 4 naming the table
// (reported once, never tried again), and the termination signals wait from
// the first byte of the reply on.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "runtime/driver.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/page_finish.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

bool Blocked(int sig) {
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

bool AllTerminationSignalsBlocked() {
  return Blocked(SIGTERM) && Blocked(SIGHUP) && Blocked(SIGINT) && Blocked(SIGQUIT);
}

bool NoTerminationSignalBlocked() {
  return !Blocked(SIGTERM) && !Blocked(SIGHUP) && !Blocked(SIGINT) && !Blocked(SIGQUIT);
}

// True when another process could take the file's lock now.
bool LockIsFree(const std::string& path) {
  return RunInChild([&] {
           int fd = open(path.c_str(), O_RDWR);
           return fd >= 0 && lockf(fd, F_TLOCK, 1) == 0 ? 0 : 1;
         }) == 0;
}

// A table of the request, changed as a cell write changes it.
FileObject* ChangedTable(const std::string& path, const std::string& text) {
  FileObject* r = FileObjectOpenWritable(path, true);
  r->text = text;
  r->modified = 1;
  return r;
}

// Runs `body` with standard error going to a file; returns what it wrote.
template <typename F>
std::string CaptureStderr(F body) {
  std::fflush(stderr);
  int saved = dup(2);
  FILE* tmp = std::tmpfile();
  dup2(fileno(tmp), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string err;
  std::rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) err.append(buf, n);
  std::fclose(tmp);
  return err;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ReplyRules, TheFinishSavesAndUnlocksBeforeTheReply) {
  TempDir dir;
  std::string path = dir / "t.vdb";
  WriteFile(path, "k 1\n");
  TestRequest req;
  req.DefineFinishRoutines();
  ChangedTable(path, "k 2\n");
  EXPECT_FALSE(LockIsFree(path));
  EmitRaw("page");
  std::string out = CaptureStdout([] { FinishPage(); });
  EXPECT_EQ(out, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\npage");
  // Nothing is left for the release of the request: the file holds the
  // change and its lock is gone once the reply is out.
  EXPECT_EQ(ReadFile(path), "k 2\n");
  EXPECT_TRUE(LockIsFree(path));
  EXPECT_TRUE(TerminationSignalsHeld());
  EXPECT_TRUE(AllTerminationSignalsBlocked());
}

TEST(ReplyRules, AFailedSaveEndsInError4NamingTheTableAndIsNotRetried) {
  TempDir dir;
  std::filesystem::create_directories(dir / "data/logs");
  std::string good = dir / "good.vdb";
  WriteFile(good, "g 1\n");
  std::string lost = dir / "no-such-dir/t.vdb";
  TestRequest req;
  req.DefineFinishRoutines();
  req.ctx->site.global_dir = dir.path;
  req.ctx->request_method = "GET";
  FileObject* nowhere = FileObjectOpen(lost, true);
  nowhere->text = "k 1\n";
  nowhere->has_text = true;
  nowhere->modified = 1;
  ChangedTable(good, "g 2\n");
  EmitRaw("page that was never sent");
  std::string out;
  std::string err = CaptureStderr([&] {
    out = CaptureStdout([] { EXPECT_EQ(EndsRequest([] { FinishPage(); }), 0); });
  });
  EXPECT_EQ(out.find("page that was never sent"), std::string::npos);
  EXPECT_NE(out.find("Exit: 4<br>"), std::string::npos) << out;
  // The other table's change is saved all the same.
  EXPECT_EQ(ReadFile(good), "g 2\n");
  // One log row, naming the table in its last-open and extra columns.
  std::string log = ReadFile(dir / "data/logs/errlog.tab");
  EXPECT_EQ(Count(log, "\n"), 1u) << log;  // rows begin with a line end
  EXPECT_EQ(Count(log, lost), 2u) << log;
  EXPECT_NE(log.find("\t4\t"), std::string::npos);
  // Noted once: the error page and the release did not try it again.
  EXPECT_EQ(Count(err, "table not saved: " + lost), 1u) << err;
  g_ctx = req.ctx;
  EXPECT_EQ(Count(std::string(GetVar("xb-savefail")), lost), 1u);
  EXPECT_EQ(nowhere->modified, 1);
}

TEST(ReplyRules, HoldingIsIdempotentAndReleasingRestoresTheMask) {
  ASSERT_TRUE(NoTerminationSignalBlocked());
  HoldTerminationSignals();
  HoldTerminationSignals();
  EXPECT_TRUE(AllTerminationSignalsBlocked());
  ReleaseTerminationSignals();
  EXPECT_TRUE(NoTerminationSignalBlocked());
  EXPECT_FALSE(TerminationSignalsHeld());

  // A signal blocked before the hold stays blocked after the release.
  sigset_t usr;
  sigemptyset(&usr);
  sigaddset(&usr, SIGHUP);
  sigprocmask(SIG_BLOCK, &usr, nullptr);
  HoldTerminationSignals();
  ReleaseTerminationSignals();
  EXPECT_TRUE(Blocked(SIGHUP));
  EXPECT_FALSE(Blocked(SIGTERM));
  sigprocmask(SIG_UNBLOCK, &usr, nullptr);
}

TEST(ReplyRules, AScopeHoldsOnlyWhileItLastsUnlessTheReplyBegan) {
  ASSERT_TRUE(NoTerminationSignalBlocked());
  {
    TerminationSignalsScope outer;
    EXPECT_TRUE(AllTerminationSignalsBlocked());
    { TerminationSignalsScope inner; }
    EXPECT_TRUE(AllTerminationSignalsBlocked());
  }
  EXPECT_TRUE(NoTerminationSignalBlocked());
  {
    TerminationSignalsScope save;
    HoldTerminationSignals();  // the reply began while a save was running
  }
  EXPECT_TRUE(AllTerminationSignalsBlocked());
  ReleaseTerminationSignals();
  EXPECT_TRUE(NoTerminationSignalBlocked());
}

}  // namespace
