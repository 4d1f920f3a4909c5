// The verb table against the language's own list: every group, every name
// with its form, in order; and a handler for every entry.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "tests/unit/engine_test_support.h"

namespace {

// Gives each form the spelling that the tables below use, so that expected and actual rows can be
// compared as plain text. The switch has no default branch, which lets a compiler with switch
// warnings point out a new VerbForm that lacks a spelling. Changing a spelling here breaks every
// expected row that uses it.
std::string FormText(VerbForm form) {
  switch (form) {
    case VerbForm::kWhole: return "w";
    case VerbForm::kSuffix: return "s";
    case VerbForm::kPrefix: return "p";
    case VerbForm::kSuffixOrWhole: return "s,w";
    case VerbForm::kWholeOrSuffix: return "w,s";
    case VerbForm::kPrefixExact: return "p exact";
    case VerbForm::kPrefixNumber: return "p number";
    case VerbForm::kEnvironment: return "env";
  }
  // Reached only by a value that no case names. No expected row has "?" as its form, so such a row
  // shows up as a mismatch.
  return "?";
}

// Joins name and form with one blank, the shape of the expected rows: the name "ex" with kWhole
// gives "ex w". The failure messages use the same text.
std::string RowText(const VerbRow& row) { return std::string(row.name) + " " + FormText(row.form); }

// Cuts a list at each " | ", blanks included, and keeps the order. An empty list gives an empty
// vector, not one empty item, which is how the "~" group states that it has no rows.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < list.size()) {
    size_t j = list.find(" | ", i);
    // The last item has no separator after it, so it runs to the end of the string.
    if (j == std::string::npos) j = list.size();
    out.push_back(list.substr(i, j - i));
    // Steps over the three separator bytes. In "body s | break w" the separator is at 6, so the
    // next item starts at 9. After the last item, i lands beyond the size and the loop ends.
    i = j + 3;
  }
  return out;
}

// One expected group. Its position in the array counts as well, since it is compared with the
// dispatcher's group at the same index.
struct GroupText {
  const char* label;
  // Items in RowText's spelling, joined by " | ". Where a list is broken over several literals,
  // each piece but the last must end in the separator, or two rows would run together.
  const char* rows;
};

// The groups in dispatch order; "early" holds the words of the early steps,
// "tail" the words of the common tail.
const GroupText kLanguageTable[] = {
    {"early",
         "define! p | define: p | classify s"},
    {".",
         ". p exact | .+ w | .- w | .lit p exact | .# p | .lit p number"},
    {":",
         ": p exact | :# p | :xmp p | :lit p | :area p"},
    {"e",
         "exit w | exists. p | ex. p | ex w | eachrecord s | eachfield! p | eachfield: p | "
         "eachfield. p | eachpair s | eachchar s | eachword s | eachline s | eachverb s | "
         "eachvar s | eachattr s | eachcapsule s | editize s | encase s | evaluate w | "
         "error s"},
    {"i",
         "iurl/ w | iurl s | ipath s | iflm. p | ifgf s | ifyes s | int s | incfld s,w | "
         "include_xml s | include s | isImageFile s | isGlobal w,s | iterate_do_verbs w | "
         "isWarnings w | isErrors w | iv s | inputing w | ipreserve w | is_input s | "
         "is_from_input s | is_vsafe s | inclib s | ifnum s | istext s | itoa s | "
         "ifquoteable s"},
    {"c",
         "cgi-bin/ w | cart w | cr w | crlf w | cx w | clear w | close w | continue w | "
         "cx. p | colnum s | chdir s | cwd w | cp_txt w | clip s | cmddir w | char s | "
         "compute_server_url w | cellize s | cos s"},
    {"s",
         "set s | seekword s | seekstr s | substr s | seekor s | seekand s | skiparea w | "
         "sql s | stdqry s | stdnvp s | setlm. p | setgf. p | shop w | shop/ w | "
         "set?base s | set?record s | set?field s | seek s | seekput s | seekskip s | "
         "seekreset s | seekpush s | seekpop s | sendfile. p | send-stderr s | spawn s | "
         "showenv w | sleep s | squeeze s | setfields s | slot s | strip_tags s | "
         "skip_records s | sysutc w | sorted w | skipfirst w | sqrt s | sin s | soft w | "
         "setform s"},
    {"r",
         "rt w | reverse w | record s,w | rcd w | repkt s | refvalue s | refname s | "
         "read. p | read w | remainder s | rewind w | rand s | rm_txt w | rmdir_txt w | "
         "rm s | rmdir s | reurl. p | rcd. p | rem s | revslash s | rpath s | rtime w"},
    {"t",
         "tab w | tseek.. p | tnext w | tskip w | tputw. p | tputa s | tgetw w | tgeta w | "
         "tag_content s | tagname s | textfile s | timer w | transfer w | transfer? w | "
         "times s | thisext w | thisform w | thispage w | thisdir w | thisfm w | "
         "tagize s | typename s | typequal s | tan s"},
    {"f",
         "fld w | filebase s | filename s | filenm s | filepath s | fileext s | "
         "fileutc s | filetype s | filesize s | filestat s,w | flush s | ff s | "
         "flushall w | fork w | fields s | field s | feild w | field w | flatten s | "
         "fuzzy s | flush-stderr w | fwdslash s | fulltail w | fault w"},
    {"u",
         "utc s,w | url/ w | url s | unused_attributes w | url_domain s | url_type w | "
         "uni w | unencase s | urlize s | unurlize s | unpkt. p | utcDATE s | utcdate s | "
         "unlock. p | unix w | upper s | userly w"},
    {"w",
         "when: p | when! p | when.. p | whelse s | win! p | while! p | while.. p | "
         "wipe s | write w | wflush s | wraptext s"},
    {"b",
         "body s | break w | base s,w | bit s | bitclr s | bitset s | browser_nocache w"},
    {"m",
         "mv_txt w | mkdir_txt w | mapname w | mkdir s | mergepath s | mergepairs s"},
    {"n",
         "nl w | nohead w | nocase w | n_config w | n_custom w | n_payments w | "
         "n_domain w | n_global w | nextrecord s | nosave s | nostderr w | newcart w | "
         "numeric w | now s"},
    {"p",
         "popnvp. p | printout w | private w | path s | priorrecord p | pdos<: p | "
         "print s | paracase s | priority s | pagebuff w | protocol w | pow s"},
    {"v",
         "voe s | vo s | vtype s | vsize s | vctx s | valid_email s | vertpath s | "
         "varname s | valcart w | vers w | vertlist s | vell s | vell/ w | vell w | "
         "vell-exe/ w | vell-exe w | vdbize s | vellnvp s"},
    {"q",
         "qsort s | quote_value s"},
    {"x",
         "xmp w | xml s | xmlfile s | xext w | x-printhead w | x-exit1 w | x-exit2 w | "
         "x-files w | x-args w | x-imbk w | x-/imbk w | x-out s | x-tags w | x-classes w | "
         "x-alltags w | x-shop. p"},
    {"~",
         ""},
    {"/",
         "/cart w | /carts/ w | /transfer w | /vellweb/ w | /www/ w | /shop/ w | "
         "/dept/ w | /global/ w | /mirror/ w | /utc w"},
    {"default",
         "dept w | dept/ w | domain/ w | domain w | UNI w | log s | log10 s | lf w | "
         "len s | lower s | linecnt s | linesz s | literal w | load_dt w | log_error s | "
         "listnext s | listprior s | ++ w | UrlToLocal s | MultiToLocal s | open s | "
         "OpenSocket s | CloseSocket s | SendSocket s | RecvSocket s | objectof s | "
         "obareaof s | attrize s | alarm. p | amt s | autonum s | atof s | atoi s | "
         "atos s | atoc s | abs s | asin s | acos s | atan s | dos<: p | dos: p | "
         "doxml s | dorule s | disk_append s | $ env | html s | htmlfile s | htmlize s | "
         "hex s | ktime w | keycol s | HH: p | dcd. p | DateToUtc s | dosql s | "
         "SqlStatus w | SqlDisconnect w | SqlUseProtocol s | SqlType w | SqlProtocol w,s | "
         "SqlProtocols w | Encrypt s | Decrypt s | SqlAble? w | SqlVars s | Status s | "
         "Header s | Content-type s | ORDER w | order w"},
    {"tail",
         "DATE w | time w | mm w | dd w | yy w | yyyy w | ddd w | HH w | MM w | SS w | "
         "ww w | wkday w | weekday w | mon w | month w | tmz w | datestring w | "
         "raw_posts w | cooked_posts w | raw_gets w"},
};

TEST(VerbTable, MatchesTheLanguageEntryForEntry) {
  size_t count = 0;
  const VerbGroup* groups = VerbGroups(&count);
  // This must stop the test, not just record a failure: the loop uses count to index
  // kLanguageTable, and a larger count would read past its end.
  ASSERT_EQ(count, std::size(kLanguageTable));
  for (size_t g = 0; g < count; ++g) {
    // Adds the group's label to any failure inside the loop, as the row lists alone do not say
    // which group they belong to.
    SCOPED_TRACE(groups[g].label);
    EXPECT_STREQ(groups[g].label, kLanguageTable[g].label);
    std::vector<std::string> want = Split(kLanguageTable[g].rows);
    std::vector<std::string> have;
    for (size_t i = 0; i < groups[g].count; ++i) have.push_back(RowText(groups[g].rows[i]));
    // Comparing whole vectors checks number, spelling, form and order at once, so two swapped rows
    // fail just as a missing one does.
    EXPECT_EQ(have, want);
  }
}

TEST(VerbTable, EveryEntryHasItsHandler) {
  size_t count = 0;
  const VerbGroup* groups = VerbGroups(&count);
  for (size_t g = 0; g < count; ++g)
    for (size_t i = 0; i < groups[g].count; ++i)
      EXPECT_NE(groups[g].rows[i].handler, nullptr) << RowText(groups[g].rows[i]);
}

TEST(VerbTable, ShopNamesAreMarked) {
  // A set, so that neither the group nor the position of a marked name matters here.
  std::set<std::string> shop;
  size_t count = 0;
  const VerbGroup* groups = VerbGroups(&count);
  for (size_t g = 0; g < count; ++g)
    for (size_t i = 0; i < groups[g].count; ++i)
      if (groups[g].rows[i].flags & kVerbShopOnly) shop.insert(std::string(groups[g].rows[i].name));
  // Equality works both ways: an extra marked row fails as well as an unmarked one. Names such as
  // "shop" and "/shop/" are expected to stay unmarked.
  EXPECT_EQ(shop, (std::set<std::string>{"ORDER", "order", "newcart", "/cart", "/carts/"}));
}

TEST(VerbTable, GroupIsChosenByTheFirstByte) {
  struct Case {
    char first;
    const char* label;
  };
  // The second line holds bytes without a group of their own, which go to "default". The choice
  // depends on case: 'S' goes there although 's' has its own group.
  const Case cases[] = {{'e', "e"}, {'x', "x"}, {'/', "/"}, {'~', "~"}, {'.', "."}, {':', ":"},
                        {'d', "default"}, {'$', "default"}, {'S', "default"}, {'*', "default"}};
  for (const Case& c : cases) EXPECT_STREQ(GroupForByte(c.first).label, c.label) << c.first;
}

TEST(VerbTable, NameFormsMatchInPlace) {
  // MatchVerb takes no request argument, yet its result follows the shop_mode of this object's
  // ctx, as the shop mode test below shows. Keep it alive while matching.
  TestRequest req;
  struct Case {
    const char* operand;
    const char* row;  // "name form", or "" for no match in the operand's group
  };
  // The cases pin down the edges of each form. A suffix name needs its suffix byte, so "log"
  // fails, and after the suffixes must come a blank or the end: "log." and "log!. x" match,
  // "len.x" does not. Where two rows share a name, the form decides: "field" takes the whole-word
  // row and "field. x" the suffix row. For ".lit", a digit may follow but a letter may not.
  const Case cases[] = {
      {"exit", "exit w"},
      {"exits", ""},
      {"Exit", ""},
      {"log.", "log s"},
      {"log: x", "log s"},
      {"log! x y", "log s"},
      {"log!. x", "log s"},
      {"logx", ""},
      {"log", ""},
      {"log10.", "log10 s"},
      {"len.x", ""},
      {"len:{x}", ""},
      {"priorrecord", "priorrecord p"},
      {"ex. 3", "ex. p"},
      {"ex", "ex w"},
      {".", ". p exact"},
      {"..", ""},
      {".lit", ".lit p exact"},
      {".lit2", ".lit p number"},
      {".litx", ""},
      {".#2", ".# p"},
      {":", ": p exact"},
      {":area2", ":area p"},
      {"incfld", "incfld s,w"},
      {"incfld.", "incfld s,w"},
      {"isGlobal:", "isGlobal w,s"},
      {"field", "field w"},
      {"field. x", "field s"},
      {"vell", "vell w"},
      {"vell! x", "vell s"},
      {"$HOME", "$ env"},
      {"xext", "xext w"},
      {"SqlAble?", "SqlAble? w"},
      {"dos<: ls", "dos<: p"},
  };
  for (const Case& c : cases) {
    Span op(c.operand);
    const char* suffix = nullptr;
    // The operand's own first byte picks the group, so every operand in the list must have at
    // least one byte.
    const VerbRow* row = MatchVerb(GroupForByte(op[0]), op, &suffix);
    // No match comes back as a null row, turned into the empty string that the cases use for it.
    EXPECT_EQ(row ? RowText(*row) : std::string(), c.row) << c.operand;
  }
}

TEST(VerbTable, SuffixIsTheFirstSuffixByte) {
  TestRequest req;
  const char* suffix = nullptr;
  Span op("log!. x");
  // 'l' has no group of its own, so this searches "default", where "log" stands.
  ASSERT_NE(MatchVerb(GroupForByte('l'), op, &suffix), nullptr);
  ASSERT_NE(suffix, nullptr);
  // Of the two suffix bytes in "log!." the pointer marks the first, not the last.
  EXPECT_EQ(*suffix, '!');
  Span prefixed("when: a b");
  ASSERT_NE(MatchVerb(GroupForByte('w'), prefixed, &suffix), nullptr);
  ASSERT_NE(suffix, nullptr);
  // For a prefix row the suffix byte is part of the row's name: "when:" ends in the colon reported
  // here.
  EXPECT_EQ(*suffix, ':');
}

TEST(VerbTable, ShopNamesExistOnlyInShopMode) {
  TestRequest req;
  const char* suffix = nullptr;
  // Set through the request's context and not passed to MatchVerb, so the mode has to be in place
  // before each call.
  req.ctx->shop_mode = 0;
  EXPECT_EQ(MatchVerb(GroupForByte('O'), Span("ORDER"), &suffix), nullptr);
  EXPECT_EQ(MatchVerb(GroupForByte('/'), Span("/cart"), &suffix), nullptr);
  req.ctx->shop_mode = 1;
  // The same operand and group as in the first check, so the mode alone accounts for the different
  // result.
  EXPECT_NE(MatchVerb(GroupForByte('O'), Span("ORDER"), &suffix), nullptr);
}

}  // namespace
