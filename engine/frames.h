// The call-frame stack (calls of user-defined tags and the loop frames of the
// positional verbs) and the rule-object stack (elements whose rules run in
// document mode). Frames 1-79 and entries 1-119 can be in use.
#pragma once

#include "engine/interp_state.h"

// Set-up of the two stacks: tops at the base, base entries fully cleared
// (frame 0 has no text, counts 0 and links to itself).
void InitCallFrames();
void InitRuleObjects();

CallFrame* CurrentFrame();
void PushFrame(const char* start, const char* end);  // error 41 when full
void PopFrame();                                     // error 42 below the base
void PopFrameReturn();
// Pushes a loop frame copied from the current frame; *link (when given)
// receives the frame whose arguments the positional verbs use.
CallFrame* PushLoopFrame(CallFrame** link = nullptr);

void PushRuleObject(TagState* tag);  // error 41 when full
void PopRuleObject();
TagState* PushParentObject();        // null, and nothing pushed, on an empty stack

// The request-wide depth of nested runs of rule markup (and of the runs that
// the markup verbs html, doxml, xml, vo and voe start). Rule runs push no
// call frame of their own, so this is what keeps a rule that runs itself
// from exhausting the process stack: the 251st nested run ends the request
// with error 41. Every EnterRuleRun is paired with a LeaveRuleRun on every
// return path (an error exit ends the request, so it needs none).
void EnterRuleRun();
void LeaveRuleRun();
