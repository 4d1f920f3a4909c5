// The verb table: every built-in word of the language, one ordered table per
// first-byte group, in the order the dispatcher tries them. Each row names
// its handler, declared in engine/verbs/families.h and defined in the file of
// its verb family.
#include <array>
#include <cstring>

#include "engine/dispatch.h"
#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/scanner.h"

namespace {

// Reached only through the early steps of the dispatcher.
constexpr VerbRow kEarlyForms[] = {
    {"define!", VerbForm::kPrefix, VerbDefine},
    {"define:", VerbForm::kPrefix, VerbDefine},
    {"classify", VerbForm::kSuffix, VerbClassify},
};

// The lone "." must be followed by a blank or the end, which leaves ".+", ".lit" and ".#" to the
// rows below. ".lit" has two rows because its handlers differ: a digit directly behind the name,
// as in ".lit5", selects VerbDotLitNumber.
constexpr VerbRow kDotGroup[] = {
    {".", VerbForm::kPrefixExact, VerbDot},
    {".+", VerbForm::kWhole, VerbDotPlus},
    {".-", VerbForm::kWhole, VerbDotMinus},
    {".lit", VerbForm::kPrefixExact, VerbDotLit},
    {".#", VerbForm::kPrefix, VerbDotNumber},
    {".lit", VerbForm::kPrefixNumber, VerbDotLitNumber},
};

// The rows after the first are plain prefixes, so ":xmpfoo" also reaches VerbColonXmp. A new name
// that begins with one of them has to stand above it, or the shorter row takes the operand.
constexpr VerbRow kColonGroup[] = {
    {":", VerbForm::kPrefixExact, VerbColon},
    {":#", VerbForm::kPrefix, VerbColonNumber},
    {":xmp", VerbForm::kPrefix, VerbColonXmp},
    {":lit", VerbForm::kPrefix, VerbColonLit},
    {":area", VerbForm::kPrefix, VerbColonArea},
};

// The three eachfield rows share a handler, but each has its suffix character inside the name. As
// prefix rows they put no condition on what follows, so "eachfield.name" matches and the handler's
// suffix points at the '.'. "ex" alone and "ex." with text after it go to different handlers.
constexpr VerbRow kEGroup[] = {
    {"exit", VerbForm::kWhole, VerbExit},
    {"exists.", VerbForm::kPrefix, VerbExists},
    {"ex.", VerbForm::kPrefix, VerbExDot},
    {"ex", VerbForm::kWhole, VerbEx},
    {"eachrecord", VerbForm::kSuffix, VerbEachRecord},
    {"eachfield!", VerbForm::kPrefix, VerbEachField},
    {"eachfield:", VerbForm::kPrefix, VerbEachField},
    {"eachfield.", VerbForm::kPrefix, VerbEachField},
    {"eachpair", VerbForm::kSuffix, VerbEachpair},
    {"eachchar", VerbForm::kSuffix, VerbEachchar},
    {"eachword", VerbForm::kSuffix, VerbEachword},
    {"eachline", VerbForm::kSuffix, VerbEachline},
    {"eachverb", VerbForm::kSuffix, VerbEachverb},
    {"eachvar", VerbForm::kSuffix, VerbEachvar},
    {"eachattr", VerbForm::kSuffix, VerbEachattr},
    {"eachcapsule", VerbForm::kSuffix, VerbEachcapsule},
    {"editize", VerbForm::kSuffix, VerbEditize},
    {"encase", VerbForm::kSuffix, VerbEncase},
    {"evaluate", VerbForm::kWhole, VerbEvaluate},
    {"error", VerbForm::kSuffix, VerbError},
};

// "include_xml" and "include" reach the same handler, which is not told the row; it can tell them
// apart by the operand's text, or by the suffix pointer at offset 11 or 7. "incfld" and "isGlobal"
// are also accepted bare, and then the suffix is null.
constexpr VerbRow kIGroup[] = {
    {"iurl/", VerbForm::kWhole, VerbIurlSlash},
    {"iurl", VerbForm::kSuffix, VerbIurl},
    {"ipath", VerbForm::kSuffix, VerbIpath},
    {"iflm.", VerbForm::kPrefix, VerbIflm},
    {"ifgf", VerbForm::kSuffix, VerbIfgf},
    {"ifyes", VerbForm::kSuffix, VerbIfyes},
    {"int", VerbForm::kSuffix, VerbInt},
    {"incfld", VerbForm::kSuffixOrWhole, VerbIncfld},
    {"include_xml", VerbForm::kSuffix, VerbInclude},
    {"include", VerbForm::kSuffix, VerbInclude},
    {"isImageFile", VerbForm::kSuffix, VerbIsImageFile},
    {"isGlobal", VerbForm::kWholeOrSuffix, VerbIsGlobal},
    {"iterate_do_verbs", VerbForm::kWhole, VerbIterateDoVerbs},
    {"isWarnings", VerbForm::kWhole, VerbIsWarnings},
    {"isErrors", VerbForm::kWhole, VerbIsErrors},
    {"iv", VerbForm::kSuffix, VerbIv},
    {"inputing", VerbForm::kWhole, VerbInputing},
    {"ipreserve", VerbForm::kWhole, VerbIpreserve},
    {"is_input", VerbForm::kSuffix, VerbIsInput},
    {"is_from_input", VerbForm::kSuffix, VerbIsFromInput},
    {"is_vsafe", VerbForm::kSuffix, VerbIsVsafe},
    {"inclib", VerbForm::kSuffix, VerbInclib},
    {"ifnum", VerbForm::kSuffix, VerbIfnum},
    {"istext", VerbForm::kSuffix, VerbIstext},
    {"itoa", VerbForm::kSuffix, VerbItoa},
    {"ifquoteable", VerbForm::kSuffix, VerbIfquoteable},
};

// A whole row must equal the complete operand, so "cr", "crlf" and "cx" cannot take each other's
// words in any order. "cx." is a prefix row: it serves the dotted word with or without text behind
// the dot.
constexpr VerbRow kCGroup[] = {
    {"cgi-bin/", VerbForm::kWhole, VerbCgiBinSlash},
    {"cart", VerbForm::kWhole, VerbCart},
    {"cr", VerbForm::kWhole, VerbCr},
    {"crlf", VerbForm::kWhole, VerbCrlf},
    {"cx", VerbForm::kWhole, VerbCx},
    {"clear", VerbForm::kWhole, VerbClear},
    {"close", VerbForm::kWhole, VerbClose},
    {"continue", VerbForm::kWhole, VerbContinue},
    {"cx.", VerbForm::kPrefix, VerbCxDot},
    {"colnum", VerbForm::kSuffix, VerbColnum},
    {"chdir", VerbForm::kSuffix, VerbChdir},
    {"cwd", VerbForm::kWhole, VerbCwd},
    {"cp_txt", VerbForm::kWhole, VerbCpTxt},
    {"clip", VerbForm::kSuffix, VerbClip},
    {"cmddir", VerbForm::kWhole, VerbCmddir},
    {"char", VerbForm::kSuffix, VerbChar},
    {"compute_server_url", VerbForm::kWhole, VerbComputeServerUrl},
    {"cellize", VerbForm::kSuffix, VerbCellize},
    {"cos", VerbForm::kSuffix, VerbCos},
};

// A suffix row tests the text right behind its name, so for "set?base" or "setfields" the "set"
// row first looks at "?base" or "fields". The longer names below are reached only when
// IsSuffixOnlyWord refuses such text, which a change to that test has to preserve.
constexpr VerbRow kSGroup[] = {
    {"set", VerbForm::kSuffix, VerbSet},
    {"seekword", VerbForm::kSuffix, VerbSeekword},
    {"seekstr", VerbForm::kSuffix, VerbSeekstr},
    {"substr", VerbForm::kSuffix, VerbSubstr},
    {"seekor", VerbForm::kSuffix, VerbSeekor},
    {"seekand", VerbForm::kSuffix, VerbSeekand},
    {"skiparea", VerbForm::kWhole, VerbSkiparea},
    {"sql", VerbForm::kSuffix, VerbSql},
    {"stdqry", VerbForm::kSuffix, VerbStdqry},
    {"stdnvp", VerbForm::kSuffix, VerbStdnvp},
    {"setlm.", VerbForm::kPrefix, VerbSetlm},
    {"setgf.", VerbForm::kPrefix, VerbSetgf},
    {"shop", VerbForm::kWhole, VerbShop},
    {"shop/", VerbForm::kWhole, VerbShopSlash},
    {"set?base", VerbForm::kSuffix, VerbSetBase},
    {"set?record", VerbForm::kSuffix, VerbSetRecord},
    {"set?field", VerbForm::kSuffix, VerbSetField},
    {"seek", VerbForm::kSuffix, VerbSeek},
    {"seekput", VerbForm::kSuffix, VerbSeekput},
    {"seekskip", VerbForm::kSuffix, VerbSeekskip},
    {"seekreset", VerbForm::kSuffix, VerbSeekreset},
    {"seekpush", VerbForm::kSuffix, VerbSeekpush},
    {"seekpop", VerbForm::kSuffix, VerbSeekpop},
    {"sendfile.", VerbForm::kPrefix, VerbSendfile},
    {"send-stderr", VerbForm::kSuffix, VerbSendStderr},
    {"spawn", VerbForm::kSuffix, VerbSpawn},
    {"showenv", VerbForm::kWhole, VerbShowenv},
    {"sleep", VerbForm::kSuffix, VerbSleep},
    {"squeeze", VerbForm::kSuffix, VerbSqueeze},
    {"setfields", VerbForm::kSuffix, VerbSetfields},
    {"slot", VerbForm::kSuffix, VerbSlot},
    {"strip_tags", VerbForm::kSuffix, VerbStripTags},
    {"skip_records", VerbForm::kSuffix, VerbSkipRecords},
    {"sysutc", VerbForm::kWhole, VerbSysutc},
    {"sorted", VerbForm::kWhole, VerbSorted},
    {"skipfirst", VerbForm::kWhole, VerbSkipfirst},
    {"sqrt", VerbForm::kSuffix, VerbSqrt},
    {"sin", VerbForm::kSuffix, VerbSin},
    {"soft", VerbForm::kWhole, VerbSoft},
    {"setform", VerbForm::kSuffix, VerbSetform},
};

// "read" and "read.", like "rcd" and "rcd.", pair an exact row with a prefix row that has another
// handler. The exact row cannot take an operand with the dot, so the order within a pair does not
// matter.
constexpr VerbRow kRGroup[] = {
    {"rt", VerbForm::kWhole, VerbRt},
    {"reverse", VerbForm::kWhole, VerbReverse},
    {"record", VerbForm::kSuffixOrWhole, VerbRecord},
    {"rcd", VerbForm::kWhole, VerbRcd},
    {"repkt", VerbForm::kSuffix, VerbRepkt},
    {"refvalue", VerbForm::kSuffix, VerbRefvalue},
    {"refname", VerbForm::kSuffix, VerbRefname},
    {"read.", VerbForm::kPrefix, VerbReadDot},
    {"read", VerbForm::kWhole, VerbRead},
    {"remainder", VerbForm::kSuffix, VerbRemainder},
    {"rewind", VerbForm::kWhole, VerbRewind},
    {"rand", VerbForm::kSuffix, VerbRand},
    {"rm_txt", VerbForm::kWhole, VerbRmTxt},
    {"rmdir_txt", VerbForm::kWhole, VerbRmdirTxt},
    {"rm", VerbForm::kSuffix, VerbRm},
    {"rmdir", VerbForm::kSuffix, VerbRmdir},
    {"reurl.", VerbForm::kPrefix, VerbReurl},
    {"rcd.", VerbForm::kPrefix, VerbRcdDot},
    {"rem", VerbForm::kSuffix, VerbRem},
    {"revslash", VerbForm::kSuffix, VerbRevslash},
    {"rpath", VerbForm::kSuffix, VerbRpath},
    {"rtime", VerbForm::kWhole, VerbRtime},
};

// The name "tseek.." contains both dots, so the word with a single dot matches no row here. The
// suffix of a prefix row is the last byte of its name, in this case the second dot, at offset 6.
constexpr VerbRow kTGroup[] = {
    {"tab", VerbForm::kWhole, VerbTab},
    {"tseek..", VerbForm::kPrefix, VerbTseek},
    {"tnext", VerbForm::kWhole, VerbTnext},
    {"tskip", VerbForm::kWhole, VerbTskip},
    {"tputw.", VerbForm::kPrefix, VerbTputw},
    {"tputa", VerbForm::kSuffix, VerbTputa},
    {"tgetw", VerbForm::kWhole, VerbTgetw},
    {"tgeta", VerbForm::kWhole, VerbTgeta},
    {"tag_content", VerbForm::kSuffix, VerbTagContent},
    {"tagname", VerbForm::kSuffix, VerbTagname},
    {"textfile", VerbForm::kSuffix, VerbTextfile},
    {"timer", VerbForm::kWhole, VerbTimer},
    {"transfer", VerbForm::kWhole, VerbTransfer},
    {"transfer?", VerbForm::kWhole, VerbTransferTest},
    {"times", VerbForm::kSuffix, VerbTimes},
    {"thisext", VerbForm::kWhole, VerbThisext},
    {"thisform", VerbForm::kWhole, VerbThisform},
    {"thispage", VerbForm::kWhole, VerbThispage},
    {"thisdir", VerbForm::kWhole, VerbThisdir},
    {"thisfm", VerbForm::kWhole, VerbThisfm},
    {"tagize", VerbForm::kSuffix, VerbTagize},
    {"typename", VerbForm::kSuffix, VerbTypename},
    {"typequal", VerbForm::kSuffix, VerbTypequal},
    {"tan", VerbForm::kSuffix, VerbTan},
};

// "field" has a suffix row and a whole row for one handler, which gets a null suffix from the
// second. "feild" is served only as a complete word; with a suffix it matches nothing here.
constexpr VerbRow kFGroup[] = {
    {"fld", VerbForm::kWhole, VerbFld},
    {"filebase", VerbForm::kSuffix, VerbFilebase},
    {"filename", VerbForm::kSuffix, VerbFilename},
    {"filenm", VerbForm::kSuffix, VerbFilenm},
    {"filepath", VerbForm::kSuffix, VerbFilepath},
    {"fileext", VerbForm::kSuffix, VerbFileext},
    {"fileutc", VerbForm::kSuffix, VerbFileutc},
    {"filetype", VerbForm::kSuffix, VerbFiletype},
    {"filesize", VerbForm::kSuffix, VerbFilesize},
    {"filestat", VerbForm::kSuffixOrWhole, VerbFilestat},
    {"flush", VerbForm::kSuffix, VerbFlush},
    {"ff", VerbForm::kSuffix, VerbFf},
    {"flushall", VerbForm::kWhole, VerbFlushall},
    {"fork", VerbForm::kWhole, VerbFork},
    {"fields", VerbForm::kSuffix, VerbFields},
    {"field", VerbForm::kSuffix, VerbField},
    {"feild", VerbForm::kWhole, VerbField},
    {"field", VerbForm::kWhole, VerbField},
    {"flatten", VerbForm::kSuffix, VerbFlatten},
    {"fuzzy", VerbForm::kSuffix, VerbFuzzy},
    {"flush-stderr", VerbForm::kWhole, VerbFlushStderr},
    {"fwdslash", VerbForm::kSuffix, VerbFwdslash},
    {"fulltail", VerbForm::kWhole, VerbFulltail},
    {"fault", VerbForm::kWhole, VerbFault},
};

// Names are compared byte by byte, so "utcDATE" and "utcdate" are different words with different
// handlers. "UNI" is not found here at all: 'U' has no group of its own and falls to the default
// one.
constexpr VerbRow kUGroup[] = {
    {"utc", VerbForm::kSuffixOrWhole, VerbUtc},
    {"url/", VerbForm::kWhole, VerbUrlSlash},
    {"url", VerbForm::kSuffix, VerbUrl},
    {"unused_attributes", VerbForm::kWhole, VerbUnusedAttributes},
    {"url_domain", VerbForm::kSuffix, VerbUrlDomain},
    {"url_type", VerbForm::kWhole, VerbUrlType},
    {"uni", VerbForm::kWhole, VerbUni},
    {"unencase", VerbForm::kSuffix, VerbUnencase},
    {"urlize", VerbForm::kSuffix, VerbUrlize},
    {"unurlize", VerbForm::kSuffix, VerbUnurlize},
    {"unpkt.", VerbForm::kPrefix, VerbUnpkt},
    {"utcDATE", VerbForm::kSuffix, VerbUtcDATE},
    {"utcdate", VerbForm::kSuffix, VerbUtcdate},
    {"unlock.", VerbForm::kPrefix, VerbUnlock},
    {"unix", VerbForm::kWhole, VerbUnix},
    {"upper", VerbForm::kSuffix, VerbUpper},
    {"userly", VerbForm::kWhole, VerbUserly},
};

// "when" or "while" with a single dot matches nothing here, as the names hold two. The handler's
// suffix is the last byte of the name: offset 4 for "when:" and "when!", but the second dot,
// offset 5, for "when..".
constexpr VerbRow kWGroup[] = {
    {"when:", VerbForm::kPrefix, VerbWhen},
    {"when!", VerbForm::kPrefix, VerbWhen},
    {"when..", VerbForm::kPrefix, VerbWhen},
    {"whelse", VerbForm::kSuffix, VerbWhelse},
    {"win!", VerbForm::kPrefix, VerbWin},
    {"while!", VerbForm::kPrefix, VerbWhile},
    {"while..", VerbForm::kPrefix, VerbWhile},
    {"wipe", VerbForm::kSuffix, VerbWipe},
    {"write", VerbForm::kWhole, VerbWrite},
    {"wflush", VerbForm::kSuffix, VerbWflush},
    {"wraptext", VerbForm::kSuffix, VerbWraptext},
};

// Of these words only "base" is served both alone and with a suffix; a bare "body" or "bit" gets
// no row.
constexpr VerbRow kBGroup[] = {
    {"body", VerbForm::kSuffix, VerbBody},
    {"break", VerbForm::kWhole, VerbBreak},
    {"base", VerbForm::kSuffixOrWhole, VerbBase},
    {"bit", VerbForm::kSuffix, VerbBit},
    {"bitclr", VerbForm::kSuffix, VerbBitclr},
    {"bitset", VerbForm::kSuffix, VerbBitset},
    {"browser_nocache", VerbForm::kWhole, VerbBrowserNocache},
};

// "mkdir_txt" must be the complete operand, while "mkdir" needs a suffix directly behind its name.
// A bare "mkdir" therefore matches neither.
constexpr VerbRow kMGroup[] = {
    {"mv_txt", VerbForm::kWhole, VerbMvTxt},
    {"mkdir_txt", VerbForm::kWhole, VerbMkdirTxt},
    {"mapname", VerbForm::kWhole, VerbMapname},
    {"mkdir", VerbForm::kSuffix, VerbMkdir},
    {"mergepath", VerbForm::kSuffix, VerbMergepath},
    {"mergepairs", VerbForm::kSuffix, VerbMergepairs},
};

// "newcart" carries kVerbShopOnly: outside shop mode its row is passed over and the word stays
// unmatched, open to whatever the dispatcher tries next.
constexpr VerbRow kNGroup[] = {
    {"nl", VerbForm::kWhole, VerbNl},
    {"nohead", VerbForm::kWhole, VerbNohead},
    {"nocase", VerbForm::kWhole, VerbNocase},
    {"n_config", VerbForm::kWhole, VerbNConfig},
    {"n_custom", VerbForm::kWhole, VerbNCustom},
    {"n_payments", VerbForm::kWhole, VerbNPayments},
    {"n_domain", VerbForm::kWhole, VerbNDomain},
    {"n_global", VerbForm::kWhole, VerbNGlobal},
    {"nextrecord", VerbForm::kSuffix, VerbNextRecord},
    {"nosave", VerbForm::kSuffix, VerbNosave},
    {"nostderr", VerbForm::kWhole, VerbNostderr},
    {"newcart", VerbForm::kWhole, VerbNewcart, kVerbShopOnly},
    {"numeric", VerbForm::kWhole, VerbNumeric},
    {"now", VerbForm::kSuffix, VerbNow},
};

// "printout" does not depend on standing above "print": one must be the complete operand, the
// other needs a suffix behind its name.
constexpr VerbRow kPGroup[] = {
    {"popnvp.", VerbForm::kPrefix, VerbPopnvp},
    {"printout", VerbForm::kWhole, VerbPrintout},
    {"private", VerbForm::kWhole, VerbPrivate},
    {"path", VerbForm::kSuffix, VerbPath},
    {"priorrecord", VerbForm::kPrefix, VerbPriorRecord},
    {"pdos<:", VerbForm::kPrefix, VerbPdosIn},
    {"print", VerbForm::kSuffix, VerbPrint},
    {"paracase", VerbForm::kSuffix, VerbParacase},
    {"priority", VerbForm::kSuffix, VerbPriority},
    {"pagebuff", VerbForm::kWhole, VerbPagebuff},
    {"protocol", VerbForm::kWhole, VerbProtocol},
    {"pow", VerbForm::kSuffix, VerbPow},
};

// "vell" has two rows because its handlers differ: VerbVell with a suffix, VerbVellName without
// one. A single kSuffixOrWhole row could not express that. "vell-exe" and "vell-exe/" are further
// spellings that share the handlers of the bare "vell" and of "vell/".
constexpr VerbRow kVGroup[] = {
    {"voe", VerbForm::kSuffix, VerbVoe},
    {"vo", VerbForm::kSuffix, VerbVo},
    {"vtype", VerbForm::kSuffix, VerbVtype},
    {"vsize", VerbForm::kSuffix, VerbVsize},
    {"vctx", VerbForm::kSuffix, VerbVctx},
    {"valid_email", VerbForm::kSuffix, VerbValidEmail},
    {"vertpath", VerbForm::kSuffix, VerbVertpath},
    {"varname", VerbForm::kSuffix, VerbVarname},
    {"valcart", VerbForm::kWhole, VerbValcart},
    {"vers", VerbForm::kWhole, VerbVers},
    {"vertlist", VerbForm::kSuffix, VerbVertlist},
    {"vell", VerbForm::kSuffix, VerbVell},
    {"vell/", VerbForm::kWhole, VerbVellSlash},
    {"vell", VerbForm::kWhole, VerbVellName},
    {"vell-exe/", VerbForm::kWhole, VerbVellSlash},
    {"vell-exe", VerbForm::kWhole, VerbVellName},
    {"vdbize", VerbForm::kSuffix, VerbVdbize},
    {"vellnvp", VerbForm::kSuffix, VerbVellnvp},
};

// A word has to be listed in the group of its first byte. A 'q' name placed in kDefaultGroup would
// not be found through GroupForByte, which sends that byte here.
constexpr VerbRow kQGroup[] = {
    {"qsort", VerbForm::kSuffix, VerbQsort},
    {"quote_value", VerbForm::kSuffix, VerbQuoteValue},
};

// "x-shop." is the one prefix row: "x-shop.abc" matches it, with the suffix pointing at the dot.
constexpr VerbRow kXGroup[] = {
    {"xmp", VerbForm::kWhole, VerbXmp},
    {"xml", VerbForm::kSuffix, VerbXml},
    {"xmlfile", VerbForm::kSuffix, VerbXmlfile},
    {"xext", VerbForm::kWhole, VerbXext},
    {"x-printhead", VerbForm::kWhole, VerbXPrinthead},
    {"x-exit1", VerbForm::kWhole, VerbXExit1},
    {"x-exit2", VerbForm::kWhole, VerbXExit2},
    {"x-files", VerbForm::kWhole, VerbXFiles},
    {"x-args", VerbForm::kWhole, VerbXArgs},
    {"x-imbk", VerbForm::kWhole, VerbImbk},
    {"x-/imbk", VerbForm::kWhole, VerbImbkOff},
    {"x-out", VerbForm::kSuffix, VerbXOut},
    {"x-tags", VerbForm::kWhole, VerbXTags},
    {"x-classes", VerbForm::kWhole, VerbXClasses},
    {"x-alltags", VerbForm::kWhole, VerbXAlltags},
    {"x-shop.", VerbForm::kPrefix, VerbXShop},
};

// The '~' group has no names: every '~' word is a path or a table source.
constexpr VerbRow kSlashGroup[] = {
    {"/cart", VerbForm::kWhole, VerbCartPath, kVerbShopOnly},
    {"/carts/", VerbForm::kWhole, VerbCartsDir, kVerbShopOnly},
    {"/transfer", VerbForm::kWhole, VerbTransferOff},
    {"/vellweb/", VerbForm::kWhole, VerbWebrootSlash},
    {"/www/", VerbForm::kWhole, VerbWebrootSlash},
    {"/shop/", VerbForm::kWhole, VerbSlashShopSlash},
    {"/dept/", VerbForm::kWhole, VerbSlashDeptSlash},
    {"/global/", VerbForm::kWhole, VerbGlobalSlash},
    {"/mirror/", VerbForm::kWhole, VerbMirrorSlash},
    {"/utc", VerbForm::kWhole, VerbUtcBack},
};

// Serves first bytes that have no group of their own, such as 'a', 'd', 'h', 'l', 'o', '$' and the
// capitals. "HH:" takes the form with the colon, while a bare "HH" is left to kTailWords. "order"
// and "ORDER" have separate handlers, and both exist only in shop mode.
constexpr VerbRow kDefaultGroup[] = {
    {"dept", VerbForm::kWhole, VerbDept},
    {"dept/", VerbForm::kWhole, VerbDeptSlash},
    {"domain/", VerbForm::kWhole, VerbDomainSlash},
    {"domain", VerbForm::kWhole, VerbDomain},
    {"UNI", VerbForm::kWhole, VerbUniAgain},
    {"log", VerbForm::kSuffix, VerbLog},
    {"log10", VerbForm::kSuffix, VerbLog10},
    {"lf", VerbForm::kWhole, VerbLf},
    {"len", VerbForm::kSuffix, VerbLen},
    {"lower", VerbForm::kSuffix, VerbLower},
    {"linecnt", VerbForm::kSuffix, VerbLinecnt},
    {"linesz", VerbForm::kSuffix, VerbLinesz},
    {"literal", VerbForm::kWhole, VerbLiteral},
    {"load_dt", VerbForm::kWhole, VerbLoadDt},
    {"log_error", VerbForm::kSuffix, VerbLogError},
    {"listnext", VerbForm::kSuffix, VerbListnext},
    {"listprior", VerbForm::kSuffix, VerbListprior},
    {"++", VerbForm::kWhole, VerbPlusPlus},
    {"UrlToLocal", VerbForm::kSuffix, VerbUrlToLocal},
    {"MultiToLocal", VerbForm::kSuffix, VerbMultiToLocal},
    {"open", VerbForm::kSuffix, VerbOpen},
    {"OpenSocket", VerbForm::kSuffix, VerbOpenSocket},
    {"CloseSocket", VerbForm::kSuffix, VerbCloseSocket},
    {"SendSocket", VerbForm::kSuffix, VerbSendSocket},
    {"RecvSocket", VerbForm::kSuffix, VerbRecvSocket},
    {"objectof", VerbForm::kSuffix, VerbObjectof},
    {"obareaof", VerbForm::kSuffix, VerbObareaof},
    {"attrize", VerbForm::kSuffix, VerbAttrize},
    {"alarm.", VerbForm::kPrefix, VerbAlarmDot},
    {"amt", VerbForm::kSuffix, VerbAmt},
    {"autonum", VerbForm::kSuffix, VerbAutonum},
    {"atof", VerbForm::kSuffix, VerbAtof},
    {"atoi", VerbForm::kSuffix, VerbAtoi},
    {"atos", VerbForm::kSuffix, VerbAtos},
    {"atoc", VerbForm::kSuffix, VerbAtoc},
    {"abs", VerbForm::kSuffix, VerbAbs},
    {"asin", VerbForm::kSuffix, VerbAsin},
    {"acos", VerbForm::kSuffix, VerbAcos},
    {"atan", VerbForm::kSuffix, VerbAtan},
    {"dos<:", VerbForm::kPrefix, VerbDosIn},
    {"dos:", VerbForm::kPrefix, VerbDos},
    {"doxml", VerbForm::kSuffix, VerbDoxml},
    {"dorule", VerbForm::kSuffix, VerbDorule},
    {"disk_append", VerbForm::kSuffix, VerbDiskAppend},
    {"$", VerbForm::kEnvironment, VerbEnvironment},
    {"html", VerbForm::kSuffix, VerbHtml},
    {"htmlfile", VerbForm::kSuffix, VerbHtmlfile},
    {"htmlize", VerbForm::kSuffix, VerbHtmlize},
    {"hex", VerbForm::kSuffix, VerbHex},
    {"ktime", VerbForm::kWhole, VerbKtime},
    {"keycol", VerbForm::kSuffix, VerbKeycol},
    {"HH:", VerbForm::kPrefix, VerbHhPacket},
    {"dcd.", VerbForm::kPrefix, VerbDcdDot},
    {"DateToUtc", VerbForm::kSuffix, VerbDateToUtc},
    {"dosql", VerbForm::kSuffix, VerbDosql},
    {"SqlStatus", VerbForm::kWhole, VerbSqlStatus},
    {"SqlDisconnect", VerbForm::kWhole, VerbSqlDisconnect},
    {"SqlUseProtocol", VerbForm::kSuffix, VerbSqlUseProtocol},
    {"SqlType", VerbForm::kWhole, VerbSqlType},
    {"SqlProtocol", VerbForm::kWholeOrSuffix, VerbSqlProtocol},
    {"SqlProtocols", VerbForm::kWhole, VerbSqlProtocols},
    {"Encrypt", VerbForm::kSuffix, VerbEncrypt},
    {"Decrypt", VerbForm::kSuffix, VerbDecrypt},
    {"SqlAble?", VerbForm::kWhole, VerbSqlAble},
    {"SqlVars", VerbForm::kSuffix, VerbSqlVars},
    {"Status", VerbForm::kSuffix, VerbStatus},
    {"Header", VerbForm::kSuffix, VerbHeader},
    {"Content-type", VerbForm::kSuffix, VerbContentType},
    {"ORDER", VerbForm::kWhole, VerbOrderAgain, kVerbShopOnly},
    {"order", VerbForm::kWhole, VerbOrder, kVerbShopOnly},
};

// Words of the common tail, tried after the user definitions and the icon
// libraries (a user definition of one of these names wins).
constexpr VerbRow kTailWords[] = {
    {"DATE", VerbForm::kWhole, VerbDateText},
    {"time", VerbForm::kWhole, VerbTimeText},
    {"mm", VerbForm::kWhole, VerbMonthDigits},
    {"dd", VerbForm::kWhole, VerbDay},
    {"yy", VerbForm::kWhole, VerbYear2},
    {"yyyy", VerbForm::kWhole, VerbYear4},
    {"ddd", VerbForm::kWhole, VerbDayOfYear},
    {"HH", VerbForm::kWhole, VerbHour},
    {"MM", VerbForm::kWhole, VerbMinute},
    {"SS", VerbForm::kWhole, VerbSecond},
    {"ww", VerbForm::kWhole, VerbWeekdayNumber},
    {"wkday", VerbForm::kWhole, VerbWkday},
    {"weekday", VerbForm::kWhole, VerbWeekday},
    {"mon", VerbForm::kWhole, VerbMon},
    {"month", VerbForm::kWhole, VerbMonth},
    {"tmz", VerbForm::kWhole, VerbTmz},
    {"datestring", VerbForm::kWhole, VerbDatestring},
    {"raw_posts", VerbForm::kWhole, VerbRawPosts},
    {"cooked_posts", VerbForm::kWhole, VerbCookedPosts},
    {"raw_gets", VerbForm::kWhole, VerbRawGets},
};

// N is taken from the array, so a row added to a table is counted without another change. The
// group keeps only a pointer to the rows, so a table must have static storage.
template <size_t N>
constexpr VerbGroup Group(const char* label, const VerbRow (&rows)[N]) {
  return VerbGroup{label, rows, N};
}

// A one-letter label is also the first byte that ByteGroups files the group under. "early" and
// "tail" get no byte because their labels are longer, and "default" fills the gaps. The '~' entry
// has no rows but still claims its byte, so a '~' word is not tried against the default names.
const VerbGroup kGroups[] = {
    Group("early", kEarlyForms),
    Group(".", kDotGroup),
    Group(":", kColonGroup),
    Group("e", kEGroup),
    Group("i", kIGroup),
    Group("c", kCGroup),
    Group("s", kSGroup),
    Group("r", kRGroup),
    Group("t", kTGroup),
    Group("f", kFGroup),
    Group("u", kUGroup),
    Group("w", kWGroup),
    Group("b", kBGroup),
    Group("m", kMGroup),
    Group("n", kNGroup),
    Group("p", kPGroup),
    Group("v", kVGroup),
    Group("q", kQGroup),
    Group("x", kXGroup),
    VerbGroup{"~", nullptr, 0},
    Group("/", kSlashGroup),
    Group("default", kDefaultGroup),
    Group("tail", kTailWords),
};
constexpr size_t kGroupCount = sizeof kGroups / sizeof kGroups[0];

// Group of each first byte: one lookup before any name test.
const std::array<const VerbGroup*, 256>& ByteGroups() {
  // Built once, on first use; the entries point into kGroups, which lives as long as the program.
  static const std::array<const VerbGroup*, 256> table = [] {
    std::array<const VerbGroup*, 256> t{};
    const VerbGroup* fallback = nullptr;
    // The label has to stay "default": with no such group the fallback is null, and GroupForByte
    // would dereference it for a byte without its own group.
    for (const VerbGroup& g : kGroups)
      if (std::strcmp(g.label, "default") == 0) fallback = &g;
    // The fill comes first so that the one-letter groups can then overwrite their own bytes; the
    // other way round it would erase them.
    t.fill(fallback);
    for (const VerbGroup& g : kGroups)
      if (std::strlen(g.label) == 1) t[static_cast<unsigned char>(g.label[0])] = &g;
    return t;
  }();
  return table;
}

bool Starts(Span op, std::string_view name) {
  // The length test comes first and keeps memcmp inside an operand shorter than the name.
  return op.size() >= name.size() && std::memcmp(op.data(), name.data(), name.size()) == 0;
}

// The suffix a prefix-form handler sees: the name's own last byte when it is
// a verb-suffix character.
const char* PrefixSuffix(Span op, std::string_view name) {
  if (name.empty()) return nullptr;
  // The caller has already matched the name, so this byte lies within the operand. The pointer
  // goes into the operand, not the table, which lets the handler move on from it to the arguments:
  // for "ex.foo" it is offset 2. A name that ends in a letter, such as ":lit", gives null.
  const char* last = op.data() + name.size() - 1;
  return (CharClass(*last) & kClsVerbSuffix) ? last : nullptr;
}

}  // namespace

// The list includes the '~' group, whose rows are null, so a caller has to go by each group's
// count before it reads a row.
const VerbGroup* VerbGroups(size_t* count) {
  *count = kGroupCount;
  return kGroups;
}

// Where char is signed, bytes from 0x80 up would be negative indexes without the cast. They have
// no group of their own and get the default one.
const VerbGroup& GroupForByte(char first) { return *ByteGroups()[static_cast<unsigned char>(first)]; }

// Tries the rows in table order and returns the first that fits, so order decides wherever two
// rows could accept one operand. Null means that no row fits. `*suffix` has a meaning only
// together with a returned row: for an empty group it is not even written.
const VerbRow* MatchVerb(const VerbGroup& group, Span op, const char** suffix) {
  const char* end = SpanEnd(op);
  const bool shop = g_ctx->shop_mode != 0;
  for (size_t i = 0; i < group.count; ++i) {
    const VerbRow& row = group.rows[i];
    // The row is passed over before its name is tested, so outside shop mode it cannot hide a
    // later row.
    if ((row.flags & kVerbShopOnly) && !shop) continue;
    const std::string_view name = row.name;
    const size_t n = name.size();
    // At most one of the two tests holds, since one needs the exact length and the other a longer
    // operand. For the name "utc", the operand "utc" is whole, while "utc." leaves one byte for
    // IsSuffixOnlyWord. Its size test runs first, so that call starts on a byte of the operand.
    const bool whole = op.size() == n && Starts(op, name);
    const bool suffixed = op.size() > n && Starts(op, name) && IsSuffixOnlyWord(op.data() + n, end);
    *suffix = nullptr;
    switch (row.form) {
      case VerbForm::kWhole:
        if (whole) return &row;
        break;
      case VerbForm::kSuffix:
        if (suffixed) {
          *suffix = op.data() + n;
          return &row;
        }
        break;
      // Both forms behave alike: a bare word leaves the suffix null, a suffixed one points it just
      // behind the name.
      case VerbForm::kSuffixOrWhole:
      case VerbForm::kWholeOrSuffix:
        if (whole) return &row;
        if (suffixed) {
          *suffix = op.data() + n;
          return &row;
        }
        break;
      // Anything may follow the name, including nothing: the row "ex." fits both "ex." and
      // "ex.foo".
      case VerbForm::kPrefix:
        if (Starts(op, name)) {
          *suffix = PrefixSuffix(op, name);
          return &row;
        }
        break;
      // The size is checked before op[n] is read. ".lit" and ".lit 5" fit the row ".lit"; ".lit5"
      // does not and goes on to the number row.
      case VerbForm::kPrefixExact:
        if (Starts(op, name) && (op.size() == n || IsBlank(op[n]))) {
          *suffix = PrefixSuffix(op, name);
          return &row;
        }
        break;
      // The digit must touch the name. The suffix stays null, so the handler has to locate the
      // number from the operand itself.
      case VerbForm::kPrefixNumber:
        if (op.size() > n && Starts(op, name) && IsAsciiDigit(op[n])) return &row;
        break;
      // Only the first byte counts and the row's name is not consulted, so "$HOME" and a lone "$"
      // both fit.
      case VerbForm::kEnvironment:
        if (!op.empty() && op[0] == '$') return &row;
        break;
    }
  }
  return nullptr;
}
