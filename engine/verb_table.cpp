// The verb table: every built-in word of the language, one ordered table per
// first-byte group, in the order the dispatcher tries them. A row whose
// handler is kNotBuilt belongs to a verb family that is not built yet; the
// family that builds it puts its handler (declared in engine/verbs/families.h)
// in the row and takes the entry off the list in tests/unit/verb_table_test.cpp.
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

constexpr VerbRow kDotGroup[] = {
    {".", VerbForm::kPrefixExact, VerbDot},
    {".+", VerbForm::kWhole, VerbDotPlus},
    {".-", VerbForm::kWhole, VerbDotMinus},
    {".lit", VerbForm::kPrefixExact, VerbDotLit},
    {".#", VerbForm::kPrefix, VerbDotNumber},
    {".lit", VerbForm::kPrefixNumber, VerbDotLitNumber},
};

constexpr VerbRow kColonGroup[] = {
    {":", VerbForm::kPrefixExact, VerbColon},
    {":#", VerbForm::kPrefix, VerbColonNumber},
    {":xmp", VerbForm::kPrefix, VerbColonXmp},
    {":lit", VerbForm::kPrefix, VerbColonLit},
    {":area", VerbForm::kPrefix, VerbColonArea},
};

constexpr VerbRow kEGroup[] = {
    {"exit", VerbForm::kWhole, VerbExit},
    {"exists.", VerbForm::kPrefix, kNotBuilt},
    {"ex.", VerbForm::kPrefix, VerbExDot},
    {"ex", VerbForm::kWhole, VerbEx},
    {"eachrecord", VerbForm::kSuffix, VerbEachRecord},
    {"eachfield!", VerbForm::kPrefix, VerbEachField},
    {"eachfield:", VerbForm::kPrefix, VerbEachField},
    {"eachfield.", VerbForm::kPrefix, VerbEachField},
    {"eachpair", VerbForm::kSuffix, kNotBuilt},
    {"eachchar", VerbForm::kSuffix, kNotBuilt},
    {"eachword", VerbForm::kSuffix, kNotBuilt},
    {"eachline", VerbForm::kSuffix, kNotBuilt},
    {"eachverb", VerbForm::kSuffix, VerbEachverb},
    {"eachvar", VerbForm::kSuffix, kNotBuilt},
    {"eachattr", VerbForm::kSuffix, kNotBuilt},
    {"eachcapsule", VerbForm::kSuffix, VerbEachcapsule},
    {"editize", VerbForm::kSuffix, kNotBuilt},
    {"encase", VerbForm::kSuffix, kNotBuilt},
    {"evaluate", VerbForm::kWhole, VerbEvaluate},
    {"error", VerbForm::kSuffix, kNotBuilt},
};

constexpr VerbRow kIGroup[] = {
    {"iurl/", VerbForm::kWhole, VerbIurlSlash},
    {"iurl", VerbForm::kSuffix, VerbIurl},
    {"ipath", VerbForm::kSuffix, VerbIpath},
    {"iflm.", VerbForm::kPrefix, VerbIflm},
    {"ifgf", VerbForm::kSuffix, VerbIfgf},
    {"ifyes", VerbForm::kSuffix, kNotBuilt},
    {"int", VerbForm::kSuffix, kNotBuilt},
    {"incfld", VerbForm::kSuffixOrWhole, VerbIncfld},
    {"include_xml", VerbForm::kSuffix, kNotBuilt},
    {"include", VerbForm::kSuffix, kNotBuilt},
    {"isImageFile", VerbForm::kSuffix, kNotBuilt},
    {"isGlobal", VerbForm::kWholeOrSuffix, kNotBuilt},
    {"iterate_do_verbs", VerbForm::kWhole, VerbIterateDoVerbs},
    {"isWarnings", VerbForm::kWhole, kNotBuilt},
    {"isErrors", VerbForm::kWhole, kNotBuilt},
    {"iv", VerbForm::kSuffix, kNotBuilt},
    {"inputing", VerbForm::kWhole, kNotBuilt},
    {"ipreserve", VerbForm::kWhole, kNotBuilt},
    {"is_input", VerbForm::kSuffix, kNotBuilt},
    {"is_from_input", VerbForm::kSuffix, kNotBuilt},
    {"is_vsafe", VerbForm::kSuffix, kNotBuilt},
    {"inclib", VerbForm::kSuffix, kNotBuilt},
    {"ifnum", VerbForm::kSuffix, kNotBuilt},
    {"istext", VerbForm::kSuffix, kNotBuilt},
    {"itoa", VerbForm::kSuffix, kNotBuilt},
    {"ifquoteable", VerbForm::kSuffix, kNotBuilt},
};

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
    {"chdir", VerbForm::kSuffix, kNotBuilt},
    {"cwd", VerbForm::kWhole, kNotBuilt},
    {"cp_txt", VerbForm::kWhole, kNotBuilt},
    {"clip", VerbForm::kSuffix, kNotBuilt},
    {"cmddir", VerbForm::kWhole, kNotBuilt},
    {"char", VerbForm::kSuffix, kNotBuilt},
    {"compute_server_url", VerbForm::kWhole, VerbComputeServerUrl},
    {"cellize", VerbForm::kSuffix, kNotBuilt},
    {"cos", VerbForm::kSuffix, kNotBuilt},
};

constexpr VerbRow kSGroup[] = {
    {"set", VerbForm::kSuffix, kNotBuilt},
    {"seekword", VerbForm::kSuffix, kNotBuilt},
    {"seekstr", VerbForm::kSuffix, kNotBuilt},
    {"substr", VerbForm::kSuffix, kNotBuilt},
    {"seekor", VerbForm::kSuffix, kNotBuilt},
    {"seekand", VerbForm::kSuffix, kNotBuilt},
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
    {"seek", VerbForm::kSuffix, kNotBuilt},
    {"seekput", VerbForm::kSuffix, kNotBuilt},
    {"seekskip", VerbForm::kSuffix, kNotBuilt},
    {"seekreset", VerbForm::kSuffix, kNotBuilt},
    {"seekpush", VerbForm::kSuffix, kNotBuilt},
    {"seekpop", VerbForm::kSuffix, kNotBuilt},
    {"sendfile.", VerbForm::kPrefix, kNotBuilt},
    {"send-stderr", VerbForm::kSuffix, kNotBuilt},
    {"spawn", VerbForm::kSuffix, kNotBuilt},
    {"showenv", VerbForm::kWhole, kNotBuilt},
    {"sleep", VerbForm::kSuffix, kNotBuilt},
    {"squeeze", VerbForm::kSuffix, kNotBuilt},
    {"setfields", VerbForm::kSuffix, VerbSetfields},
    {"slot", VerbForm::kSuffix, kNotBuilt},
    {"strip_tags", VerbForm::kSuffix, kNotBuilt},
    {"skip_records", VerbForm::kSuffix, VerbSkipRecords},
    {"sysutc", VerbForm::kWhole, kNotBuilt},
    {"sorted", VerbForm::kWhole, VerbSorted},
    {"skipfirst", VerbForm::kWhole, kNotBuilt},
    {"sqrt", VerbForm::kSuffix, kNotBuilt},
    {"sin", VerbForm::kSuffix, kNotBuilt},
    {"soft", VerbForm::kWhole, VerbSoft},
    {"setform", VerbForm::kSuffix, VerbSetform},
};

constexpr VerbRow kRGroup[] = {
    {"rt", VerbForm::kWhole, VerbRt},
    {"reverse", VerbForm::kWhole, kNotBuilt},
    {"record", VerbForm::kSuffixOrWhole, VerbRecord},
    {"rcd", VerbForm::kWhole, VerbRcd},
    {"repkt", VerbForm::kSuffix, VerbRepkt},
    {"refvalue", VerbForm::kSuffix, kNotBuilt},
    {"refname", VerbForm::kSuffix, kNotBuilt},
    {"read.", VerbForm::kPrefix, kNotBuilt},
    {"read", VerbForm::kWhole, kNotBuilt},
    {"remainder", VerbForm::kSuffix, kNotBuilt},
    {"rewind", VerbForm::kWhole, kNotBuilt},
    {"rand", VerbForm::kSuffix, kNotBuilt},
    {"rm_txt", VerbForm::kWhole, kNotBuilt},
    {"rmdir_txt", VerbForm::kWhole, kNotBuilt},
    {"rm", VerbForm::kSuffix, kNotBuilt},
    {"rmdir", VerbForm::kSuffix, kNotBuilt},
    {"reurl.", VerbForm::kPrefix, VerbReurl},
    {"rcd.", VerbForm::kPrefix, VerbRcdDot},
    {"rem", VerbForm::kSuffix, VerbRem},
    {"revslash", VerbForm::kSuffix, kNotBuilt},
    {"rpath", VerbForm::kSuffix, kNotBuilt},
    {"rtime", VerbForm::kWhole, kNotBuilt},
};

constexpr VerbRow kTGroup[] = {
    {"tab", VerbForm::kWhole, VerbTab},
    {"tseek..", VerbForm::kPrefix, kNotBuilt},
    {"tnext", VerbForm::kWhole, kNotBuilt},
    {"tskip", VerbForm::kWhole, kNotBuilt},
    {"tputw.", VerbForm::kPrefix, kNotBuilt},
    {"tputa", VerbForm::kSuffix, kNotBuilt},
    {"tgetw", VerbForm::kWhole, kNotBuilt},
    {"tgeta", VerbForm::kWhole, kNotBuilt},
    {"tag_content", VerbForm::kSuffix, kNotBuilt},
    {"tagname", VerbForm::kSuffix, kNotBuilt},
    {"textfile", VerbForm::kSuffix, kNotBuilt},
    {"timer", VerbForm::kWhole, kNotBuilt},
    {"transfer", VerbForm::kWhole, VerbTransfer},
    {"transfer?", VerbForm::kWhole, VerbTransferTest},
    {"times", VerbForm::kSuffix, VerbTimes},
    {"thisext", VerbForm::kWhole, VerbThisext},
    {"thisform", VerbForm::kWhole, VerbThisform},
    {"thispage", VerbForm::kWhole, VerbThispage},
    {"thisdir", VerbForm::kWhole, kNotBuilt},
    {"thisfm", VerbForm::kWhole, VerbThisfm},
    {"tagize", VerbForm::kSuffix, kNotBuilt},
    {"typename", VerbForm::kSuffix, kNotBuilt},
    {"typequal", VerbForm::kSuffix, kNotBuilt},
    {"tan", VerbForm::kSuffix, kNotBuilt},
};

constexpr VerbRow kFGroup[] = {
    {"fld", VerbForm::kWhole, VerbFld},
    {"filebase", VerbForm::kSuffix, VerbFilebase},
    {"filename", VerbForm::kSuffix, kNotBuilt},
    {"filenm", VerbForm::kSuffix, kNotBuilt},
    {"filepath", VerbForm::kSuffix, kNotBuilt},
    {"fileext", VerbForm::kSuffix, kNotBuilt},
    {"fileutc", VerbForm::kSuffix, kNotBuilt},
    {"filetype", VerbForm::kSuffix, kNotBuilt},
    {"filesize", VerbForm::kSuffix, kNotBuilt},
    {"filestat", VerbForm::kSuffixOrWhole, kNotBuilt},
    {"flush", VerbForm::kSuffix, VerbFlush},
    {"ff", VerbForm::kSuffix, VerbFf},
    {"flushall", VerbForm::kWhole, VerbFlushall},
    {"fork", VerbForm::kWhole, kNotBuilt},
    {"fields", VerbForm::kSuffix, VerbFields},
    {"field", VerbForm::kSuffix, VerbField},
    {"feild", VerbForm::kWhole, VerbField},
    {"field", VerbForm::kWhole, VerbField},
    {"flatten", VerbForm::kSuffix, kNotBuilt},
    {"fuzzy", VerbForm::kSuffix, kNotBuilt},
    {"flush-stderr", VerbForm::kWhole, kNotBuilt},
    {"fwdslash", VerbForm::kSuffix, kNotBuilt},
    {"fulltail", VerbForm::kWhole, VerbFulltail},
    {"fault", VerbForm::kWhole, kNotBuilt},
};

constexpr VerbRow kUGroup[] = {
    {"utc", VerbForm::kSuffixOrWhole, kNotBuilt},
    {"url/", VerbForm::kWhole, VerbUrlSlash},
    {"url", VerbForm::kSuffix, VerbUrl},
    {"unused_attributes", VerbForm::kWhole, kNotBuilt},
    {"url_domain", VerbForm::kSuffix, VerbUrlDomain},
    {"url_type", VerbForm::kWhole, VerbUrlType},
    {"uni", VerbForm::kWhole, VerbUni},
    {"unencase", VerbForm::kSuffix, kNotBuilt},
    {"urlize", VerbForm::kSuffix, VerbUrlize},
    {"unurlize", VerbForm::kSuffix, VerbUnurlize},
    {"unpkt.", VerbForm::kPrefix, VerbUnpkt},
    {"utcDATE", VerbForm::kSuffix, kNotBuilt},
    {"utcdate", VerbForm::kSuffix, kNotBuilt},
    {"unlock.", VerbForm::kPrefix, VerbUnlock},
    {"unix", VerbForm::kWhole, kNotBuilt},
    {"upper", VerbForm::kSuffix, kNotBuilt},
    {"userly", VerbForm::kWhole, VerbUserly},
};

constexpr VerbRow kWGroup[] = {
    {"when:", VerbForm::kPrefix, VerbWhen},
    {"when!", VerbForm::kPrefix, VerbWhen},
    {"when..", VerbForm::kPrefix, VerbWhen},
    {"whelse", VerbForm::kSuffix, VerbWhelse},
    {"win!", VerbForm::kPrefix, kNotBuilt},
    {"while!", VerbForm::kPrefix, VerbWhile},
    {"while..", VerbForm::kPrefix, VerbWhile},
    {"wipe", VerbForm::kSuffix, kNotBuilt},
    {"write", VerbForm::kWhole, kNotBuilt},
    {"wflush", VerbForm::kSuffix, VerbWflush},
    {"wraptext", VerbForm::kSuffix, kNotBuilt},
};

constexpr VerbRow kBGroup[] = {
    {"body", VerbForm::kSuffix, VerbBody},
    {"break", VerbForm::kWhole, VerbBreak},
    {"base", VerbForm::kSuffixOrWhole, VerbBase},
    {"bit", VerbForm::kSuffix, kNotBuilt},
    {"bitclr", VerbForm::kSuffix, kNotBuilt},
    {"bitset", VerbForm::kSuffix, kNotBuilt},
    {"browser_nocache", VerbForm::kWhole, VerbBrowserNocache},
};

constexpr VerbRow kMGroup[] = {
    {"mv_txt", VerbForm::kWhole, kNotBuilt},
    {"mkdir_txt", VerbForm::kWhole, kNotBuilt},
    {"mapname", VerbForm::kWhole, VerbMapname},
    {"mkdir", VerbForm::kSuffix, kNotBuilt},
    {"mergepath", VerbForm::kSuffix, kNotBuilt},
    {"mergepairs", VerbForm::kSuffix, VerbMergepairs},
};

constexpr VerbRow kNGroup[] = {
    {"nl", VerbForm::kWhole, VerbNl},
    {"nohead", VerbForm::kWhole, VerbNohead},
    {"nocase", VerbForm::kWhole, VerbNocase},
    {"n_config", VerbForm::kWhole, kNotBuilt},
    {"n_custom", VerbForm::kWhole, kNotBuilt},
    {"n_payments", VerbForm::kWhole, kNotBuilt},
    {"n_domain", VerbForm::kWhole, kNotBuilt},
    {"n_global", VerbForm::kWhole, kNotBuilt},
    {"nextrecord", VerbForm::kSuffix, VerbNextRecord},
    {"nosave", VerbForm::kSuffix, VerbNosave},
    {"nostderr", VerbForm::kWhole, kNotBuilt},
    {"newcart", VerbForm::kWhole, VerbNewcart, kVerbShopOnly},
    {"numeric", VerbForm::kWhole, VerbNumeric},
    {"now", VerbForm::kSuffix, VerbNow},
};

constexpr VerbRow kPGroup[] = {
    {"popnvp.", VerbForm::kPrefix, VerbPopnvp},
    {"printout", VerbForm::kWhole, VerbPrintout},
    {"private", VerbForm::kWhole, kNotBuilt},
    {"path", VerbForm::kSuffix, kNotBuilt},
    {"priorrecord", VerbForm::kPrefix, VerbPriorRecord},
    {"pdos<:", VerbForm::kPrefix, kNotBuilt},
    {"print", VerbForm::kSuffix, kNotBuilt},
    {"paracase", VerbForm::kSuffix, kNotBuilt},
    {"priority", VerbForm::kSuffix, kNotBuilt},
    {"pagebuff", VerbForm::kWhole, VerbPagebuff},
    {"protocol", VerbForm::kWhole, VerbProtocol},
    {"pow", VerbForm::kSuffix, kNotBuilt},
};

constexpr VerbRow kVGroup[] = {
    {"voe", VerbForm::kSuffix, kNotBuilt},
    {"vo", VerbForm::kSuffix, kNotBuilt},
    {"vtype", VerbForm::kSuffix, kNotBuilt},
    {"vsize", VerbForm::kSuffix, kNotBuilt},
    {"vctx", VerbForm::kSuffix, kNotBuilt},
    {"valid_email", VerbForm::kSuffix, VerbValidEmail},
    {"vertpath", VerbForm::kSuffix, kNotBuilt},
    {"varname", VerbForm::kSuffix, kNotBuilt},
    {"valcart", VerbForm::kWhole, VerbValcart},
    {"vers", VerbForm::kWhole, kNotBuilt},
    {"vertlist", VerbForm::kSuffix, kNotBuilt},
    {"vell", VerbForm::kSuffix, VerbVell},
    {"vell/", VerbForm::kWhole, VerbVellSlash},
    {"vell", VerbForm::kWhole, VerbVellName},
    {"vell-exe/", VerbForm::kWhole, VerbVellSlash},
    {"vell-exe", VerbForm::kWhole, VerbVellName},
    {"vdbize", VerbForm::kSuffix, VerbVdbize},
    {"vellnvp", VerbForm::kSuffix, VerbVellnvp},
};

constexpr VerbRow kQGroup[] = {
    {"qsort", VerbForm::kSuffix, kNotBuilt},
    {"quote_value", VerbForm::kSuffix, kNotBuilt},
};

constexpr VerbRow kXGroup[] = {
    {"xmp", VerbForm::kWhole, VerbXmp},
    {"xml", VerbForm::kSuffix, kNotBuilt},
    {"xmlfile", VerbForm::kSuffix, kNotBuilt},
    {"xext", VerbForm::kWhole, VerbXext},
    {"x-printhead", VerbForm::kWhole, kNotBuilt},
    {"x-exit1", VerbForm::kWhole, kNotBuilt},
    {"x-exit2", VerbForm::kWhole, kNotBuilt},
    {"x-files", VerbForm::kWhole, kNotBuilt},
    {"x-args", VerbForm::kWhole, kNotBuilt},
    {"x-imbk", VerbForm::kWhole, VerbImbk},
    {"x-/imbk", VerbForm::kWhole, VerbImbkOff},
    {"x-out", VerbForm::kSuffix, kNotBuilt},
    {"x-tags", VerbForm::kWhole, kNotBuilt},
    {"x-classes", VerbForm::kWhole, kNotBuilt},
    {"x-alltags", VerbForm::kWhole, kNotBuilt},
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
    {"/utc", VerbForm::kWhole, kNotBuilt},
};

constexpr VerbRow kDefaultGroup[] = {
    {"dept", VerbForm::kWhole, VerbDept},
    {"dept/", VerbForm::kWhole, VerbDeptSlash},
    {"domain/", VerbForm::kWhole, VerbDomainSlash},
    {"domain", VerbForm::kWhole, VerbDomain},
    {"UNI", VerbForm::kWhole, VerbUniAgain},
    {"log", VerbForm::kSuffix, kNotBuilt},
    {"log10", VerbForm::kSuffix, kNotBuilt},
    {"lf", VerbForm::kWhole, VerbLf},
    {"len", VerbForm::kSuffix, kNotBuilt},
    {"lower", VerbForm::kSuffix, kNotBuilt},
    {"linecnt", VerbForm::kSuffix, kNotBuilt},
    {"linesz", VerbForm::kSuffix, kNotBuilt},
    {"literal", VerbForm::kWhole, kNotBuilt},
    {"load_dt", VerbForm::kWhole, VerbLoadDt},
    {"log_error", VerbForm::kSuffix, kNotBuilt},
    {"listnext", VerbForm::kSuffix, kNotBuilt},
    {"listprior", VerbForm::kSuffix, kNotBuilt},
    {"++", VerbForm::kWhole, kNotBuilt},
    {"UrlToLocal", VerbForm::kSuffix, VerbUrlToLocal},
    {"MultiToLocal", VerbForm::kSuffix, VerbMultiToLocal},
    {"open", VerbForm::kSuffix, kNotBuilt},
    {"OpenSocket", VerbForm::kSuffix, VerbOpenSocket},
    {"CloseSocket", VerbForm::kSuffix, VerbCloseSocket},
    {"SendSocket", VerbForm::kSuffix, VerbSendSocket},
    {"RecvSocket", VerbForm::kSuffix, VerbRecvSocket},
    {"objectof", VerbForm::kSuffix, kNotBuilt},
    {"obareaof", VerbForm::kSuffix, kNotBuilt},
    {"attrize", VerbForm::kSuffix, kNotBuilt},
    {"alarm.", VerbForm::kPrefix, kNotBuilt},
    {"amt", VerbForm::kSuffix, kNotBuilt},
    {"autonum", VerbForm::kSuffix, VerbAutonum},
    {"atof", VerbForm::kSuffix, kNotBuilt},
    {"atoi", VerbForm::kSuffix, kNotBuilt},
    {"atos", VerbForm::kSuffix, kNotBuilt},
    {"atoc", VerbForm::kSuffix, kNotBuilt},
    {"abs", VerbForm::kSuffix, kNotBuilt},
    {"asin", VerbForm::kSuffix, kNotBuilt},
    {"acos", VerbForm::kSuffix, kNotBuilt},
    {"atan", VerbForm::kSuffix, kNotBuilt},
    {"dos<:", VerbForm::kPrefix, kNotBuilt},
    {"dos:", VerbForm::kPrefix, kNotBuilt},
    {"doxml", VerbForm::kSuffix, kNotBuilt},
    {"dorule", VerbForm::kSuffix, VerbDorule},
    {"disk_append", VerbForm::kSuffix, kNotBuilt},
    {"$", VerbForm::kEnvironment, VerbEnvironment},
    {"html", VerbForm::kSuffix, kNotBuilt},
    {"htmlfile", VerbForm::kSuffix, kNotBuilt},
    {"htmlize", VerbForm::kSuffix, kNotBuilt},
    {"hex", VerbForm::kSuffix, kNotBuilt},
    {"ktime", VerbForm::kWhole, kNotBuilt},
    {"keycol", VerbForm::kSuffix, VerbKeycol},
    {"HH:", VerbForm::kPrefix, VerbHhPacket},
    {"dcd.", VerbForm::kPrefix, VerbDcdDot},
    {"DateToUtc", VerbForm::kSuffix, kNotBuilt},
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
    {"Status", VerbForm::kSuffix, kNotBuilt},
    {"Header", VerbForm::kSuffix, kNotBuilt},
    {"Content-type", VerbForm::kSuffix, kNotBuilt},
    {"ORDER", VerbForm::kWhole, VerbOrderAgain, kVerbShopOnly},
    {"order", VerbForm::kWhole, VerbOrder, kVerbShopOnly},
};

// Words of the common tail, tried after the user definitions and the icon
// libraries (a user definition of one of these names wins).
constexpr VerbRow kTailWords[] = {
    {"DATE", VerbForm::kWhole, kNotBuilt},
    {"time", VerbForm::kWhole, kNotBuilt},
    {"mm", VerbForm::kWhole, kNotBuilt},
    {"dd", VerbForm::kWhole, kNotBuilt},
    {"yy", VerbForm::kWhole, kNotBuilt},
    {"yyyy", VerbForm::kWhole, kNotBuilt},
    {"ddd", VerbForm::kWhole, kNotBuilt},
    {"HH", VerbForm::kWhole, kNotBuilt},
    {"MM", VerbForm::kWhole, kNotBuilt},
    {"SS", VerbForm::kWhole, kNotBuilt},
    {"ww", VerbForm::kWhole, kNotBuilt},
    {"wkday", VerbForm::kWhole, kNotBuilt},
    {"weekday", VerbForm::kWhole, kNotBuilt},
    {"mon", VerbForm::kWhole, kNotBuilt},
    {"month", VerbForm::kWhole, kNotBuilt},
    {"tmz", VerbForm::kWhole, kNotBuilt},
    {"datestring", VerbForm::kWhole, kNotBuilt},
    {"raw_posts", VerbForm::kWhole, VerbRawPosts},
    {"cooked_posts", VerbForm::kWhole, VerbCookedPosts},
    {"raw_gets", VerbForm::kWhole, VerbRawGets},
};

template <size_t N>
constexpr VerbGroup Group(const char* label, const VerbRow (&rows)[N]) {
  return VerbGroup{label, rows, N};
}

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
  static const std::array<const VerbGroup*, 256> table = [] {
    std::array<const VerbGroup*, 256> t{};
    const VerbGroup* fallback = nullptr;
    for (const VerbGroup& g : kGroups)
      if (std::strcmp(g.label, "default") == 0) fallback = &g;
    t.fill(fallback);
    for (const VerbGroup& g : kGroups)
      if (std::strlen(g.label) == 1) t[static_cast<unsigned char>(g.label[0])] = &g;
    return t;
  }();
  return table;
}

bool Starts(Span op, std::string_view name) {
  return op.size() >= name.size() && std::memcmp(op.data(), name.data(), name.size()) == 0;
}

// The suffix a prefix-form handler sees: the name's own last byte when it is
// a verb-suffix character.
const char* PrefixSuffix(Span op, std::string_view name) {
  if (name.empty()) return nullptr;
  const char* last = op.data() + name.size() - 1;
  return (CharClass(*last) & kClsVerbSuffix) ? last : nullptr;
}

}  // namespace

const VerbGroup* VerbGroups(size_t* count) {
  *count = kGroupCount;
  return kGroups;
}

const VerbGroup& GroupForByte(char first) { return *ByteGroups()[static_cast<unsigned char>(first)]; }

const VerbRow* MatchVerb(const VerbGroup& group, Span op, const char** suffix) {
  const char* end = SpanEnd(op);
  const bool shop = g_ctx->shop_mode != 0;
  for (size_t i = 0; i < group.count; ++i) {
    const VerbRow& row = group.rows[i];
    if ((row.flags & kVerbShopOnly) && !shop) continue;
    const std::string_view name = row.name;
    const size_t n = name.size();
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
      case VerbForm::kSuffixOrWhole:
      case VerbForm::kWholeOrSuffix:
        if (whole) return &row;
        if (suffixed) {
          *suffix = op.data() + n;
          return &row;
        }
        break;
      case VerbForm::kPrefix:
        if (Starts(op, name)) {
          *suffix = PrefixSuffix(op, name);
          return &row;
        }
        break;
      case VerbForm::kPrefixExact:
        if (Starts(op, name) && (op.size() == n || IsBlank(op[n]))) {
          *suffix = PrefixSuffix(op, name);
          return &row;
        }
        break;
      case VerbForm::kPrefixNumber:
        if (op.size() > n && Starts(op, name) && IsAsciiDigit(op[n])) return &row;
        break;
      case VerbForm::kEnvironment:
        if (!op.empty() && op[0] == '$') return &row;
        break;
    }
  }
  return nullptr;
}
