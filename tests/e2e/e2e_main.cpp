// The end-to-end test program: every case of every tests/e2e/*.cases file
// becomes one GoogleTest test per program it names. A case runs the built
// program as a CGI process on a fresh copy of its fixture site and checks the
// exact standard output, the exit status and the files afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "case_file.h"
#include "cgi_run.h"

namespace fs = std::filesystem;

namespace {

std::string ProgramPath(const std::string& name) {
  if (name == "vellcgi") return VELL_PROGRAM_SQL;
  return VELL_PROGRAM_NOSQL;
}

// The socket of the test run's MariaDB server, from the state file its
// fixture writes (empty when no server runs).
std::string SqlSocket() {
  static const std::string socket = [] {
    std::optional<std::string> dir = ReadFile(VELL_SQL_STATE_FILE);
    if (!dir) return std::string();
    while (!dir->empty() && (dir->back() == '\n' || dir->back() == '\r')) dir->pop_back();
    return *dir + "/sock";
  }();
  return socket;
}

// "@ROOT@" and "@MYSQL_SOCKET@" replaced.
std::string Substitute(const std::string& text, const std::string& root) {
  std::string out = SubstituteRoot(text, root);
  const std::string mark = "@MYSQL_SOCKET@";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at))
    out.replace(at, mark.size(), SqlSocket());
  return out;
}

// Case files whose names begin with "sql" need the MariaDB server: they run
// in their own test program, which the server's fixture starts.
bool IsSqlArea(const std::string& area) { return area.rfind("sql", 0) == 0; }

std::string Slug(const std::string& text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "case" : out;
}

// Runs one case; returns the failures (empty when it passed). A crash or a
// sanitizer report goes to `hard` as well: it fails a pending case too.
std::vector<std::string> RunCase(const E2eCase& c, const std::string& program, TempTree& tree,
                                 std::vector<std::string>& hard) {
  std::vector<std::string> failures;
  const std::string& root = tree.root;
  if (root.empty()) return {"cannot make a temporary directory"};
  if (!c.site.empty()) {
    std::string err = CopyFixture(std::string(VELL_SITES_DIR) + "/" + c.site, root, root);
    if (!err.empty()) return {err};
  }
  for (const CaseFileSpec& f : c.files) {
    std::string err = WriteFile(root + "/" + f.path, Substitute(f.content, root));
    if (!err.empty()) return {err};
  }
  for (const std::string& path : c.removes) {
    std::error_code ec;
    fs::remove_all(root + "/" + path, ec);
  }
  std::error_code ec;
  fs::create_directories(root + "/" + c.cwd, ec);

  std::vector<std::string> env;
  for (const std::string& e : c.Environment()) env.push_back(Substitute(e, root));
  auto read_tree_file = [&](const std::string& rel) { return ReadFile(root + "/" + rel); };
  std::optional<std::string> expected_out;
  if (c.stdout_pattern)
    expected_out = ExpandFilePlaceholders(Substitute(*c.stdout_pattern, root), read_tree_file);

  RunResult r = RunProgram(program, Substitute(c.argv0, root), root + "/" + c.cwd, env,
                           Substitute(c.stdin_text, root), c.timeout_seconds);
  if (!r.error.empty()) return {r.error};
  if (r.timed_out) failures.push_back("timed out after " + std::to_string(c.timeout_seconds) + " s");
  if (r.signal && !r.timed_out) hard.push_back("ended by signal " + std::to_string(r.signal));
  if (HasSanitizerReport(r.err)) hard.push_back("sanitizer report on stderr:\n" + r.err.substr(0, 8000));
  failures.insert(failures.end(), hard.begin(), hard.end());
  if (!r.signal && !r.timed_out && r.exit_status != c.status)
    failures.push_back("exit status " + std::to_string(r.exit_status) + ", expected " +
                       std::to_string(c.status));
  if (expected_out && !MatchesPattern(*expected_out, r.out))
    failures.push_back("stdout differs\n--- expected\n" + ShowBytes(*expected_out) + "\n--- actual\n" +
                       ShowBytes(r.out) + "\n---");
  for (const ExpectedFile& f : c.expected_files) {
    std::optional<std::string> bytes = ReadFile(root + "/" + f.path);
    if (f.absent) {
      if (fs::exists(root + "/" + f.path)) failures.push_back(f.path + " exists, expected none");
      continue;
    }
    if (!bytes) {
      failures.push_back(f.path + " is missing afterwards");
      continue;
    }
    std::string pattern = ExpandFilePlaceholders(Substitute(f.pattern, root), read_tree_file);
    if (!MatchesPattern(pattern, *bytes))
      failures.push_back(f.path + " differs\n--- expected\n" + ShowBytes(pattern) + "\n--- actual\n" +
                         ShowBytes(*bytes) + "\n---");
  }
  if (!failures.empty() && !r.err.empty()) failures.push_back("stderr:\n" + ShowBytes(r.err));
  return failures;
}

class CaseTest : public testing::Test {
 public:
  CaseTest(E2eCase c, std::string program) : case_(std::move(c)), program_(std::move(program)) {}
  void TestBody() override {
    TempTree tree("vell-e2e-");
    std::vector<std::string> hard;
    std::vector<std::string> failures = RunCase(case_, ProgramPath(program_), tree, hard);
    std::string where = case_.area + ".cases:" + std::to_string(case_.line) + " '" + case_.name + "'";
    if (!case_.pending.empty() && hard.empty()) {
      // A pending case runs too: while it fails it is skipped with its
      // reason; once it passes, its "pending:" line has to go.
      if (failures.empty())
        FAIL() << where << " passes now: remove its 'pending: " << case_.pending << "' line";
      std::string now;
      for (const std::string& f : failures) now += "\n" + f;
      GTEST_SKIP() << "pending, waits for " << case_.pending << " (" << where << "); now:" << now;
    }
    if (!failures.empty() && std::getenv("VELL_E2E_KEEP")) {
      tree.keep = true;
      failures.push_back("site tree kept in " + tree.root);
    }
    for (const std::string& f : failures) ADD_FAILURE() << where << ": " << f;
  }

 private:
  E2eCase case_;
  std::string program_;
};

class BrokenFileTest : public testing::Test {
 public:
  explicit BrokenFileTest(std::string message) : message_(std::move(message)) {}
  void TestBody() override { FAIL() << message_; }

 private:
  std::string message_;
};

void RegisterCases() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(VELL_E2E_DIR, ec))
    if (entry.path().extension() == ".cases") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    std::string area = path.stem().string();
    if (IsSqlArea(area) != (VELL_E2E_SQL_AREAS != 0)) continue;
    std::string suite = "E2e_" + Slug(area);
    std::optional<std::string> text = ReadFile(path.string());
    CaseFile file = ParseCaseFile(area, text ? *text : "");
    if (!text || !file.error.empty()) {
      std::string message = path.string() + ": " + (text ? file.error : "cannot be read");
      testing::RegisterTest(suite.c_str(), "case_file_is_valid", nullptr, nullptr, __FILE__, __LINE__,
                            [message]() -> testing::Test* { return new BrokenFileTest(message); });
      continue;
    }
    std::map<std::string, int> used;
    for (const E2eCase& c : file.cases) {
      std::string slug = Slug(c.name);
      if (used[slug]++) slug += "_" + std::to_string(used[slug]);
      for (const std::string& program : c.programs) {
        std::string name = slug + "/" + (program == "vellcgi" ? "sql" : "nosql");
        testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, path.c_str(), c.line,
                              [c, program]() -> testing::Test* { return new CaseTest(c, program); });
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  RegisterCases();
  return RUN_ALL_TESTS();
}
