// The table text of query results against the test run's MariaDB server,
// for column names and values that would break a naive writer (found with
// the fuzz target sql_result; the input is in its corpus too).
#include <gtest/gtest.h>

#include <string>

#include "runtime/file_objects.h"
#include "runtime/table_text.h"
#include "sql/bridge.h"
#include "sql_test_support.h"

namespace {

// The header names a column with a bracket, a blank or a line end as one
// name: written in brackets as they were, such a name ended its bracket
// early or began a record line of its own.
TEST(SqlResultText, EveryColumnNameIsOneNameOfTheHeader) {
  SqlRequest req;
  QueryStatus status;
  std::optional<std::string> text = SqlQueryParts(
      "", "SELECT 1 AS `a]b`, 2 AS `c d`, 3 AS `x\ny`, 4 AS `[z`, 5 AS `plain`", kNone, "the query", &status);
  ASSERT_TRUE(text) << GetVar("qryerrmsg");
  ASSERT_EQ(status.ret, 300) << *text;
  Span t = *text;
  size_t eol = text->find('\n');
  ASSERT_NE(eol, std::string::npos);
  EXPECT_EQ(CountFields(t.substr(1, eol - 1), 0), 5) << *text;
  EXPECT_NE(text->find("[c d]"), std::string::npos) << *text;  // names that fit keep their brackets
  EXPECT_NE(text->find("[plain]"), std::string::npos) << *text;
  size_t first = FirstRecord(t);
  ASSERT_NE(first, kNoPos);
  EXPECT_EQ(t.substr(first), "1 2 3 4 5\n");
}

}  // namespace
