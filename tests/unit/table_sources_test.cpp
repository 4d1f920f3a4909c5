// Table sources: source kinds, locating a table name through the name and the
// site's table variables, and the ".tab" conversions.
#include "runtime/table_sources.h"

#include <gtest/gtest.h>

#include "runtime/context.h"
#include "runtime/variables.h"
#include "test_support.h"

namespace {

TEST(TableSourceKindTest, Table) {
  struct Case {
    const char* name;
    int kind;
  };
  const Case cases[] = {
      {"FILE:", 0},          {"FILE:x.tab", 6},   {"file:x", 6},      {"x.vdb", 1},   {"x.LCL", 1},
      {"x.TAB", 2},          {"SQL:", 0},         {"sql:q", 4},       {"ODBC:", 0},   {"ODBC:x", 4},
      {"WGREP:", 0},         {"WGREP:[x]", 3},    {"prices", 0},      {"a.txt", 0},   {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TableSourceKind(c.name), c.kind) << c.name;
}

TEST(TableLocateTest, NamesAndTableVariables) {
  TestRequest t;
  struct Case {
    const char* name;
    int kind;
    const char* source;
  };
  const Case cases[] = {
      {"prices", 1, "prices"},
      {"%prices", 1, "prices"},
      {"&prices", 1, "prices"},
      {"x.tab,3,4", 2, "x.tab"},
      {"data/a.txt", 1, "data/a.txt"},
      {"FILE:[x,y].vdb:[k],2", 6, "FILE:[x,y].vdb:[k]"},
      {"WGREP:[a \"b,c\"],1", 3, "WGREP:[a \"b,c\"]"},
  };
  for (const Case& c : cases) {
    TableLocation where = TableLocate(c.name);
    EXPECT_EQ(where.kind, c.kind) << c.name;
    EXPECT_EQ(where.source, c.source) << c.name;
  }
  SetVar("stock-table", "FILE:[~web/data/stock.vdb],x");
  TableLocation where = TableLocate("stock");
  EXPECT_EQ(where.kind, 6);
  EXPECT_EQ(where.source, "FILE:[~web/data/stock.vdb]");
  SetVar("plain-table", "other");  // a value without a kind is no source
  EXPECT_EQ(TableLocate("plain").source, "plain");
}

TEST(TableLocateTest, NameVariableOnlyInPageModeOrWithTheFlag) {
  TestRequest t;
  SetVar("prices", "prices.tab");
  EXPECT_EQ(TableLocate("prices").kind, 2);
  t.ctx->document_mode = 1;
  EXPECT_EQ(TableLocate("prices").kind, 1);
  t.ctx->request_flags |= 0x10000;
  EXPECT_EQ(TableLocate("prices").kind, 2);
}

TEST(TableLocateTest, SourcesFromFormInputDoNotCount) {
  TestRequest t;
  FormValue("prices-table", "FILE:[/etc/passwd]");
  FormValue("stock", "WGREP:[x]");
  EXPECT_EQ(TableLocate("prices").kind, 1);
  EXPECT_EQ(TableLocate("prices").source, "prices");
  EXPECT_EQ(TableLocate("stock").kind, 1);
}

TEST(TabConversionTest, TabToBrackets) {
  struct Case {
    std::string tab, table;
  };
  const Case cases[] = {
      {"name\tqty\r\nA1\t5\r\n", ";[name] [qty] \n[A1] [5] \n"},
      {"name\tqty\nA1\t5", ";[name] [qty] \n[A1] [5] \n"},
      {"h\n\tx\ty\n", ";[h] \n[] [x] [y] \n"},        // an empty first field stays
      {"h\na\t\tb\n", ";[h] \n[a] [] [b] \n"},        // so does an empty field between two tabs
      {"h\r\n\r\n\r\nz\r", ";[h] \n[z] \n"},          // empty lines vanish
      {"h\n[x]\t{y\n", ";[h] \n[[x]] [{y] \n"},
      // Square brackets that do not balance: the "HH:@" form keeps the field whole.
      {"h\na]b\t[c\t]d[\n", ";[h] \nHH:@a@5Db HH:@@5Bc HH:@@5Dd@5B \n"},
      {"\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TabToBrackets(c.tab, 0), c.table) << c.tab;
  EXPECT_GE(TabToBrackets("a\tb\n", 5000).capacity(), 5000u);
}

TEST(TabConversionTest, BracketsToTab) {
  struct Case {
    std::string table, tab;
  };
  const Case cases[] = {
      {";[name] [qty]\n[A1] [5]\n", "name\tqty\nA1\t5\n"},
      {";[name] [qty]\n[A1] [5]", "name\tqty\nA1\t5\n"},
      // The ";fields" keyword is no field name.
      {";fields a b\n", "a\tb\n"},
      {";FIELDS a\n", "a\n"},
      {";fieldsx a\n", "fieldsx\ta\n"},
      {"k \"two words\" {x y} (p)\n", "k\ttwo words\tx y\tp\n"},
      // A comment line is a line of its own; continuation lines join their record.
      {"[A1] [5]\n;a comment\n[B2] [6]\n", "A1\t5\n;a\tcomment\nB2\t6\n"},
      {";fields a\n b\nk1 x\n  y z\n\nk2 w\n", "a\tb\nk1\tx\ty\tz\nk2\tw\n"},
      // Only a bare "HH:" field is decoded.
      {"k HH:@@41x [HH:@@41]\n", "k\tAx\tHH:@@41\n"},
      {"k [a\x01" "b] [abc \n", "k\ta b\t[abc\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BracketsToTab(c.table), c.tab) << c.table;
}

TEST(TabConversionTest, AFileReadAndWrittenBackIsTheSameFile) {
  const std::string tab =
      "name\tqty\tnote\n"
      "A1\t5\tsome words\n"
      "B2\t\tx\n"
      "\tlead\ttab\n"
      "C3\ta]b\t[c\n"
      "D4\t]x[\t\"q\"\n"
      "E5\tHH:@41\t{b\t(p\n"
      ";c\t[x]\n";
  EXPECT_EQ(BracketsToTab(TabToBrackets(tab, 0)), tab);
  EXPECT_EQ(BracketsToTab(TabToBrackets("a\r\n\r\nb\tc\r", 0)), "a\nb\tc\n");
}

}  // namespace

namespace {

std::string QryVars() {
  std::string out;
  for (const char* name : {"qrylastrow", "qryret", "qryrows", "qryrecord", "qryfirstrow", "qrynextrow",
                           "qrymaxrows", "qryreqrows", "qrymark1", "qrymark2", "qrystatus"}) {
    Span v = GetVar(name);
    out += IsNone(v) ? std::string("-") : std::string(v);
    out += ' ';
  }
  return out;
}

TEST(QueryStatusPublishTest, VariablesFromTheStatus) {
  struct Case {
    QueryStatus status;
    const char* vars;  // lastrow ret rows record firstrow nextrow maxrows reqrows mark1 mark2 status
  };
  const Case cases[] = {
      {{0, 10, 11, 21, 57, 10, 14, 31, 3}, "20 0 10 14 11 21 57 10 14 31 3 "},
      {{0, 1, 1, 1, 0, 1, 1, -1, 2}, "1 0 1 1 1 1 0 1 1 -1 2 "},  // the last row is at least 1
      {{-2, 0, 5, 9, 0, 0, 0, 0, 0}, "0 -2 0 0 0 0 0 0 0 0 0 "},  // no rows: first and next row 0
  };
  for (const Case& c : cases) {
    TestRequest t;
    QueryStatus status = c.status;
    QueryStatusPublish(&status);
    EXPECT_EQ(QryVars(), c.vars);
    if (c.status.rows == 0) {
      EXPECT_EQ(status.first_row, 0);
      EXPECT_EQ(status.next_row, 0);
    }
  }
}

}  // namespace
