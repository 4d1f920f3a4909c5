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

// engine/verbs/strings.cpp
void VerbNocase(const VerbCall& call);
