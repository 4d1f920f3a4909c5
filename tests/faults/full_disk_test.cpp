// A real full disk: the program itself (not a test switch) runs on a small
// memory file system of its own, mounted where the test may mount one (as
// root, or as the root of a user namespace), and filled up before a page
// grows a table. The save fails at its reserve, so the table keeps its old
// text, the page ends in the error page, the error log row that cannot be
// written is reported on standard error, and with space again the same
// request succeeds. Where no file system can be mounted the test is
// skipped with the reason.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../e2e/cgi_run.h"
#include "../fuzz/reply_check.h"

namespace fs = std::filesystem;

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Enters a mount namespace of this process's own, as root or as the root
// of a new user namespace. Empty on success, else why not.
std::string OwnMountNamespace() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map the user into its namespace";
  }
  // Nothing mounted here reaches the rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making the mounts private: ") + std::strerror(errno);
  return "";
}

// Fills the file system at `dir` until nothing more fits.
void FillUp(const std::string& dir) {
  int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  char block[4096];
  std::memset(block, 'f', sizeof block);
  while (write(fd, block, sizeof block) > 0) {
  }
  while (write(fd, block, 1) > 0) {
  }
  close(fd);
}

RunResult Serve(const std::string& root, const std::string& query) {
  return RunProgram(VELL_PROGRAM_NOSQL, root + "/cgi-bin/vell.cgi", root + "/cgi-bin",
                    {"GATEWAY_INTERFACE=CGI/1.1", "SERVER_NAME=faults.local", "SERVER_PORT=80",
                     "SCRIPT_NAME=/cgi-bin/vell.cgi", "PATH_INFO=/grow.vl", "REQUEST_METHOD=GET",
                     "QUERY_STRING=" + query},
                    "", 30);
}

// Runs in a child of the test: the report, "ok", or "skip: ..." when no
// file system could be mounted.
std::string FullDiskReport(const std::string& mount_point) {
  std::string why = OwnMountNamespace();
  if (why.empty() && mount("vell-full", mount_point.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
    why = std::string("mount tmpfs: ") + std::strerror(errno);
  if (!why.empty()) return "skip: cannot mount a small file system here (" + why + ")";
  const std::string root = mount_point + "/site";
  std::string error = CopyFixture(VELL_SITES_DIR "/faults", root, root);
  if (!error.empty()) return error;
  const std::string table = root + "/web/stock.vdb";
  const std::string before = ReadFile(table).value_or("<missing>");
  const std::string query = "long=" + std::string(6000, 'x');

  FillUp(mount_point);
  RunResult full = Serve(root, query);
  std::string report;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) report += what + "\n";
  };
  expect(full.error.empty() && full.exit_status == 0 && !HasSanitizerReport(full.err),
         "the program did not end cleanly: " + full.error + " " + full.err);
  expect(CheckCgiReply(full.out, "GET").empty(), "a malformed reply on a full disk:\n" + full.out);
  expect(full.out.find("Site error page") != std::string::npos, "no error page on a full disk:\n" + full.out);
  expect(ReadFile(table).value_or("<missing>") == before, "the table lost its old text on a full disk");
  expect(full.err.find("a row of the error log") != std::string::npos,
         "the error log row that did not fit is not reported: " + full.err);
  std::string log = ReadFile(root + "/global/data/logs/errlog.tab").value_or("");
  expect(log.empty(), "a full disk left a part of an error log row:\n" + log);

  fs::remove(mount_point + "/filler");
  RunResult room = Serve(root, query);
  expect(room.exit_status == 0 && room.out.find("<p>apple</p>") != std::string::npos,
         "with space again the page failed:\n" + room.out + room.err);
  expect(ReadFile(table).value_or("").find(std::string(6000, 'x')) != std::string::npos,
         "with space again the table was not saved");
  return report.empty() ? "ok" : report;
}

// Runs the report in a child (the namespaces and the mount are its own).
std::string InChild(const std::string& mount_point) {
  int p[2];
  if (pipe(p) != 0) return "pipe";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string report = FullDiskReport(mount_point);
    ssize_t ignored = write(p[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(p[1]);
  std::string report;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return report.empty() ? "the child ended without a report (status " + std::to_string(status) + ")" : report;
}

TEST(FullDisk, ASaveThatDoesNotFitKeepsTheOldTableAndIsReported) {
  TempTree dir("vell-full-");
  std::string report = InChild(dir.root);
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  EXPECT_EQ(report, "ok");
}

}  // namespace
