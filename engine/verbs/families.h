// Handlers of the built-in verbs, by family file. Every handler has the
// common signature of engine/verb.h; the verb table names them.
#pragma once

#include "engine/verb.h"

// engine/verbs/core_control.cpp: definitions and the return and break counters.
void VerbDefine(const VerbCall& call);
void VerbExit(const VerbCall& call);
void VerbEx(const VerbCall& call);
void VerbExDot(const VerbCall& call);
void VerbBreak(const VerbCall& call);
void VerbCx(const VerbCall& call);
void VerbCxDot(const VerbCall& call);
void VerbContinue(const VerbCall& call);

// engine/verbs/references.cpp: the forms of the dispatcher itself.
void VerbPercent(const VerbCall& call);
void VerbReference(const VerbCall& call);
void VerbCell(const VerbCall& call);
void VerbCellCursor(const VerbCall& call);
void VerbTilde(const VerbCall& call);
void VerbEnvironment(const VerbCall& call);
void VerbXext(const VerbCall& call);

// engine/verbs/numbers.cpp: the flag words.
void VerbSetgf(const VerbCall& call);
void VerbSetlm(const VerbCall& call);
void VerbIfgf(const VerbCall& call);
void VerbIflm(const VerbCall& call);

// engine/verbs/strings.cpp
void VerbNocase(const VerbCall& call);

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
