// The few fixed points where the runtime calls into the language engine:
// run the page, run markup or a statement, evaluate a text into a string.
// Everything the runtime needs from the engine goes through this header.
// Texts passed here must stay alive while they run (page and library texts
// are kept by KeepText; literals are static).
#pragma once

#include <string>

#include "runtime/text.h"

// Runs a page's text; returns where the last run stopped.
const char* RunPage(Span text);
// Runs markup text (plain text copied, statements run).
const char* RunMarkup(Span text);
// Runs one statement.
const char* RunStatement(Span text);
// Runs a statement and returns the dispatcher's statement_result: whether
// the last word run was served (the site routines the engine calls by name).
bool RunStatementText(Span text);
// Evaluates into text.
std::string MarkupToString(Span text);
std::string ScriptToString(Span text);

// Set-up of the interpreter stacks (request set-up): the operand stack, the
// call-frame stack (frame 0 without text, linked to itself) and the
// rule-object stack.
void InitOperandStack();
void InitCallFrames();
void InitRuleObjects();
// End of the operand token at p (the error page and log show frame texts up to it).
const char* TokenEnd(const char* p, const char* end);
// Runs a loaded library file for its definitions (they go to "alltags");
// its output is discarded.
struct FileObject;
void RunLoadedFile(FileObject* file);
