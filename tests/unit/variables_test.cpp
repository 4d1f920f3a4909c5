// The variable store: set/get/append/unset, the three states, kinds, input
// marks, handlers and the trusted read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/codecs.h"
#include "runtime/definitions.h"
#include "runtime/file_objects.h"
#include "runtime/variables.h"
#include "test_support.h"

namespace {

std::string Val(Span s) { return IsNone(s) ? "<none>" : std::string(s); }

// An absent record gives 0xFF, so it cannot be taken for an existing record without marks, which
// gives 0. TestVarFlags reports the same absence as 2.
uint8_t Flags(Span name) {
  Variable* r = FindVar(name);
  return r ? r->input_flags : 0xFF;
}

// Stores as form input does (input mode on for the store).
void InputStore(Span name, Span value) {
  // The mode is on for this one store only, because a later SetVar in the same test would
  // otherwise be marked as form input too. SetVarResetModes also ends transfer and input_preserve,
  // so a test that needs either must set it after calling this.
  g_ctx->input_mode = 1;
  SetVarResetModes(name, value);
  g_ctx->input_mode = 0;
}

}  // namespace

TEST(VariableStore, SetAndGet) {
  struct Case {
    const char* label;
    Span value;
    std::string got;
    int condition;
  };
  const std::vector<Case> cases = {
      {"text", "abc", "abc", 1},
      {"binary text keeps NUL bytes", Span("a\0b", 3), std::string("a\0b", 3), 1},
      {"empty leaves no value", "", "<none>", 0},
      {"none leaves no value", kNone, "<none>", 0},
  };
  for (const Case& c : cases) {
    TestRequest req;
    ASSERT_NE(SetVar("v", c.value), nullptr) << c.label;
    // 7 is neither of the expected results, so the check below proves that GetVar itself wrote the
    // condition.
    req.ctx->condition = 7;
    EXPECT_EQ(Val(GetVar("v")), c.got) << c.label;
    EXPECT_EQ(req.ctx->condition, c.condition) << c.label;
    // Storing an empty or none value still sets the variable; only the read gives none.
    EXPECT_TRUE(IsVarSet("v")) << c.label;
  }
}

TEST(VariableStore, NamesAreCaseSensitiveAndReplaceInPlace) {
  TestRequest req;
  Variable* a = SetVar("Name", "1");
  SetVar("name", "2");
  EXPECT_EQ(SetVar("Name", "3"), a);  // one record per name
  EXPECT_EQ(Val(GetVar("Name")), "3");
  EXPECT_EQ(Val(GetVar("name")), "2");
  // A value that aliases the record's own value is copied before the old one goes.
  SetVar("Name", GetVar("Name").substr(0, 1));
  EXPECT_EQ(Val(GetVar("Name")), "3");
}

TEST(VariableStore, ThreeStates) {
  TestRequest req;
  SetVar("empty", "");
  SetVar("gone", "x");
  UnsetVar("gone");
  struct Case {
    const char* name;
    bool is_set;
    int flags_result;  // TestVarFlags with any mask
  };
  // GetVar gives none for all three states, so callers must tell them apart by other means:
  // IsVarSet singles out "empty", and TestVarFlags gives 2 only when there is no record at all.
  const std::vector<Case> cases = {
      {"absent", false, 2},
      {"gone", false, 0},   // unset: a placeholder record
      {"empty", true, 0},   // set to the empty text
  };
  for (const Case& c : cases) {
    // Starts at 1 so that the 0 checked below must come from the failed read.
    req.ctx->condition = 1;
    EXPECT_TRUE(IsNone(GetVar(c.name))) << c.name;
    EXPECT_EQ(req.ctx->condition, 0) << c.name;
    EXPECT_EQ(IsVarSet(c.name), c.is_set) << c.name;
    EXPECT_EQ(TestVarFlags(c.name, 0xFF), c.flags_result) << c.name;
  }
}

TEST(VariableStore, BadNames) {
  TestRequest req;
  EXPECT_EQ(SetVar("", "x"), nullptr);
  EXPECT_EQ(SetVar(kNone, "x"), nullptr);
  // The length is given because a plain literal would end at the NUL and test the empty name
  // again.
  EXPECT_EQ(SetVar(Span("\0a", 2), "x"), nullptr);
  UnsetVar("");  // nothing to do
  // A name beginning with a blank or control byte is kept and noted.
  ASSERT_NE(SetVar(" a", "1"), nullptr);
  SetVar("\tb", "2");
  EXPECT_EQ(Val(GetVar(" a")), "1");
  // The notes collect in one variable, joined by CR LF: " a" first, then "\tb".
  EXPECT_EQ(Val(GetVar("x-bad-var-names")), " a\r\n\tb");
  // An empty name is never found, so each creation adds a record.
  Variable* e1 = FindOrNewVar("");
  Variable* e2 = FindOrNewVar("");
  EXPECT_NE(e1, e2);
  EXPECT_EQ(FindVar(""), nullptr);
}

TEST(VariableStore, UnsetKeepsKindFlagsAndInputCopy) {
  TestRequest req;
  // SetVarKind returns the kind it replaces: 0 for the record it has just created here, and 32 at
  // the end of the test, after an input store, an unset and a script store have all left the kind
  // alone.
  EXPECT_EQ(SetVarKind("n", 32), 0);
  EXPECT_FALSE(IsVarSet("n"));  // created as a placeholder
  InputStore("n", "4");
  UnsetVar("n");
  EXPECT_EQ(Flags("n"), kFromInput | kWasInput);
  EXPECT_EQ(Val(GetVarInputCopy("n")), "4");
  SetVar("n", "5");
  // Called for its side effect: a read publishes the variable's kind in value_kind, which the next
  // line checks.
  GetVar("n");
  EXPECT_EQ(req.ctx->value_kind, 32);
  EXPECT_EQ(SetVarKind("n", 0), 32);
}

TEST(VariableStore, TransferModeFillsOnlyAbsentOrUnset) {
  TestRequest req;
  SetVar("has", "old");
  SetVar("was", "x");
  UnsetVar("was");
  SetVar("empty", "");
  // While transfer is on, SetVar refuses a variable that is already set and returns nullptr. That
  // result therefore does not always mean a bad name.
  req.ctx->transfer = 1;
  EXPECT_EQ(SetVar("has", "new"), nullptr);
  EXPECT_EQ(SetVar("empty", "new"), nullptr);  // set-empty counts as set
  EXPECT_NE(SetVar("was", "new"), nullptr);
  EXPECT_NE(SetVar("absent", "new"), nullptr);
  EXPECT_EQ(req.ctx->transfer, 1);  // plain SetVar clears no mode
  EXPECT_EQ(Val(GetVar("has")), "old");
  EXPECT_EQ(Val(GetVar("was")), "new");
  EXPECT_EQ(Val(GetVar("absent")), "new");
  // The reset clears the one-shot modes even when it stored nothing.
  req.ctx->input_preserve = 1;
  EXPECT_EQ(SetVarResetModes("has", "new"), nullptr);
  EXPECT_EQ(req.ctx->transfer, 0);
  EXPECT_EQ(req.ctx->input_preserve, 0);
  // With transfer cleared by the reset, the same store that was refused before now replaces "old".
  SetVar("has", "new");
  EXPECT_EQ(Val(GetVar("has")), "new");
}

// The input marks: every guard on form input depends on them.
TEST(VariableStore, InputMarks) {
  enum Op { kInput, kScript, kPreserved, kUnset, kAppend, kIncrement, kSize };
  struct Case {
    const char* label;
    std::vector<Op> ops;
    uint8_t flags;
  };
  // A script store drops kFromInput but leaves kWasInput for good, and append and increment count
  // as script stores. Unset and resize bring in no new text from the script, so they leave both
  // marks as they were.
  const std::vector<Case> cases = {
      {"script store", {kScript}, 0},
      {"form input", {kInput}, kFromInput | kWasInput},
      {"input then script store", {kInput, kScript}, kWasInput},
      {"input then store with input_preserve", {kInput, kPreserved}, kFromInput | kWasInput},
      {"input then unset", {kInput, kUnset}, kFromInput | kWasInput},
      {"input then append", {kInput, kAppend}, kWasInput},
      {"input then increment", {kInput, kIncrement}, kWasInput},
      {"script then input", {kScript, kInput}, kFromInput | kWasInput},
      {"input, script, input", {kInput, kScript, kInput}, kFromInput | kWasInput},
      {"input then resize", {kInput, kSize}, kFromInput | kWasInput},
  };
  for (const Case& c : cases) {
    TestRequest req;
    for (Op op : c.ops) {
      switch (op) {
        case kInput: InputStore("v", "1"); break;
        case kScript: SetVarResetModes("v", "2"); break;
        case kPreserved:
          // Plain SetVar does not clear input_preserve, so the case turns it off by hand;
          // otherwise it would carry over into any later operation of the row.
          req.ctx->input_preserve = 1;
          SetVar("v", "3");
          req.ctx->input_preserve = 0;
          break;
        case kUnset: UnsetVar("v"); break;
        case kAppend: AppendVar("v", "x", ","); break;
        case kIncrement: IncrementVar("v"); break;
        case kSize: VarSize("v", 8); break;
      }
    }
    // Compares the whole flag byte, so a mark that should not be there fails as well. The loop
    // below then checks that TestVarFlags gives exactly 0 or 1 for each single mask.
    EXPECT_EQ(Flags("v"), c.flags) << c.label;
    for (uint8_t mask : {kFromInput, kWasInput, kVerified})
      EXPECT_EQ(TestVarFlags("v", mask), (c.flags & mask) ? 1 : 0) << c.label << " mask " << int(mask);
  }
}

TEST(VariableStore, InputCopyIsTheValueStoredDuringInput) {
  TestRequest req;
  InputStore("v", "sent");
  SetVar("v", "changed");
  EXPECT_EQ(Val(GetVar("v")), "changed");
  req.ctx->condition = 0;
  EXPECT_EQ(Val(GetVarInputCopy("v")), "sent");
  EXPECT_EQ(req.ctx->condition, 1);
  // An empty form value replaces the kept copy as well. The result must be none and not the
  // earlier "sent".
  InputStore("v", "");
  EXPECT_TRUE(IsNone(GetVarInputCopy("v")));
  EXPECT_EQ(req.ctx->condition, 0);
  SetVar("script", "x");
  EXPECT_TRUE(IsNone(GetVarInputCopy("script")));
}

TEST(VariableStore, PrivateModeHidesInputUntilAScriptStore) {
  TestRequest req;
  InputStore("p", "from form");
  SetVar("s", "from script");
  // Private mode goes by the from-input mark of each record. "s" stays readable, and "p" becomes
  // readable again once a script store has taken the mark away, although the mode is still on.
  req.ctx->private_mode = 1;
  EXPECT_TRUE(IsNone(GetVar("p")));
  EXPECT_FALSE(IsVarSet("p"));
  EXPECT_EQ(Val(GetVar("s")), "from script");
  SetVar("p", "assigned");
  EXPECT_EQ(Val(GetVar("p")), "assigned");
  EXPECT_TRUE(IsVarSet("p"));
}

TEST(VariableStore, TrustedReadIgnoresValuesFromInput) {
  struct Case {
    const char* label;
    bool input, then_script;
    uint8_t mask;
    bool visible;
  };
  // The mask decides how strict the read is. With kFromInput a value the site has since replaced
  // is accepted; with kWasInput the variable stays refused, because that mark outlives the
  // replacement.
  const std::vector<Case> cases = {
      {"script value", false, false, kFromInput, true},
      {"form value", true, false, kFromInput, false},
      {"form value replaced by the site", true, true, kFromInput, true},
      {"form value replaced, was-input mask", true, true, kWasInput, false},
      {"script value, was-input mask", false, false, kWasInput, true},
  };
  for (const Case& c : cases) {
    TestRequest req;
    if (c.input) InputStore("cookie", "a=b");
    // Rows without input get their only store here. In the "replaced" rows this is the second
    // store, which removes kFromInput.
    if (c.then_script || !c.input) SetVar("cookie", "a=b");
    req.ctx->condition = 1;
    Span v = GetTrustedVar("cookie", c.mask);
    EXPECT_EQ(!IsNone(v), c.visible) << c.label;
    EXPECT_EQ(req.ctx->condition, c.visible ? 1 : 0) << c.label;
  }
  TestRequest req;
  EXPECT_TRUE(IsNone(GetTrustedVar("absent")));
}

TEST(VariableStore, AppendVar) {
  struct Case {
    const char* label;
    Span before;  // none: absent
    Span text;
    std::string after;
  };
  // The separator goes in only after existing text: "a" and "x" give "a\r\nx", while an absent or
  // empty variable gives just "x". An empty text is still appended, unlike a none text, which
  // makes the call a plain read.
  const std::vector<Case> cases = {
      {"to an absent variable", kNone, "x", "x"},
      {"to a value", "a", "x", "a\r\nx"},
      {"to an empty value", "", "x", "x"},
      {"an empty text still adds the separator", "a", "", "a\r\n"},
      {"none text only reads", "a", kNone, "a"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    if (!IsNone(c.before)) SetVar("log", c.before);
    EXPECT_EQ(Val(AppendVar("log", c.text, "\r\n")), c.after) << c.label;
    EXPECT_EQ(Val(GetVar("log")), c.after == "" ? "<none>" : c.after) << c.label;
  }
}

TEST(VariableStore, AppendVarReadsTheRawValue) {
  TestRequest req;
  SetVar("self", "ab");
  // The argument points into the text being extended, so the result "ab-ab" holds only if the
  // append copes with its own buffer growing or moving.
  AppendVar("self", GetVar("self"), "-");  // the text aliases the value
  EXPECT_EQ(Val(GetVar("self")), "ab-ab");
  // Hidden input values and variable-context quoting do not apply.
  InputStore("hidden", "kept");
  // An append that read through GetVar would see none here, and "kept" would be lost from the
  // result.
  req.ctx->private_mode = 1;
  AppendVar("hidden", "more", ",");
  req.ctx->private_mode = 0;
  EXPECT_EQ(Val(GetVar("hidden")), "kept,more");
  // In this mode GetVar would return 'a' with its quotes. Appending to that text would store the
  // quotes and add another layer with each call, so the append has to work on the raw value.
  req.ctx->sql_dialect = 1;
  req.ctx->var_context_mode = 1;
  SetVar("xb-allocwait", "a");
  AppendVar("xb-allocwait", "64", "\r\n");
  AppendVar("xb-allocwait", "128", "\r\n");
  // The mode goes off before the check, since the read itself would otherwise quote the value.
  req.ctx->var_context_mode = 0;
  EXPECT_EQ(Val(GetVar("xb-allocwait")), "a\r\n64\r\n128");
}

TEST(VariableStore, IncrementVar) {
  struct Case {
    Span before;
    std::string after;
  };
  // The leading integer is read past blanks and a sign, and the rest is dropped: "  -3x" is -3 and
  // becomes -2, while "abc" and an absent variable count as 0 and become 1. Digits beyond the
  // 64-bit range stop at the largest value and do not wrap to a negative one.
  const std::vector<Case> cases = {
      {"7", "8"}, {"abc", "1"}, {kNone, "1"}, {"  -3x", "-2"}, {"-1", "0"},
      {"+41", "42"}, {"99999999999999999999999", "9223372036854775807"},
  };
  for (const Case& c : cases) {
    TestRequest req;
    if (!IsNone(c.before)) SetVar("n", c.before);
    IncrementVar("n");
    EXPECT_EQ(Val(GetVar("n")), c.after) << Val(c.before);
  }
}

TEST(VariableStore, VarSize) {
  TestRequest req;
  SetVar("v", Span("ab\0cd", 5));
  // The return value is the size before the call, so each later result confirms the step before
  // it: 5 here, then 2 after the cut at the NUL, then 4 after growing.
  EXPECT_EQ(VarSize("v", 0), 5u);  // re-measured to its first NUL
  EXPECT_EQ(Val(GetVar("v")), "ab");
  EXPECT_EQ(VarSize("v", 4), 2u);
  EXPECT_EQ(Val(GetVar("v")), std::string("ab\0\0", 4));  // grown with NUL bytes
  EXPECT_EQ(VarSize("v", 1), 4u);
  EXPECT_EQ(Val(GetVar("v")), "a");
  EXPECT_EQ(VarSize("new", 3), 0u);
  EXPECT_EQ(Val(GetVar("new")), std::string(3, '\0'));
  EXPECT_EQ(VarSize("none", 0), 0u);
  EXPECT_TRUE(IsNone(GetVar("none")));
}

TEST(VariableStore, EachVarVisitsEveryRecordWithItsBookkeeping) {
  TestRequest req;
  SetVar("alpha", "1");
  SetVar("beta", "2");
  UnsetVar("beta");
  std::vector<std::string> seen;
  // The walk describes the current record through ordinary variables, so the callback reads
  // "name", "value" and "hash-chain" with GetVar. The name check runs for the bookkeeping records
  // too, when the walk comes to them.
  EachVar([&](Variable* r) {
    seen.push_back(r->name + "=" + Val(GetVar("value")) + "@" + std::string(GetVar("hash-chain")));
    EXPECT_EQ(Val(GetVar("name")), r->name);
  });
  auto has = [&](const std::string& s) {
    for (const std::string& x : seen)
      if (x == s) return true;
    return false;
  };
  EXPECT_TRUE(has("alpha=1@" + std::to_string(NameHash("alpha", kVarBuckets))));
  // An unset variable still has its placeholder record, so the walk visits it and "value" reads as
  // none.
  EXPECT_TRUE(has("beta=<none>@" + std::to_string(NameHash("beta", kVarBuckets))));
  // The bookkeeping records exist from the first walk on; records made in a
  // bucket the walk has passed are visited only by the next walk.
  seen.clear();
  EachVar([&](Variable* r) { seen.push_back(r->name + "="); });
  for (const char* own : {"hash-chain", "chain-link", "name", "value"}) {
    bool found = false;
    // Only a match at position 0 counts, and the added "=" keeps "name" from matching a longer
    // name that begins the same way.
    for (const std::string& x : seen) found |= x.rfind(std::string(own) + "=", 0) == 0;
    EXPECT_TRUE(found) << own;
  }
}

TEST(VariableStore, SetEnvVar) {
  TestRequest req;
  SetEnvVar("VELL_TEST_ENV", "one");
  EXPECT_STREQ(getenv("VELL_TEST_ENV"), "one");
  // A none value sets the environment variable to the empty text and does not remove it, so getenv
  // gives "" and not a null pointer.
  SetEnvVar("VELL_TEST_ENV", kNone);
  EXPECT_STREQ(getenv("VELL_TEST_ENV"), "");
  SetEnvVar("VELL_TEST_ENV=X", "two");  // a name holding '=' sets nothing
  SetEnvVar("", "three");
  EXPECT_STREQ(getenv("VELL_TEST_ENV"), "");
  EXPECT_EQ(getenv("VELL_TEST_ENV=X"), nullptr);
  // The environment belongs to the process and outlives the request, so it is cleaned up here for
  // the tests that follow.
  unsetenv("VELL_TEST_ENV");
}

TEST(ValuePredicates, IsNumber) {
  struct Case {
    Span text;
    bool number;
  };
  // Blanks around the number are ignored, but not inside it. A leading minus is accepted and a
  // leading plus is not, although the exponent may have either sign, and an exponent needs at
  // least one digit.
  const std::vector<Case> cases = {
      {"42", true},   {" -3.5 ", true}, {".5", true},    {"1.", true},     {"1e5", true},
      {"2E-3", true}, {"-.", true},     {"..", true},    {"7", true},      {"1.5e+3", true},
      {"-", false},   {".", false},     {"+5", false},   {"1e", false},    {"1e-", false},
      {"1.5.3", false}, {"1 2", false}, {"abc", false},  {"", false},      {"   ", false},
      {kNone, false}, {"x", false},     {"12a", false},  {"5\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNumber(c.text), c.number) << "'" << Val(c.text) << "'";
}

TEST(ValuePredicates, IfYesLooksAtTheFirstLetter) {
  // Only the first character counts, in either case, so "off" is a yes for the same "o" as "OK".
  for (const char* yes : {"yes", "True", "OK", "1", "off", "y"}) EXPECT_TRUE(IfYes(yes)) << yes;
  for (Span no : {Span("no"), Span(""), Span("0"), kNone, Span("false")}) EXPECT_FALSE(IfYes(no)) << Val(no);
}

TEST(ValuePredicates, Fuzzy) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  // Case and punctuation are skipped, so "Neil, Bob" matches "neil bob". Blanks do count: a run
  // equals a single blank, and blanks are ignored only at the very end. "ab ." therefore differs
  // from "ab", because its blank is followed by another character.
  const std::vector<Case> cases = {
      {"Jean-Luc", "jeanluc", true}, {"ab", "a b", false},  {"ab  ", "ab", true},
      {" ab", "ab", false},          {"Neil, Bob", "neil bob", true}, {"ab .", "ab", false},
      {"a  b", "A b", true},         {"", "", true},         {"abc", "ab", false},
      {"ab", "abc", false},          {"x\xe9y", "xy", true},  // bytes above 127 are no letters
  };
  for (const Case& c : cases) EXPECT_EQ(Fuzzy(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(ValuePredicates, NegateConditionAndSkipSigil) {
  TestRequest req;
  req.ctx->condition = 1;
  NegateCondition();
  EXPECT_EQ(req.ctx->condition, 0);
  NegateCondition();
  EXPECT_EQ(req.ctx->condition, 1);
  EXPECT_EQ(Val(SkipSigil("&x")), "x");
  EXPECT_EQ(Val(SkipSigil("~any")), "any");
  EXPECT_EQ(Val(SkipSigil("x")), "x");
  EXPECT_EQ(Val(SkipSigil("")), "");
  // The joined string is a temporary that SkipSigil's result points into. Val copies the text
  // before the end of the expression, when the temporary goes away.
  for (const char* sigil : {"$", "%", "&", "'", "?", "@", "~"}) EXPECT_EQ(Val(SkipSigil(std::string(sigil) + "v")), "v");
}

TEST(ValuePredicates, NextWordEnd) {
  const std::string text = "  abc;def ghi";
  const char* pos = text.data();
  // pos moves to the start of the word and the return value is its end, so the pair bounds
  // "abc;def". Only blanks separate words; the semicolon does not.
  const char* end = NextWordEnd(&pos, text.data() + text.size());
  EXPECT_EQ(std::string(pos, end), "abc;def");
  const std::string blanks = " \t ";
  pos = blanks.data();
  EXPECT_EQ(NextWordEnd(&pos, blanks.data() + blanks.size()), blanks.data() + blanks.size());
  // With no word left, pos becomes null. Callers must test it before forming a range with the
  // returned end.
  EXPECT_EQ(pos, nullptr);
}

TEST(ValuePredicates, ResolveIndirectName) {
  TestRequest req;
  // The colon here is the seventh character, just past the part that is examined, so the text is
  // looked up as a variable name. In "a:b" the colon is found and the text is left as a path.
  SetVar("abcdef:g", "orders.vdb");
  SetVar("t", "items.vdb");
  InputStore("orders", "../../x");
  struct Case {
    std::string text, after;
  };
  const std::vector<Case> cases = {
      {"a:b", "a:b"}, {"/x", "/x"}, {"c\\d", "c\\d"},
      {"abcdef:g", "orders.vdb"},  // only the first six characters are examined
      {"t", "items.vdb"},
      {"none", "none"},            // no such variable
      {"orders", "orders"},        // form input never names a table path
  };
  for (Case c : cases) {
    std::string text = c.text;
    // The result says whether the text was replaced, and the replacement is written into the
    // argument itself.
    EXPECT_EQ(ResolveIndirectName(text), c.after != c.text) << c.text;
    EXPECT_EQ(text, c.after) << c.text;
  }
}

TEST(SqlQuoting, Dialects) {
  struct Case {
    int dialect;
    uint16_t kind;
    Span value;
    std::string quoted;
    int braces;
  };
  // For dialect 1 the backslash has to be doubled along with the quote: x\' becomes x\\\'. If only
  // the quote were escaped, the sent backslash would pair with the added one and the quote would
  // end the literal early.
  const std::vector<Case> cases = {
      // MySQL (1) and mSQL (3) escape as the client library does.
      {1, 0, "it's", "'it\\'s'", 0},
      {1, 0, "x\\' OR 1=1 #", "'x\\\\\\' OR 1=1 #'", 0},
      {1, 0, Span("a\0b\r\n\"\x1a", 7), "'a\\0b\\r\\n\\\"\\Z'", 0},
      {3, 0, "a\\b'", "'a\\\\b\\''", 0},
      {1, 0, "", "''", 0},
      {1, 0, kNone, "''", 0},
      {1, 32, "", "0", 0},
      {1, 0, "null", "NULL", 0},
      {1, 33, "12.5", "12.5", 0},
      {1, 33, " 12.5\n", "12.5", 0},
      {1, 32, "1 OR 1=1", "'1 OR 1=1'", 0},  // a numeric kind is bare only for a number
      {1, 40000, "7", "7", 0},               // kinds above 32767 stay numeric
      {1, 4, "7", "'7'", 0},
      // ODBC (2) doubles quotes and notes braces; Oracle (4) and SQL Server (5) double quotes.
      {2, 0, "it's {x}", "'it''s {x}'", 1},
      {2, 0, "a\\b", "'a\\b'", 0},
      {2, 0, "", "''", 0},
      {2, 0, "NULL", "'NULL'", 0},
      {2, 32, "5", "5", 0},
      {2, 32, "5;drop", "'5;drop'", 0},
      {4, 0, "o'k", "'o''k'", 0},
      {5, 0, "o'k", "'o''k'", 0},
      // Without the SQL bridge the value is a plain copy.
      {0, 0, "it's", "it's", 0},
      {0, 32, "x", "x", 0},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->sql_dialect = c.dialect;
    // The field is signed, so 40000 is held as -25536. Quoting has to read it as unsigned again,
    // or the kind would no longer count as numeric.
    req.ctx->value_kind = static_cast<int16_t>(c.kind);
    // Starts at 1 so that an expected 0 proves the call cleared a note left by an earlier value.
    req.ctx->sql_quote_braces = 1;
    EXPECT_EQ(SqlQuoteValue(c.value), c.quoted) << c.dialect << " " << Val(c.value);
    EXPECT_EQ(req.ctx->sql_quote_braces, c.braces) << c.dialect << " " << Val(c.value);
  }
}

TEST(VariableContext, ValuesAreQuotedWithoutAHandler) {
  TestRequest req;
  req.ctx->sql_dialect = 1;
  SetVar("price", "O'Brien");
  SetVarKind("n", 32);
  SetVar("n", "12");
  // From here on GetVar returns text ready for an SQL statement. The stored values stay raw, which
  // is why the same "price" can be read in another dialect at the end of the test.
  req.ctx->var_context_mode = 1;
  EXPECT_EQ(Val(GetVar("price")), "'O\\'Brien'");
  EXPECT_EQ(req.ctx->condition, 0);  // left as the nested reads leave it
  // Kind 32 is numeric and "12" is a number, so the value comes back without quotes.
  EXPECT_EQ(Val(GetVar("n")), "12");
  EXPECT_EQ(req.ctx->value_kind, 32);
  // An absent variable stays none and is not turned into an empty literal, unlike the set but
  // empty one below.
  EXPECT_EQ(Val(GetVar("none")), "<none>");
  SetVar("empty", "");
  EXPECT_EQ(Val(GetVar("empty")), "''");  // a set variable without value
  EXPECT_EQ(req.ctx->var_context_mode, 1);
  req.ctx->sql_dialect = 2;
  EXPECT_EQ(Val(GetVar("price")), "'O''Brien'");
}

// Handlers run only when the site stored them with SetHandler, and never
// from a record whose value came from form input.
TEST(VariableContext, OnlySiteHandlersRun) {
  enum How { kSiteHandler, kPlainAssignment, kFormInput, kFormThenSite, kSiteThenAssigned };
  struct Case {
    const char* label;
    How how;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"set through SetHandler", kSiteHandler, true},
      {"a plain assignment", kPlainAssignment, false},
      {"sent as form input", kFormInput, false},
      // The site's handler replaces what a visitor sent under its name.
      {"form input, then SetHandler", kFormThenSite, true},
      {"SetHandler, then reassigned", kSiteThenAssigned, false},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.Run("define! price_handler");  // the site's handler routine
    req.ctx->sql_dialect = 1;
    switch (c.how) {
      // The handler is kept in a variable named from "handle_", the context and the variable: here
      // "handle_sql_price". The other cases write to that same record by other routes.
      case kSiteHandler: SetHandler("price", "sql_", "price_handler"); break;
      case kPlainAssignment: SetVar("handle_sql_price", "price_handler"); break;
      case kFormInput: InputStore("handle_sql_price", "price_handler"); break;
      case kFormThenSite:
        InputStore("handle_sql_price", "x");
        SetHandler("price", "sql_", "price_handler");
        break;
      case kSiteThenAssigned:
        SetHandler("price", "sql_", "price_handler");
        // An ordinary store over the record takes away its standing as a handler, so the value is
        // quoted as if none had been set.
        SetVar("handle_sql_price", "other");
        break;
    }
    // The context names the handler to look for. It has to equal the "sql_" used above, or no case
    // would find one.
    SetVar("var_ctx", "sql_");
    SetVar("price", "9'9");
    req.ctx->var_context_mode = 1;
    Span got = GetVar("price");
    // Turned off before "vctx_value" is read, because that read would otherwise be quoted as well.
    req.ctx->var_context_mode = 0;
    // The handler branch hands the value over in "vctx_value"; the other quotes it.
    EXPECT_EQ(!IsNone(GetVar("vctx_value")), c.runs) << c.label;
    // The handler receives the raw 9'9, so any quoting on this path is up to the handler.
    if (c.runs) EXPECT_EQ(Val(GetVar("vctx_value")), "9'9") << c.label;
    else EXPECT_EQ(Val(got), "'9\\'9'") << c.label;
  }
}

namespace {

// An "EE-@" form value: the Code64 cipher text of `plain` under the site key.
std::string Enciphered(const std::string& plain) {
  // The key is selected at the time of the call, so a test that wants its own key must set
  // site.cipher_key first.
  BlowfishSelectKey(kNone);
  return "EE-@" + EncryptBuffer(plain, true);
}

}  // namespace

TEST(FormValues, DecodingAndTrimming) {
  struct Case {
    Span sent;
    std::string stored;
  };
  // After "HH:" comes the escape byte, then the text: in "HH:@@41+@42" the first @ names the
  // escape, @41 is A, + is a blank and @42 is B. In "HH:@41+42" the only @ is used up as the
  // escape byte, so the digits stay as they are.
  const std::vector<Case> cases = {
      {"HH:@@41+@42", "A B"},
      {"HH:@41+42", "41 42"},          // only the escape byte starts a pair
      {"  x  ", "x"},
      {"HH:@@20x@09", "x"},            // decoded first, then trimmed
      {"HH:%41", "HH:%41"},            // other escapes are not decoded on input
      {"\t\r\n", "<none>"},            // trimmed to nothing: set, without value
      {"EE-@", "EE-@"},
      {"EE-@!!not cipher  ", "EE-@!!not cipher  "},  // stored exactly as sent
      {Span("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    TestRequest req;
    FormValue("f", c.sent);
    EXPECT_EQ(Val(GetVar("f")), c.stored) << Val(c.sent);
    // The marks are set even where trimming left no value.
    EXPECT_EQ(Flags("f"), kFromInput | kWasInput) << Val(c.sent);
    EXPECT_TRUE(IsVarSet("f"));
  }
}

TEST(FormValues, VerifiedMark) {
  unsetenv("VELL_EE_MARKER");
  const std::string marker = ConfiguredVerificationMarker();
  // The rows below are built around this marker ("ve", "VELL42"), so the test stops here if the
  // configured one differs.
  ASSERT_EQ(marker, "vell");
  enum Then { kNothing, kFormAgain, kScript, kAppend };
  struct Case {
    const char* label;
    std::string plain;   // enciphered and sent
    Then then;
    std::string stored;
    bool verified;
  };
  // A payload is accepted only if it begins with the marker, which is then cut off: "vell42" is
  // stored as "42". Otherwise the cipher text is kept exactly as sent, and any later store or
  // append takes the verified mark away.
  const std::vector<Case> cases = {
      {"marker and payload", marker + "42", kNothing, "42", true},
      {"only the marker", marker, kNothing, "<none>", true},
      {"no marker", "xxxx42", kNothing, "<sent>", false},
      {"shorter than the marker", "ve", kNothing, "<sent>", false},
      {"another case without ignore_case", "VELL42", kNothing, "<sent>", false},
      {"a later form value", marker + "42", kFormAgain, "999", false},
      {"a later script store", marker + "42", kScript, "changed", false},
      {"a later append", marker + "42", kAppend, "42,x", false},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->site.cipher_key = "site key";
    std::string sent = Enciphered(c.plain);
    FormValue("p", sent);
    switch (c.then) {
      case kNothing: break;
      case kFormAgain: FormValue("p", "999"); break;
      case kScript: SetVar("p", "changed"); break;
      case kAppend: AppendVar("p", "x", ","); break;
    }
    // "<sent>" expects the whole cipher text, which is known only once it has been made under this
    // request's key.
    EXPECT_EQ(Val(GetVar("p")), c.stored == "<sent>" ? sent : c.stored) << c.label;
    EXPECT_EQ(TestVarFlags("p", kVerified), c.verified ? 1 : 0) << c.label;
  }
}

TEST(FormValues, MarkerComesFromTheSiteOnly) {
  TestRequest req;
  req.ctx->site.cipher_key = "site key";
  // "uu" sent with the request is ignored: the configured marker holds.
  FormValue("uu", "Q");
  FormValue("a", Enciphered("Qpayload"));
  EXPECT_EQ(TestVarFlags("a", kVerified), 0);
  FormValue("b", Enciphered("vellpayload"));
  EXPECT_EQ(Val(GetVar("b")), "payload");
  EXPECT_EQ(TestVarFlags("b", kVerified), 1);
  // Even after the site assigns it, a "uu" that form input touched stays ignored.
  SetVar("uu", "Q");
  FormValue("c", Enciphered("Qpayload"));
  EXPECT_EQ(TestVarFlags("c", kVerified), 0);

  // A marker the site sets is used, ignoring case while ignore_case is on.
  TestRequest site;
  site.ctx->site.cipher_key = "site key";
  SetVar("uu", "mk9z");
  FormValue("d", Enciphered("MK9Zdata"));
  EXPECT_EQ(TestVarFlags("d", kVerified), 0);
  // "e" carries the same plain text as "d", so the changed result comes from ignore_case alone.
  site.ctx->ignore_case = 1;
  FormValue("e", Enciphered("MK9Zdata"));
  EXPECT_EQ(Val(GetVar("e")), "data");
  EXPECT_EQ(TestVarFlags("e", kVerified), 1);
  site.ctx->ignore_case = 0;

  // The configured marker is a setting of the installation.
  setenv("VELL_EE_MARKER", "S3cr", 1);
  // The configured marker has changed, but "uu" is still set to "mk9z" and takes precedence.
  // "vellx" matches neither of them.
  FormValue("f", Enciphered("vellx"));
  EXPECT_EQ(TestVarFlags("f", kVerified), 0);
  // With "uu" unset the configured marker applies again, with the value the environment has now.
  UnsetVar("uu");
  FormValue("g", Enciphered("S3crx"));
  EXPECT_EQ(Val(GetVar("g")), "x");
  EXPECT_EQ(TestVarFlags("g", kVerified), 1);
  unsetenv("VELL_EE_MARKER");
}

TEST(FormValues, VerifiedMarkNeedsInputMode) {
  TestRequest req;
  // Called without input mode, the value is still deciphered and its marker cut off, but no mark
  // is set, not even the verified one.
  SetVarFromInput("p", Enciphered("vell7"));
  EXPECT_EQ(Val(GetVar("p")), "7");
  EXPECT_EQ(Flags("p"), 0);
}

TEST(FormValues, TransferModeIsHonouredThenCleared) {
  TestRequest req;
  SetVar("kept", "old");
  // A field that is already set wins over the sent value, and the mode ends with this one field.
  req.ctx->transfer = 1;
  FormValue("kept", "HH:@6E6577");
  EXPECT_EQ(Val(GetVar("kept")), "old");
  EXPECT_EQ(req.ctx->transfer, 0);
}

// Variables bound to a file object: a table named "<var>.lcl" lives in the variable.
TEST(BoundVariables, TheTableShowsTheValueAndTheVariableTheTable) {
  TestRequest req;
  FileObject file;
  file.name = "t.lcl";
  // These fields get values other than the defaults so that the checks below show binding resets
  // each of them.
  file.flags = kFoWritable;
  file.last_hit_start = 3;
  file.cursor_record = "r";
  file.fields_header = "h";
  file.seek_start = 1;
  file.is_new = 1;
  SetVar("t", "a\nb");
  EXPECT_EQ(Val(BindFileToVar(&file, "t")), "a\nb");
  EXPECT_EQ(Val(file.Text()), "a\nb");
  EXPECT_EQ(file.flags, kFoLocal);  // writable cleared, local set
  EXPECT_EQ(file.last_hit_start, kNoPos);
  EXPECT_FALSE(file.cursor_record || file.fields_header);
  EXPECT_EQ(file.seek_start, kNoPos);
  EXPECT_EQ(file.is_new, 0);

  file.text += "\nc";  // a table edit, which may move the text
  file.text.reserve(1000);
  // The read has to go through the file object every time; a pointer kept from the time of binding
  // would be stale after the text moved.
  EXPECT_EQ(Val(GetVar("t")), "a\nb\nc");
  SetVar("t", "new");
  EXPECT_EQ(Val(file.Text()), "new");
  AppendVar("t", "more", ",");
  EXPECT_EQ(Val(file.Text()), "new,more");
  // 8 is the length of "new,more" before the cut.
  EXPECT_EQ(VarSize("t", 3), 8u);
  EXPECT_EQ(Val(file.Text()), "new");  // the table's text follows the size
  // The table keeps an empty text and stays usable, while the variable itself reads as none.
  UnsetVar("t");
  EXPECT_TRUE(file.has_text);
  EXPECT_EQ(Val(file.Text()), "");
  EXPECT_TRUE(IsNone(GetVar("t")));
  // The file object is destroyed before the request, so the binding must go first or the
  // variable's record would point to a dead object.
  UnbindFileObject(&file);
}

TEST(BoundVariables, BindingStartsFromEmptyAndRefusesBadNames) {
  TestRequest req;
  FileObject file;
  // None here means that the variable had no value, not that binding failed. Refused names give
  // none as well, so success shows in has_text.
  EXPECT_TRUE(IsNone(BindFileToVar(&file, "fresh")));
  EXPECT_TRUE(file.has_text);
  EXPECT_EQ(Val(file.Text()), "");
  EXPECT_TRUE(IsVarSet("fresh"));
  FileObject other;
  // SetVar accepts a name with a leading blank and notes it, but binding refuses it and creates no
  // record.
  EXPECT_TRUE(IsNone(BindFileToVar(&other, " x")));
  EXPECT_TRUE(IsNone(BindFileToVar(&other, "")));
  EXPECT_EQ(FindVar(" x"), nullptr);
  UnbindFileObject(&file);
}

TEST(BoundVariables, ReleasingTheFileObjectLeavesNoStaleBinding) {
  TestRequest req;
  auto* file = new FileObject;
  auto* second = new FileObject;
  SetVar("a", "rows");
  SetVar("b", "other");
  BindFileToVar(file, "a");
  BindFileToVar(second, "b");
  file->text = "edited rows";
  // Unbinding must come before the delete: it moves the current text, edits included, back into
  // the variable.
  UnbindFileObject(file);
  delete file;  // released as a flush does
  EXPECT_EQ(Val(GetVar("a")), "edited rows");  // the variable keeps the text it showed
  SetVar("a", "plain again");
  EXPECT_EQ(Val(GetVar("a")), "plain again");
  EXPECT_EQ(Val(GetVar("b")), "other");  // other bindings stay
  second->text = "b2";
  EXPECT_EQ(Val(GetVar("b")), "b2");
  // A record whose text was already released keeps no value.
  second->text.clear();
  second->has_text = false;
  UnbindFileObject(second);
  delete second;
  EXPECT_TRUE(IsNone(GetVar("b")));
  EXPECT_TRUE(IsVarSet("b"));
}

TEST(BoundVariables, RebindingMovesTheText) {
  TestRequest req;
  FileObject one, two;
  SetVar("v", "text");
  BindFileToVar(&one, "v");
  // The second binding takes over the text and the record. The first object is no longer tied to
  // the variable, so unbinding it later must leave the variable alone.
  BindFileToVar(&two, "v");
  EXPECT_EQ(Val(two.Text()), "text");
  EXPECT_EQ(Val(GetVar("v")), "text");
  UnbindFileObject(&one);  // no longer bound there: nothing changes
  two.text = "t2";
  EXPECT_EQ(Val(GetVar("v")), "t2");
  UnbindFileObject(&two);
}

TEST(BoundVariables, FileObjectInUseCannotBeReplaced) {
  for (int op = 0; op < 3; ++op) {
    TestRequest req;
    FileObject file;
    file.name = "loop.lcl";
    SetVar("loop", "r1\nr2");
    BindFileToVar(&file, "loop");
    file.flags2 |= kFoInUse;
    // The error page goes to standard output, so it is captured here and searched for its error
    // number below.
    std::string page = CaptureStdout([&] {
      EXPECT_EQ(EndsRequest([&] {
                  if (op == 0) SetVar("loop", "x");
                  if (op == 1) UnsetVar("loop");
                  if (op == 2) VarSize("loop", 50);
                }),
                0);
    });
    EXPECT_NE(page.find("701"), std::string::npos) << op;
    // The refusal comes before any change, so a loop still reading the table keeps its rows.
    EXPECT_EQ(Val(file.Text()), "r1\nr2") << op;
    // The reads below work on the current request, so it is selected again after the error has
    // ended it.
    g_ctx = req.ctx;
    EXPECT_TRUE(IsVarSet("loop")) << op;  // the record is left as it was
    UnbindFileObject(&file);
  }
}

TEST(BoundVariables, BindingClearsTheVerifiedMark) {
  TestRequest req;
  req.ctx->site.cipher_key = "k";
  FormValue("p", Enciphered("vellsafe"));
  // Stops the test if the mark was never set, since the check after binding would then pass
  // without proving anything.
  ASSERT_EQ(TestVarFlags("p", kVerified), 1);
  FileObject file;
  BindFileToVar(&file, "p");
  // From now on table edits change the value without a store.
  EXPECT_EQ(TestVarFlags("p", kVerified), 0);
  UnbindFileObject(&file);
}
