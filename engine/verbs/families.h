// Handlers of the built-in verbs, by family file. Every handler has the
// common signature of engine/verb.h; the verb table names them.
#pragma once

#include "engine/verb.h"

// engine/verbs/core_control.cpp: definitions and the return and break counters.
void VerbDefine(const VerbCall& call);
// Sets return_count to 30000 outright, whatever it held, so returns already counted are replaced
// and not added to. The operand is not read.
void VerbExit(const VerbCall& call);
// Adds one to return_count, so calls accumulate: two in a row from 0 leave 2. VerbExDot and
// VerbBreak overwrite the same counter, so the order matters; straight after VerbBreak's -1, this
// brings it back to 0.
void VerbEx(const VerbCall& call);
// Reads its number from three characters past the start, just after "ex.", and stores it in
// return_count in place of the old value: "ex. 2" leaves 2 even if the count was 1. The number
// starts at 0, so when no integer is read the count becomes 0.
void VerbExDot(const VerbCall& call);
// Stores -1 in return_count, not in break_count, so despite its name it shares its counter with
// the exit verbs. VerbContinue is the one that puts -1 in break_count.
void VerbBreak(const VerbCall& call);
// The counterpart of VerbEx on break_count: each call adds one, and return_count stays as it was.
void VerbCx(const VerbCall& call);
// Works as VerbExDot does but on break_count: it skips the three characters of "cx." and replaces
// the count with the number found, or with 0 when none is read.
void VerbCxDot(const VerbCall& call);
// Puts -1 in break_count, replacing any count that VerbCx or VerbCxDot left there.
void VerbContinue(const VerbCall& call);

// engine/verbs/control.cpp: classes, loops, conditionals, the rule verbs,
// evaluation words, areas and the positional verbs.
void VerbClassify(const VerbCall& call);
void VerbTimes(const VerbCall& call);
void VerbWhile(const VerbCall& call);
void VerbEachcapsule(const VerbCall& call);
void VerbEachverb(const VerbCall& call);
void VerbIterateDoVerbs(const VerbCall& call);
void VerbDorule(const VerbCall& call);
void VerbWhen(const VerbCall& call);
void VerbWhelse(const VerbCall& call);
void VerbEvaluate(const VerbCall& call);
void VerbRem(const VerbCall& call);
void VerbNow(const VerbCall& call);
void VerbVell(const VerbCall& call);
void VerbSkiparea(const VerbCall& call);
void VerbDot(const VerbCall& call);
void VerbDotPlus(const VerbCall& call);
void VerbDotMinus(const VerbCall& call);
void VerbDotLit(const VerbCall& call);
void VerbDotNumber(const VerbCall& call);
void VerbDotLitNumber(const VerbCall& call);
void VerbColon(const VerbCall& call);
void VerbColonNumber(const VerbCall& call);
void VerbColonXmp(const VerbCall& call);
void VerbColonLit(const VerbCall& call);
void VerbColonArea(const VerbCall& call);

// engine/verbs/references.cpp: the forms of the dispatcher itself.
void VerbPercent(const VerbCall& call);
void VerbReference(const VerbCall& call);
void VerbCell(const VerbCall& call);
void VerbCellCursor(const VerbCall& call);
void VerbTilde(const VerbCall& call);
void VerbEnvironment(const VerbCall& call);
void VerbXext(const VerbCall& call);

// engine/verbs/numbers.cpp: the flag words, numbers, raw numbers, bits and the
// math functions.
void VerbSetgf(const VerbCall& call);
void VerbSetlm(const VerbCall& call);
void VerbIfgf(const VerbCall& call);
void VerbIflm(const VerbCall& call);
void VerbPlusPlus(const VerbCall& call);
void VerbInt(const VerbCall& call);
void VerbRemainder(const VerbCall& call);
void VerbIfnum(const VerbCall& call);
void VerbRand(const VerbCall& call);
void VerbAmt(const VerbCall& call);
void VerbItoa(const VerbCall& call);
void VerbAtof(const VerbCall& call);
void VerbAtoi(const VerbCall& call);
void VerbAtos(const VerbCall& call);
void VerbAtoc(const VerbCall& call);
void VerbBit(const VerbCall& call);
void VerbBitset(const VerbCall& call);
void VerbBitclr(const VerbCall& call);
void VerbSqrt(const VerbCall& call);
void VerbLog(const VerbCall& call);
void VerbLog10(const VerbCall& call);
void VerbAbs(const VerbCall& call);
void VerbSin(const VerbCall& call);
void VerbCos(const VerbCall& call);
void VerbTan(const VerbCall& call);
void VerbAsin(const VerbCall& call);
void VerbAcos(const VerbCall& call);
void VerbAtan(const VerbCall& call);
void VerbPow(const VerbCall& call);

// engine/verbs/strings.cpp: cutting, searching, casing and measuring text.
void VerbNocase(const VerbCall& call);
void VerbLen(const VerbCall& call);
void VerbLinecnt(const VerbCall& call);
void VerbLinesz(const VerbCall& call);
void VerbLower(const VerbCall& call);
void VerbUpper(const VerbCall& call);
void VerbParacase(const VerbCall& call);
void VerbHex(const VerbCall& call);
void VerbChar(const VerbCall& call);
void VerbClip(const VerbCall& call);
void VerbSqueeze(const VerbCall& call);
void VerbUnencase(const VerbCall& call);
void VerbEncase(const VerbCall& call);
void VerbRevslash(const VerbCall& call);
void VerbFwdslash(const VerbCall& call);
void VerbTypename(const VerbCall& call);
void VerbTypequal(const VerbCall& call);
void VerbWraptext(const VerbCall& call);
void VerbSubstr(const VerbCall& call);
void VerbSlot(const VerbCall& call);
void VerbObjectof(const VerbCall& call);
void VerbObareaof(const VerbCall& call);
void VerbIfyes(const VerbCall& call);
void VerbIstext(const VerbCall& call);
void VerbIfquoteable(const VerbCall& call);
void VerbFuzzy(const VerbCall& call);
void VerbSeekword(const VerbCall& call);
void VerbSeekstr(const VerbCall& call);
void VerbSeekor(const VerbCall& call);
void VerbSeekand(const VerbCall& call);

// engine/verbs/records.cpp: record and field loops, the table cursor, keyed
// access, table files and value conversions.
void VerbEachRecord(const VerbCall& call);
void VerbEachField(const VerbCall& call);
void VerbSkipRecords(const VerbCall& call);
void VerbIncfld(const VerbCall& call);
void VerbRecord(const VerbCall& call);
void VerbRcd(const VerbCall& call);
void VerbField(const VerbCall& call);
void VerbFld(const VerbCall& call);
void VerbBase(const VerbCall& call);
void VerbColnum(const VerbCall& call);
void VerbNextRecord(const VerbCall& call);
void VerbPriorRecord(const VerbCall& call);
void VerbFilebase(const VerbCall& call);
void VerbFields(const VerbCall& call);
void VerbSetBase(const VerbCall& call);
void VerbSetRecord(const VerbCall& call);
void VerbSetField(const VerbCall& call);
void VerbSetfields(const VerbCall& call);
void VerbKeycol(const VerbCall& call);
void VerbSorted(const VerbCall& call);
void VerbNumeric(const VerbCall& call);
void VerbFlush(const VerbCall& call);
void VerbWflush(const VerbCall& call);
void VerbFlushall(const VerbCall& call);
void VerbUnlock(const VerbCall& call);
void VerbNosave(const VerbCall& call);
void VerbLoadDt(const VerbCall& call);
void VerbRcdDot(const VerbCall& call);
void VerbDcdDot(const VerbCall& call);
void VerbVdbize(const VerbCall& call);

// engine/verbs/variables.cpp: input marks, fallbacks, setting, wiping and walking variables.
void VerbLiteral(const VerbCall& call);
void VerbPrivate(const VerbCall& call);
void VerbInputing(const VerbCall& call);
void VerbIpreserve(const VerbCall& call);
void VerbExists(const VerbCall& call);
void VerbIv(const VerbCall& call);
void VerbIsInput(const VerbCall& call);
void VerbIsFromInput(const VerbCall& call);
void VerbIsVsafe(const VerbCall& call);
void VerbSet(const VerbCall& call);
void VerbRefvalue(const VerbCall& call);
void VerbRefname(const VerbCall& call);
void VerbVarname(const VerbCall& call);
void VerbWipe(const VerbCall& call);
void VerbVo(const VerbCall& call);
void VerbVoe(const VerbCall& call);
void VerbVtype(const VerbCall& call);
void VerbVsize(const VerbCall& call);
void VerbVctx(const VerbCall& call);
void VerbEachvar(const VerbCall& call);

// engine/verbs/output.cpp: output shaping, HTML escaping, header values and direct output.
void VerbLf(const VerbCall& call);
void VerbCr(const VerbCall& call);
void VerbRt(const VerbCall& call);
void VerbNl(const VerbCall& call);
void VerbCrlf(const VerbCall& call);
void VerbTab(const VerbCall& call);
void VerbSoft(const VerbCall& call);
void VerbUserly(const VerbCall& call);
void VerbPrintout(const VerbCall& call);
void VerbFulltail(const VerbCall& call);
void VerbNohead(const VerbCall& call);
void VerbBrowserNocache(const VerbCall& call);
void VerbImbk(const VerbCall& call);
void VerbImbkOff(const VerbCall& call);
void VerbXmp(const VerbCall& call);
void VerbClear(const VerbCall& call);
void VerbClose(const VerbCall& call);
void VerbPagebuff(const VerbCall& call);
void VerbHtmlize(const VerbCall& call);
void VerbEditize(const VerbCall& call);
void VerbQuoteValue(const VerbCall& call);
void VerbAttrize(const VerbCall& call);
void VerbTagize(const VerbCall& call);
void VerbCellize(const VerbCall& call);
void VerbStripTags(const VerbCall& call);
void VerbTagname(const VerbCall& call);
void VerbTagContent(const VerbCall& call);
void VerbHtml(const VerbCall& call);
void VerbDoxml(const VerbCall& call);
void VerbXml(const VerbCall& call);
void VerbUnusedAttributes(const VerbCall& call);
void VerbEachattr(const VerbCall& call);
void VerbStatus(const VerbCall& call);
void VerbContentType(const VerbCall& call);
void VerbHeader(const VerbCall& call);
void VerbWrite(const VerbCall& call);
void VerbPrint(const VerbCall& call);
void VerbSendfile(const VerbCall& call);
void VerbWin(const VerbCall& call);

// engine/verbs/lists.cpp: walks over characters, words, lines and pairs; sorting and stepping lists.
void VerbEachpair(const VerbCall& call);
void VerbEachchar(const VerbCall& call);
void VerbEachword(const VerbCall& call);
void VerbEachline(const VerbCall& call);
void VerbReverse(const VerbCall& call);
void VerbSkipfirst(const VerbCall& call);
void VerbFlatten(const VerbCall& call);
void VerbQsort(const VerbCall& call);
void VerbListnext(const VerbCall& call);
void VerbListprior(const VerbCall& call);
void VerbVertlist(const VerbCall& call);

// engine/verbs/dates.cpp: the reference time, date texts and clocks.
void VerbSysutc(const VerbCall& call);
// Reads or sets, depending on the suffix. Without one it writes the reference time as epoch
// seconds; with one it moves that time to the argument's leading integer and rebuilds the date
// texts, so the date words written afterwards follow the new time. Text after the digits is
// ignored ("12abc" gives 12), and a missing or negative argument gives 0.
void VerbUtc(const VerbCall& call);
// Undoes a move made by VerbUtc: the reference time goes back to request_time and the date texts
// are rebuilt from it. It writes nothing.
void VerbUtcBack(const VerbCall& call);
// Formats the argument's epoch seconds in local time without moving the reference time. In a UTC
// zone 86400 gives "Jan 02 1970", 11 characters, which with the terminator just fills the limit of
// 12. A missing argument, zero or a negative number writes nothing.
void VerbUtcDATE(const VerbCall& call);
// Same path and same silent cases as VerbUtcDATE, with a numeric format: 86400 in a UTC zone gives
// "01/02/70". The two names differ only in case, so take care which one the verb table points to.
void VerbUtcdate(const VerbCall& call);
// Turns a date into epoch seconds for local midnight, since the hour, minute and second stay zero.
// ParseDate's array is read as day, month, year: the month is lowered by one because tm_mon counts
// from 0 (March, 3, becomes 2), and the year goes into tm_year unchanged, so it has to count from
// 1900. mktime normalizes days and months outside their range, and its -1 for a failure is written
// like any other result.
void VerbDateToUtc(const VerbCall& call);
// Writes RTime() as a real number, through the same padded output that the integer times use.
void VerbRtime(const VerbCall& call);
// Like VerbRtime, but the value comes from KTime().
void VerbKtime(const VerbCall& call);
// Writes processor time used by the process, not elapsed time, so sleeping hardly moves it. The
// divisor matches the POSIX clock rate of one million ticks a second: 2500000 ticks give 2.5.
void VerbTimer(const VerbCall& call);
// Writes the text prepared when the reference time was last set; nothing is formatted here, so it
// changes after VerbUtc or VerbUtcBack, not as the clock runs.
void VerbDateText(const VerbCall& call);
void VerbTimeText(const VerbCall& call);
// This and the numeric words below cut fixed columns out of date_fields. For Tuesday 5 March 2024,
// 14:07:09, that text is "05 03 24 2024 065 14 07 09 2", and columns 0 and 1 give "05". If the
// text is too short to hold the columns, zeros of the same width are the fallback. A change to the
// field format must keep these offsets in step.
void VerbDay(const VerbCall& call);
// Columns 3 and 4, "03" in the example at VerbDay. The month names come from VerbMon and
// VerbMonth.
void VerbMonthDigits(const VerbCall& call);
void VerbYear2(const VerbCall& call);
// Four columns from 9, "2024" in the example, with a four-digit fallback; VerbYear2 takes the
// separate two-digit field at 6.
void VerbYear4(const VerbCall& call);
// Three columns from 14, counted from 001 for January 1: 31 + 29 + 5 makes "065" for 5 March in a
// leap year.
void VerbDayOfYear(const VerbCall& call);
// Columns 18 and 19 on the 24-hour clock, so two in the afternoon is "14".
void VerbHour(const VerbCall& call);
void VerbMinute(const VerbCall& call);
void VerbSecond(const VerbCall& call);
// Reads the single weekday digit at column 27, where Sunday is 0, and adds one to the character
// itself: '2' for Tuesday becomes '3' and is written as "03". This cannot run past '9' because the
// digit is at most 6. A text shorter than 28 characters, or a non-digit there, gives "00".
void VerbWeekdayNumber(const VerbCall& call);
// The weekday and month names and the zone come from their own stored texts, not from columns of
// date_fields, and have no zero fallback.
void VerbWkday(const VerbCall& call);
void VerbWeekday(const VerbCall& call);
void VerbMon(const VerbCall& call);
void VerbMonth(const VerbCall& call);
void VerbTmz(const VerbCall& call);
// Writes the whole of date_fields, the same text the column words cut up, so a caller sees every
// field at once. Unlike them it puts no zeros in place of an empty text.
void VerbDatestring(const VerbCall& call);

// engine/verbs/seek.cpp: searching and editing marked-up text, and the text cursor.
void VerbSeek(const VerbCall& call);
void VerbSeekput(const VerbCall& call);
void VerbSeekskip(const VerbCall& call);
void VerbSeekreset(const VerbCall& call);
void VerbSeekpush(const VerbCall& call);
void VerbSeekpop(const VerbCall& call);
void VerbTseek(const VerbCall& call);
void VerbTnext(const VerbCall& call);
void VerbTskip(const VerbCall& call);
void VerbTgetw(const VerbCall& call);
void VerbTgeta(const VerbCall& call);
void VerbTputw(const VerbCall& call);
void VerbTputa(const VerbCall& call);

// engine/verbs/files.cpp: including, reading, writing and inspecting files and directories.
void VerbInclude(const VerbCall& call);
void VerbIsGlobal(const VerbCall& call);
void VerbInclib(const VerbCall& call);
void VerbChdir(const VerbCall& call);
void VerbCwd(const VerbCall& call);
void VerbCmddir(const VerbCall& call);
void VerbReadDot(const VerbCall& call);
void VerbRead(const VerbCall& call);
void VerbRewind(const VerbCall& call);
void VerbRm(const VerbCall& call);
void VerbRmdir(const VerbCall& call);
void VerbRpath(const VerbCall& call);
void VerbTextfile(const VerbCall& call);
void VerbThisdir(const VerbCall& call);
void VerbFilename(const VerbCall& call);
void VerbFilenm(const VerbCall& call);
void VerbFilepath(const VerbCall& call);
void VerbFileext(const VerbCall& call);
void VerbFileutc(const VerbCall& call);
void VerbFiletype(const VerbCall& call);
void VerbFilesize(const VerbCall& call);
void VerbMergepath(const VerbCall& call);
void VerbNConfig(const VerbCall& call);
void VerbNCustom(const VerbCall& call);
void VerbNPayments(const VerbCall& call);
void VerbNDomain(const VerbCall& call);
void VerbNGlobal(const VerbCall& call);
void VerbPath(const VerbCall& call);
void VerbVertpath(const VerbCall& call);
void VerbXmlfile(const VerbCall& call);
void VerbOpen(const VerbCall& call);
void VerbDiskAppend(const VerbCall& call);
void VerbHtmlfile(const VerbCall& call);

// engine/verbs/urls.cpp: URLs, query strings, packets and form input.
void VerbUrlSlash(const VerbCall& call);
void VerbIurlSlash(const VerbCall& call);
void VerbDomainSlash(const VerbCall& call);
void VerbDomain(const VerbCall& call);
void VerbWebrootSlash(const VerbCall& call);
void VerbGlobalSlash(const VerbCall& call);
void VerbMirrorSlash(const VerbCall& call);
void VerbCgiBinSlash(const VerbCall& call);
void VerbVellSlash(const VerbCall& call);
void VerbVellName(const VerbCall& call);
void VerbUrlType(const VerbCall& call);
void VerbProtocol(const VerbCall& call);
void VerbThisext(const VerbCall& call);
void VerbThisform(const VerbCall& call);
void VerbThispage(const VerbCall& call);
void VerbThisfm(const VerbCall& call);
void VerbComputeServerUrl(const VerbCall& call);
void VerbUrl(const VerbCall& call);
void VerbReurl(const VerbCall& call);
void VerbIurl(const VerbCall& call);
void VerbIpath(const VerbCall& call);
void VerbUrlDomain(const VerbCall& call);
void VerbUrlize(const VerbCall& call);
void VerbUnurlize(const VerbCall& call);
void VerbHhPacket(const VerbCall& call);
void VerbUnpkt(const VerbCall& call);
void VerbRepkt(const VerbCall& call);
void VerbStdqry(const VerbCall& call);
void VerbStdnvp(const VerbCall& call);
void VerbVellnvp(const VerbCall& call);
void VerbMergepairs(const VerbCall& call);
void VerbPopnvp(const VerbCall& call);
void VerbTransfer(const VerbCall& call);
void VerbTransferOff(const VerbCall& call);
void VerbTransferTest(const VerbCall& call);
void VerbUrlToLocal(const VerbCall& call);
void VerbMultiToLocal(const VerbCall& call);
void VerbRawPosts(const VerbCall& call);
void VerbCookedPosts(const VerbCall& call);
void VerbRawGets(const VerbCall& call);
void VerbSetform(const VerbCall& call);
void VerbValidEmail(const VerbCall& call);
void VerbBody(const VerbCall& call);

// engine/verbs/shop.cpp: carts, shops, departments and counter numbers.
void VerbShop(const VerbCall& call);
void VerbShopSlash(const VerbCall& call);
void VerbSlashShopSlash(const VerbCall& call);
void VerbDept(const VerbCall& call);
void VerbDeptSlash(const VerbCall& call);
void VerbSlashDeptSlash(const VerbCall& call);
void VerbMapname(const VerbCall& call);
void VerbCart(const VerbCall& call);
void VerbCartPath(const VerbCall& call);
void VerbCartsDir(const VerbCall& call);
void VerbNewcart(const VerbCall& call);
void VerbValcart(const VerbCall& call);
void VerbUni(const VerbCall& call);
void VerbUniAgain(const VerbCall& call);
void VerbOrder(const VerbCall& call);
void VerbOrderAgain(const VerbCall& call);
void VerbAutonum(const VerbCall& call);
void VerbXShop(const VerbCall& call);

// engine/verbs/sql.cpp: the SQL verbs (both builds), the socket and the cipher.
void VerbSql(const VerbCall& call);
void VerbDosql(const VerbCall& call);
void VerbSqlStatus(const VerbCall& call);
void VerbSqlType(const VerbCall& call);
void VerbSqlProtocol(const VerbCall& call);
void VerbSqlProtocols(const VerbCall& call);
void VerbSqlUseProtocol(const VerbCall& call);
void VerbSqlDisconnect(const VerbCall& call);
void VerbSqlAble(const VerbCall& call);
void VerbSqlVars(const VerbCall& call);
void VerbFf(const VerbCall& call);
void VerbOpenSocket(const VerbCall& call);
void VerbSendSocket(const VerbCall& call);
void VerbRecvSocket(const VerbCall& call);
void VerbCloseSocket(const VerbCall& call);
void VerbEncrypt(const VerbCall& call);
void VerbDecrypt(const VerbCall& call);

// engine/verbs/processes.cpp: commands, pipes, fork, sleep and priority.
void VerbDos(const VerbCall& call);
void VerbDosIn(const VerbCall& call);
void VerbPdosIn(const VerbCall& call);
void VerbSpawn(const VerbCall& call);
void VerbFork(const VerbCall& call);
void VerbSleep(const VerbCall& call);
void VerbPriority(const VerbCall& call);
void VerbAlarmDot(const VerbCall& call);
void VerbCpTxt(const VerbCall& call);
void VerbMvTxt(const VerbCall& call);
void VerbRmTxt(const VerbCall& call);
void VerbRmdirTxt(const VerbCall& call);
void VerbMkdirTxt(const VerbCall& call);

// engine/verbs/debug.cpp: errors, logging, standard error, direct output and the dumps.
void VerbError(const VerbCall& call);
// Takes two arguments in order, the code and then the text, the second read from where the first
// one ended. Nothing is logged if either is missing or the text is empty. The code is converted to
// an integer and handed to LogError, whereas VerbError passes its code to ErrorExit.
void VerbLogError(const VerbCall& call);
// Writes no text; the answer goes into the request's condition as 1 or 0, taken from had_to_wait,
// and replaces the previous condition.
void VerbIsWarnings(const VerbCall& call);
// Sets the condition to 1 when error_rows is not zero, else to 0; like VerbIsWarnings it only
// tests and leaves the counter alone.
void VerbIsErrors(const VerbCall& call);
// Buffered text is flushed before the descriptor changes, so it reaches the old target and not the
// new file. An existing file is emptied on opening. An empty name or a failed open sends standard
// error to /dev/null, while a missing argument leaves it unchanged. dup2 gives descriptor 2
// without the close-on-exec flag, so child programs inherit it, and clearerr drops an error state
// left from the old target.
void VerbSendStderr(const VerbCall& call);
void VerbFlushStderr(const VerbCall& call);
// Points descriptor 2 at /dev/null after a flush. No copy of the old target is kept, so a later
// VerbSendStderr can name a new file but cannot bring the old stream back.
void VerbNostderr(const VerbCall& call);
void VerbShowenv(const VerbCall& call);
// Signals are held before the first header byte goes out, so that a termination request does not
// cut the reply in the middle.
void VerbXPrinthead(const VerbCall& call);
// The order is essential: ExitRequest ends the request, so a save placed after it would not run.
void VerbXExit1(const VerbCall& call);
// Writes by length, so zero bytes inside the text go out too, and flushes at once to keep its
// place ahead of output written later. An empty text still holds the signals and flushes; a
// missing one does nothing.
void VerbXOut(const VerbCall& call);
// _exit runs no exit handlers and flushes no stdio buffers, which is why standard output is
// flushed first. Unlike VerbXExit1 it does not call SaveBeforeReply.
void VerbXExit2(const VerbCall& call);
void VerbXFiles(const VerbCall& call);
// Writes each argument in brackets followed by a space, so the arguments a and b appear as "[a]
// [b] ". The walk stops at argc or at the first null pointer, whichever comes first, and a null
// argv_ref writes nothing.
void VerbXArgs(const VerbCall& call);
// Dumps the call frames; the definition tables are under VerbXAlltags.
void VerbXTags(const VerbCall& call);
// Shows the rule objects, through DumpRuleObjects.
void VerbXClasses(const VerbCall& call);
void VerbXAlltags(const VerbCall& call);
// Joins the two release constants with a dot, so a new release needs a change only where they are
// defined.
void VerbVers(const VerbCall& call);
// The body is empty, as is that of VerbFault: neither writes output nor changes the request's
// state.
void VerbUnix(const VerbCall& call);
void VerbFault(const VerbCall& call);

// engine/verbs/file_status.cpp: making directories, image sizes and file status lines.
void VerbMkdir(const VerbCall& call);
void VerbIsImageFile(const VerbCall& call);
void VerbFilestat(const VerbCall& call);
