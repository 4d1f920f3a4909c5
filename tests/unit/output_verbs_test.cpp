// The output and HTML verbs as pages use them: fixed characters, the page
// and its output marks, escaping for HTML, attributes and table cells,
// markup runs, the header values and output straight to the client.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/verbs/families.h"
#include "runtime/files.h"
#include "runtime/output.h"
#include "runtime/variables.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"

namespace {

struct PageCase {
  const char* page;
  const char* result;
};

void ExpectPages(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) EXPECT_EQ(PageResult(c.page), c.result) << c.page;
}

TEST(OutputCharacters, EachWritesItsBytes) {
  ExpectPages({
      {"a{lf}b", "a\nb"},
      {"a{cr}b", "a\nb"},  // a line feed, not a carriage return
      {"a{rt}b", "a\rb"},
      {"a{nl}b", "a\nb"},
      {"a{crlf}b", "a\r\nb"},
      {"a{tab}b", "a\tb"},
      {"{lf \"x\"}", "\nx"},  // whole words: what follows is the next operand
  });
}

// --- The page and its marks ---

TEST(OutputMarks, CloseMovesTheTextAfterAVariableMarkIntoTheVariable) {
  TestRequest req;
  DefinitionTables definitions;
  RunPageText("before ");
  PushOutputMark(nullptr, "captured");
  EXPECT_EQ(RunPageText("inside{close}after"), "after");
  EXPECT_EQ(PageSoFar(), "before after");
  EXPECT_EQ(GetVar("captured"), "inside");
}

TEST(OutputMarks, CloseWritesTheTextAfterAFileMarkAndClosesTheStream) {
  TestRequest req;
  DefinitionTables definitions;
  TempDir dir;
  const std::string path = dir / "out.txt";
  WriteFile(path, "");
  FILE* f = FileOpen(path.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  PushOutputMark(f, kNone);
  EXPECT_EQ(RunPageText("to file{close}"), "");
  EXPECT_EQ(req.ctx->out.mark_top, 0);
  EXPECT_EQ(ReadFile(path), "to file");
  EXPECT_TRUE(LockIsFree(path));  // closing released the file's lock
}

TEST(OutputMarks, CloseWithoutAMarkDoesNothing) { EXPECT_EQ(PageResult("a{close}b"), "ab"); }

TEST(OutputMarks, ClearDropsThePageTheMarksAndTheInsertTexts) {
  TestRequest req;
  DefinitionTables definitions;
  PushOutputMark(nullptr, "v");
  RunPageText("{&head_top = \"h\"}{&body_top = \"t\"}{&body_end = \"e\"}gone{clear}kept");
  EXPECT_EQ(PageSoFar(), "kept");
  EXPECT_EQ(req.ctx->out.mark_top, 0);
  for (const char* name : {"head_top", "body_top", "body_end"}) EXPECT_FALSE(IsVarSet(name)) << name;
  EXPECT_FALSE(IsVarSet("v"));  // the mark's variable is left alone
}

TEST(OutputMarks, PagebuffWritesACopyOfThePageSoFar) {
  ExpectPages({{"ab{pagebuff}c", "ababc"}, {"{pagebuff}x", "x"}});
  // A page that makes the buffer grow (and move) while its copy is written.
  TestRequest req;
  DefinitionTables definitions;
  const std::string big(kPageBufferSize - 10, 'x');
  RunPageText(big + "{pagebuff}");
  EXPECT_EQ(PageSoFar(), big + big);
}

// --- Literal text ---

TEST(OutputXmp, AnyStatementRunningXmpCopiesTextUntilTheCloseMark) {
  ExpectPages({
      {"{&y = 2}{ xmp}{&y}<b>{/xmp}{&y}", "{&y}<b>2"},
      {"{\"a\" xmp}{&y}{/xmp}", "a{&y}"},
  });
}

TEST(OutputXmp, TheLiteralDepthSaturates) {
  TestRequest req;
  DefinitionTables definitions;
  // (A statement under a literal depth is copied, not run: call the verb.)
  req.ctx->out.literal_depth = INT16_MAX - 1;
  VerbXmp(VerbCall{});
  EXPECT_EQ(req.ctx->out.literal_depth, INT16_MAX);
  VerbXmp(VerbCall{});
  EXPECT_EQ(req.ctx->out.literal_depth, INT16_MAX);
  // The markup runner's own count of "{xmp}" saturates as well.
  req.ctx->out.literal_depth = 0;
  std::string page;
  for (int i = 0; i < INT16_MAX + 3; ++i) page += "{xmp}";
  RunPage(KeepText(page));
  EXPECT_EQ(req.ctx->out.literal_depth, INT16_MAX);
}

}  // namespace
