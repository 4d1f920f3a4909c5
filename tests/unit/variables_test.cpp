// The variable store: set/get/append/unset, the three states, kinds, input
// marks, handlers and the trusted read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/definitions.h"
#include "runtime/variables.h"
#include "test_support.h"

namespace {

std::string Val(Span s) { return IsNone(s) ? "<none>" : std::string(s); }

uint8_t Flags(Span name) {
  Variable* r = FindVar(name);
  return r ? r->input_flags : 0xFF;
}

// Stores as form input does (input mode on for the store).
void InputStore(Span name, Span value) {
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
    req.ctx->condition = 7;
    EXPECT_EQ(Val(GetVar("v")), c.got) << c.label;
    EXPECT_EQ(req.ctx->condition, c.condition) << c.label;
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
  const std::vector<Case> cases = {
      {"absent", false, 2},
      {"gone", false, 0},   // unset: a placeholder record
      {"empty", true, 0},   // set to the empty text
  };
  for (const Case& c : cases) {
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
  EXPECT_EQ(SetVar(Span("\0a", 2), "x"), nullptr);
  UnsetVar("");  // nothing to do
  // A name beginning with a blank or control byte is kept and noted.
  ASSERT_NE(SetVar(" a", "1"), nullptr);
  SetVar("\tb", "2");
  EXPECT_EQ(Val(GetVar(" a")), "1");
  EXPECT_EQ(Val(GetVar("x-bad-var-names")), " a\r\n\tb");
  // An empty name is never found, so each creation adds a record.
  Variable* e1 = FindOrNewVar("");
  Variable* e2 = FindOrNewVar("");
  EXPECT_NE(e1, e2);
  EXPECT_EQ(FindVar(""), nullptr);
}

TEST(VariableStore, UnsetKeepsKindFlagsAndInputCopy) {
  TestRequest req;
  EXPECT_EQ(SetVarKind("n", 32), 0);
  EXPECT_FALSE(IsVarSet("n"));  // created as a placeholder
  InputStore("n", "4");
  UnsetVar("n");
  EXPECT_EQ(Flags("n"), kFromInput | kWasInput);
  EXPECT_EQ(Val(GetVarInputCopy("n")), "4");
  SetVar("n", "5");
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
  AppendVar("self", GetVar("self"), "-");  // the text aliases the value
  EXPECT_EQ(Val(GetVar("self")), "ab-ab");
  // Hidden input values and variable-context quoting do not apply.
  InputStore("hidden", "kept");
  req.ctx->private_mode = 1;
  AppendVar("hidden", "more", ",");
  req.ctx->private_mode = 0;
  EXPECT_EQ(Val(GetVar("hidden")), "kept,more");
  req.ctx->sql_dialect = 1;
  req.ctx->var_context_mode = 1;
  SetVar("xb-allocwait", "a");
  AppendVar("xb-allocwait", "64", "\r\n");
  AppendVar("xb-allocwait", "128", "\r\n");
  req.ctx->var_context_mode = 0;
  EXPECT_EQ(Val(GetVar("xb-allocwait")), "a\r\n64\r\n128");
}

TEST(VariableStore, IncrementVar) {
  struct Case {
    Span before;
    std::string after;
  };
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
  EXPECT_TRUE(has("beta=<none>@" + std::to_string(NameHash("beta", kVarBuckets))));
  // The bookkeeping records exist from the first walk on; records made in a
  // bucket the walk has passed are visited only by the next walk.
  seen.clear();
  EachVar([&](Variable* r) { seen.push_back(r->name + "="); });
  for (const char* own : {"hash-chain", "chain-link", "name", "value"}) {
    bool found = false;
    for (const std::string& x : seen) found |= x.rfind(std::string(own) + "=", 0) == 0;
    EXPECT_TRUE(found) << own;
  }
}

TEST(VariableStore, SetEnvVar) {
  TestRequest req;
  SetEnvVar("VELL_TEST_ENV", "one");
  EXPECT_STREQ(getenv("VELL_TEST_ENV"), "one");
  SetEnvVar("VELL_TEST_ENV", kNone);
  EXPECT_STREQ(getenv("VELL_TEST_ENV"), "");
  SetEnvVar("VELL_TEST_ENV=X", "two");  // a name holding '=' sets nothing
  SetEnvVar("", "three");
  EXPECT_STREQ(getenv("VELL_TEST_ENV"), "");
  EXPECT_EQ(getenv("VELL_TEST_ENV=X"), nullptr);
  unsetenv("VELL_TEST_ENV");
}
