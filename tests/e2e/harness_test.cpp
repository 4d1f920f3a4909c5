// Tests of the end-to-end harness itself: the case-file format, the output
// patterns, and the process runner (environment, stdin, status, time-out).
#include <gtest/gtest.h>

#include "case_file.h"
#include "cgi_run.h"

// The rows pin both directions: one extra byte after the match fails, so a pattern has to cover
// the whole output, and {{DATE}} wants a two-digit day. Double braces around unknown text match
// literally.
TEST(E2eHarness, PatternsMatchOnlyWhatTheySay) {
  struct Row {
    const char* pattern;
    const char* actual;
    bool match;
  };
  const Row rows[] = {
      {"Status: 200 OK\r\n\r\n", "Status: 200 OK\r\n\r\n", true},
      {"Status: 200 OK\r\n\r\n", "Status: 200 OK\r\n\r\nx", false},
      {"a{{*}}c", "abbbc", true},
      {"a{{*}}c", "ab\r\nc", false},  // {{*}} stays within one line
      {"a{{...}}c", "ab\r\nbc", true},
      {"Date: {{DATE}}\r\n", "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n", true},
      {"Date: {{DATE}}\r\n", "Date: Sun, 6 Nov 1994 08:49:37 GMT\r\n", false},
      {"{{ not a placeholder }}", "{{ not a placeholder }}", true},
      {"", "", true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(MatchesPattern(row.pattern, row.actual), row.match) << row.pattern << " / " << row.actual;
}

TEST(E2eHarness, CaseFilesGiveDefaultsBlocksAndEscapes) {
  // The doubled backslashes reach the parser as written escapes, such as the four characters \x21,
  // while each \n here is a real line break. Decoding is therefore the parser's work, not the C++
  // literal's.
  const char* text =
      "# defaults\n"
      "site: request\n"
      "env: SERVER_NAME=test.local\n"
      "env: REQUEST_METHOD=GET\n"
      "\n"
      "case: A gif\n"
      "env: REQUEST_METHOD=HEAD\n"
      "env: SERVER_NAME\n"
      "pending: the set-up\n"
      "file: web/x.txt\n"
      "<<<\n"
      "one\n"
      "two\\x21\n"
      ">>>\n"
      "stdout:\n"
      "<<<\n"
      "Status: 200 OK\\r\n"
      "\\r\n"
      ">>>\n"
      "case: second\n"
      "program: vellcgi\n"
      "status: 3\n"
      "expect-no-file: global/data/cart\n";
  CaseFile f = ParseCaseFile("static", text);
  // These two checks stop the test on failure, because the code below indexes both cases.
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.cases.size(), 2u);
  const E2eCase& a = f.cases[0];
  EXPECT_EQ(a.name, "A gif");
  EXPECT_EQ(a.site, "request");
  EXPECT_EQ(a.pending, "the set-up");
  // HEAD replaces the default GET, and "env: SERVER_NAME" without "=" removes that default. PATH
  // is in no case text; Environment() adds it.
  EXPECT_EQ(a.Environment(), (std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin",
                                                       "REQUEST_METHOD=HEAD"}));
  ASSERT_EQ(a.files.size(), 1u);
  EXPECT_EQ(a.files[0].path, "web/x.txt");
  // The line break before >>> is not part of the block, so the content ends in "two!" without a
  // newline.
  EXPECT_EQ(a.files[0].content, "one\ntwo!");
  // For the same reason the blank header line keeps its \r but has no \n after it.
  EXPECT_EQ(*a.stdout_pattern, "Status: 200 OK\r\n\r");
  const E2eCase& b = f.cases[1];
  EXPECT_EQ(b.programs, std::vector<std::string>{"vellcgi"});
  EXPECT_EQ(b.status, 3);
  EXPECT_TRUE(b.pending.empty());
  // PATH, SERVER_NAME and REQUEST_METHOD: the removal and the override in the first case must not
  // carry over into the second.
  EXPECT_EQ(b.Environment().size(), 3u);  // the defaults only
  ASSERT_EQ(b.expected_files.size(), 1u);
  EXPECT_TRUE(b.expected_files[0].absent);
}

TEST(E2eHarness, MistakesInCaseFilesAreReportedWithTheirLine) {
  struct Row {
    const char* text;
    const char* error;
  };
  // The reported line depends on the mistake: an unclosed block gives the line of its <<<, a
  // repeated name gives the second case, and a case without checks gives its own "case:" line.
  const Row rows[] = {
      {"case: a\nstdout: x\ncolour: red\n", "line 3: unknown key 'colour'"},
      {"case: a\nstdout: \\q\n", "line 2: unknown escape \\q (write \\\\ for one backslash)"},
      {"case: a\nstdout:\n<<<\nx\n", "line 3: block opened with <<< is not closed by >>>"},
      {"case: a\nstdout: x\ncase: a\nstdout: y\n", "line 3: two cases are named 'a'"},
      {"case: a\nenv: SERVER_NAME=x\n", "line 1: case 'a' checks nothing (no stdout or expect-file)"},
      {"case: a\nstdout: x\nprogram: perl\n", "line 3: program is vellcgi, vellcgi-nosql or both"},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseCaseFile("x", row.text).error, row.error) << row.text;
}

TEST(E2eHarness, RunnerGivesTheProgramOnlyItsEnvironmentAndInput) {
  TempTree tree("vell-harness-");
  ASSERT_FALSE(tree.root.empty());
  // Without arguments sh reads its script from stdin: feed it one.
  RunResult r = RunProgram("/bin/sh", "sh", tree.root, {"A=1", "PATH=/usr/bin:/bin"},
                 "echo \"$A${B-unset}\"; pwd; cat >/dev/null; exit 3\n", 10);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "1unset\n" + tree.root + "\n");
  EXPECT_FALSE(r.timed_out);
}

TEST(E2eHarness, RunnerStopsAProgramThatRunsOverItsTime) {
  TempTree tree("vell-harness-");
  // The background sleep inherits the output pipe, so killing only the shell would leave a process
  // holding that pipe open.
  RunResult r = RunProgram("/bin/sh", "sh", tree.root, {"PATH=/usr/bin:/bin"},
                           "sleep 30 & sleep 30\n", 1);
  EXPECT_TRUE(r.timed_out);
  // The SIGKILL stays visible beside timed_out, so callers such as RunCase must test timed_out
  // before they treat a signal as a crash.
  EXPECT_EQ(r.signal, 9);
}

TEST(E2eHarness, FixtureCopiesReplaceTheRootMarker) {
  TempTree src("vell-harness-");
  TempTree dst("vell-harness-");
  ASSERT_EQ(WriteFile(src.root + "/cgi-bin/vell.cgi.map", "webroot @ROOT@/web\n"), "");
  // The explicit length of 5 keeps the bytes after the NUL; the copy must preserve them and the
  // lone @.
  ASSERT_EQ(WriteFile(src.root + "/web/dot.gif", std::string("GIF\0@", 5)), "");
  // The replacement text is separate from the target directory, so "/R" has to appear in the copy
  // instead of dst.root.
  ASSERT_EQ(CopyFixture(src.root, dst.root, "/R"), "");
  EXPECT_EQ(*ReadFile(dst.root + "/cgi-bin/vell.cgi.map"), "webroot /R/web\n");
  EXPECT_EQ(*ReadFile(dst.root + "/web/dot.gif"), std::string("GIF\0@", 5));
}
