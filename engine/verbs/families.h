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

// engine/verbs/strings.cpp
void VerbNocase(const VerbCall& call);
