// Values from outside that once broke the engine (the fuzz targets of
// tests/fuzz found them; each input is in the target's corpus too). Every
// case states the sound behaviour.
#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"

namespace {

// A stored value must read back as itself, as one field of its record, with
// the records around it untouched. The writer stored a value led by a sigil
// with a lone '<' (a visitor's "&<3") bare, and a value whose closer comes
// before its opener ("a)(b") bare: the scanner reads a sigil word's '<' as
// the start of a group and looks for the closer of every opener, so every
// later read of that record ended the request with a scanner error.
TEST(HostileValues, StoredFieldsReadBackAsWritten) {
  for (const char* value : {"&<3", "~<b", "@<=", "$<", "?<x", "'<", "a)(b", "x]y[", "p}q{", "&<b>", "(x)", "&a"}) {
    TestRequest req;
    DefinitionTables definitions;
    SetVar("t", ";fields key v w\nk1 a b\nk2 c d\n");
    FormValue("val", value);
    std::string page = RunPageText("{@t.lcl,k1,v = &val}[{@t.lcl,k1,v}|{@t.lcl,k1,w}|{@t.lcl,k2,v}]");
    EXPECT_EQ(page, std::string("[") + value + "|b|c]") << GetVar("t");
  }
}

// The error log keeps its own rule: only what would break a row is encoded.
TEST(HostileValues, TheErrorLogEncodesOnlyWhatBreaksARow) {
  EXPECT_EQ(NeedQuoteChar(")(", 'l'), 0);
  EXPECT_EQ(NeedQuoteChar(")(", 't'), 'H');
  EXPECT_EQ(NeedQuoteChar("&<3", 'l'), 0);
  EXPECT_EQ(NeedQuoteChar("&<3", 't'), '"');
}

}  // namespace
