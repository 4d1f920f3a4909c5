// Cell references: splitting and parsing, reads and writes of tables,
// records and fields, the current table and its cursor, the '?' form.
#include "runtime/cells.h"

#include <gtest/gtest.h>

#include "runtime/context.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "test_support.h"

namespace {

// Tables held in variables (".lcl") need no files.
constexpr const char* kOrders =
    ";fields id name total\n"
    "17 ann 5\n"
    "18 bob 6\n"
    "19 [] \"\"\n";

struct CellRequest : TestRequest {
  CellRequest() { SetVar("orders", kOrders); }
  std::string Orders() { return std::string(GetVar("orders")); }
};

std::string Read(Span ref, int* kind = nullptr) {
  int k = -1;
  Span cell = ReadCell(ref, &k);
  if (kind) *kind = k;
  return IsNone(cell) ? "<none>" : std::string(cell);
}

TEST(CellsTest, SkipToCommaAndSplit) {
  Span ref = "{a,b}[c,d]\"e,f\"(g,h)";
  const char* comma = SkipToComma(ref.data(), SpanEnd(ref));
  EXPECT_EQ(Span(ref.data(), comma - ref.data()), "{a,b}[c,d]\"e,f\"(g");  // (..) does not protect
  struct Case {
    const char* ref;
    const char* table;
    const char* record;
    const char* field;
  } cases[] = {
      {"t,r,f", "t", "r", "f"}, {"r,f", nullptr, "r", "f"}, {"f", nullptr, nullptr, "f"},
      {",r,", nullptr, "r", nullptr}, {"{x,y},#2", nullptr, "{x,y}", "#2"},
  };
  for (const Case& c : cases) {
    std::array<Span, 3> parts = SplitCellRef(c.ref);
    const char* want[3] = {c.table, c.record, c.field};
    for (int i = 0; i < 3; ++i) {
      if (want[i]) EXPECT_EQ(parts[i], want[i]) << c.ref << " " << i;
      else EXPECT_TRUE(IsNone(parts[i])) << c.ref << " " << i;
    }
  }
}

TEST(CellsTest, ListItemsByTheirFirstByte) {
  TestRequest req;
  struct Case {
    const char* text;
    const char* value;  // null: absent
    bool is_number, is_last, computed;
  } cases[] = {
      {"plain text,x", "plain text", false, false, false},
      {"#17", "17", true, true, false},
      {"\"a,b\",x", "a,b", false, false, false},
      {"\\#5", "#5", false, true, false},  // '\' drops, but a value with '#' still counts
      {",x", nullptr, false, false, false},
      {"", nullptr, false, true, false},
  };
  for (const Case& c : cases) {
    CellItem item;
    Span s = c.text;
    ParseListArgument(s.data(), SpanEnd(s), &item);
    if (c.value) {
      ASSERT_TRUE(item.value.has_value()) << c.text;
      // "\#5": the value begins with '#', so it is a number without it.
      if (std::string(c.text) == "\\#5") {
        EXPECT_EQ(*item.value, "5");
        EXPECT_TRUE(item.is_number);
      } else {
        EXPECT_EQ(*item.value, c.value) << c.text;
        EXPECT_EQ(item.is_number, c.is_number) << c.text;
      }
    } else {
      EXPECT_FALSE(item.value.has_value()) << c.text;
    }
    EXPECT_EQ(item.is_last, c.is_last) << c.text;
    EXPECT_EQ(item.computed, c.computed) << c.text;
  }
}

TEST(CellsTest, ReadTableRecordAndField) {
  CellRequest req;
  struct Case {
    const char* ref;
    const char* want;
    int kind;
  } cases[] = {
      {"orders.lcl,17,total", "5", 1},
      {"orders.lcl,17,#2", "ann", 1},
      {"orders.lcl,17,2", "ann", 1},
      {"orders.lcl,#2,total", "6", 1},        // by number
      {"orders.lcl,17", "17 ann 5", 2},         // the whole record
      {"orders.lcl,19,name", "[]", 1},          // "[]" counts as not empty
      {"orders.lcl,19,total", "\"\"", 0},       // two quotes count as empty
      {"orders.lcl,17,nofield", "<none>", 0},   // a name not in the header
      {"orders.lcl,99,total", "<none>", 0},
      {",18,name", "bob", 1},                   // the current table
      {"orders.lcl", ";fields id name total\n17 ann 5\n18 bob 6\n19 [] \"\"", 2},
  };
  for (const Case& c : cases) {
    int kind = -1;
    EXPECT_EQ(Read(c.ref, &kind), c.want) << c.ref;
    EXPECT_EQ(kind, c.kind) << c.ref;
    EXPECT_EQ(req.ctx->found, std::string(c.want) != "<none>") << c.ref;
  }
}

TEST(CellsTest, NoCurrentTableFindsNothing) {
  CellRequest req;
  EXPECT_EQ(Read(",17,total"), "<none>");
  EXPECT_EQ(req.ctx->found, 0);
  EXPECT_FALSE(WriteCell(",17,total", "1"));
  CellParts parts;
  EXPECT_EQ(ParseCellRef(",17", &parts), 1);
  EXPECT_FALSE(parts.table.value.has_value());
  EXPECT_EQ(req.Orders(), kOrders);
}

TEST(CellsTest, WriteFieldsRecordsAndTables) {
  struct Case {
    const char* ref;
    const char* value;
    bool named_record;
    const char* want;
  } cases[] = {
      {"orders.lcl,17,total", "9", true, ";fields id name total\n17 ann 9\n18 bob 6\n19 [] \"\"\n"},
      {"orders.lcl,18,#2", "bo b", true, ";fields id name total\n17 ann 5\n18 \"bo b\" 6\n19 [] \"\"\n"},
      {"orders.lcl,18", "18 carl 7", true, ";fields id name total\n17 ann 5\n18 carl 7\n19 [] \"\"\n"},
      {"orders.lcl,20,total", "1", true, ";fields id name total\n17 ann 5\n18 bob 6\n19 [] \"\"\n20 \"\" 1"},
      {"orders.lcl,17,nofield", "1", true, kOrders},  // nothing written, nothing reported
      {"orders.lcl", "x 1\n", false, "x 1\n"},
  };
  for (const Case& c : cases) {
    CellRequest req;
    EXPECT_EQ(WriteCell(c.ref, c.value), c.named_record) << c.ref;
    EXPECT_EQ(req.Orders(), c.want) << c.ref;
  }
}

TEST(CellsTest, FieldWriteWithoutARecordNeverReplacesTheTable) {
  CellRequest req;
  ASSERT_EQ(Read("orders.lcl,17,total"), "5");  // current table, its cursor has no record
  EXPECT_FALSE(WriteCell(",,total", "oops"));
  EXPECT_EQ(req.Orders(), kOrders);
}

TEST(CellsTest, SelectTableMovesTheCursor) {
  CellRequest req;
  FileObject* t = SelectTable("%orders.lcl,18,name");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(req.ctx->cursor.current_table, t);
  EXPECT_EQ(t->cursor_record.value_or(""), "18");
  EXPECT_EQ(t->field_number, 2);
  EXPECT_EQ(Read(",,"), "bob");     // three parts, none given: the cursor's record and field
  EXPECT_EQ(Read(",,total"), "6");  // the cursor's record
  // The request keeps owned copies of the cursor it replaced.
  SelectTable("orders.lcl,17");
  EXPECT_EQ(req.ctx->cursor.cursor_record.value_or(""), "18");
  EXPECT_EQ(req.ctx->cursor.cursor_field.value_or(""), "name");
  EXPECT_EQ(t->cursor_record.value_or(""), "17");
  EXPECT_EQ(t->cursor_field.value_or(""), "1");  // a record-only reference
  EXPECT_EQ(t->field_number, 1);
  SelectTable("orders.lcl");
  EXPECT_EQ(t->cursor_record.value_or(""), "1");
  EXPECT_EQ(t->record_is_number, 1);
  SelectTable("orders.lcl,18,nofield");
  EXPECT_EQ(t->field_number, -1);
}

TEST(CellsTest, FieldIndex) {
  CellRequest req;
  FileObject* t = SelectTable("orders.lcl");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(FieldIndex(t, "total"), 3);
  EXPECT_EQ(FieldIndex(t, "[name]"), 2);
  EXPECT_EQ(FieldIndex(t, "#7"), 7);
  EXPECT_EQ(FieldIndex(t, "NAME"), 0);
  req.ctx->ignore_case = 1;
  EXPECT_EQ(FieldIndex(t, "NAME"), 2);
  req.ctx->ignore_case = 0;
  SetVar("plain", "a 1\n");
  EXPECT_EQ(FieldIndex(SelectTable("plain.lcl"), "a"), 0);
}

TEST(CellsTest, RecordAndFieldParts) {
  CellRequest req;
  SelectTable("orders.lcl");
  EXPECT_EQ(CellRefRecord("%orders.lcl,18,name").value_or("<none>"), "18");
  EXPECT_EQ(CellRefField("%orders.lcl,18,name").value_or("<none>"), "name");
  // An absent or numeric record takes the value of the variable named by
  // the header's first name.
  SetVar("id", "17");
  EXPECT_EQ(CellRefRecord("orders.lcl,#2").value_or("<none>"), "17");
  EXPECT_EQ(CellRefRecord("orders.lcl").value_or("<none>"), "17");
}

TEST(CellsTest, CursorFormWithDefaults) {
  CellRequest req;
  SetVar("cb", "orders.lcl");
  EXPECT_EQ(CellCursor("17,total"), "5");
  EXPECT_EQ(GetVar("x-cb"), "orders.lcl");
  EXPECT_EQ(GetVar("x-cr"), "17");
  EXPECT_EQ(GetVar("x-cf"), "total");
  SetVar("cr", "18");
  SetVar("cf", "name");
  EXPECT_EQ(CellCursor(""), "bob");
  // A table part that names a variable takes its value as it is.
  SetVar("tbl", "orders.lcl");
  EXPECT_EQ(CellCursor("tbl,17,#2"), "ann");
  // Defaults of the table come before the variables.
  SetTableDefaults("17", "total");
  EXPECT_EQ(CellCursor(""), "5");
}

TEST(CellsTest, CursorFormIgnoresTablesFromFormInput) {
  CellRequest req;
  req.ctx->input_mode = 1;
  SetVarFromInput("cb", "orders.lcl");
  SetVarFromInput("tbl", "orders.lcl");
  req.ctx->input_mode = 0;
  EXPECT_EQ(CellCursor("17,total"), "");
  EXPECT_EQ(CellCursor("tbl,17,total"), "");
  EXPECT_EQ(req.Orders(), kOrders);
}

TEST(CellsTest, LookupTakesItsPartsAsData) {
  CellRequest req;
  EXPECT_EQ(LookupTableValue("orders.lcl", "17", "#3").value_or("<none>"), "5");
  EXPECT_EQ(LookupTableValue("orders.lcl", "18", "name").value_or("<none>"), "bob");
  // A key holding a comma is a key, not more of a reference.
  SetVar("odd", "a,b 1\n");
  EXPECT_EQ(LookupTableValue("odd.lcl", "a,b", "#2").value_or("<none>"), "1");
  EXPECT_FALSE(LookupTableValue("orders.lcl", "17,total", "#3").has_value());
  EXPECT_EQ(req.ctx->cursor.current_table, nullptr);  // the current table is kept
}

}  // namespace
