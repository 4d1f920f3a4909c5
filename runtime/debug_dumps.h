// The debug dumps that the error and information pages use: the "For
// reference" list, the environment and the raw page, and the two filters of
// everything those pages show: HTML escaping and credential masking.
#pragma once

#include <string>

#include "runtime/text.h"

// "<", ">", "&" and '"' as entities.
std::string HtmlEscape(Span text);
// Every "scheme://user:password@" login in the text with its password shown
// as "***". With `cut_off` (the text is the start of a longer one) a login
// that runs to the end of the text without its '@' is hidden after its ':'.
std::string MaskCredentials(Span text, bool cut_off = false);
// At most `cap` bytes of the text as the error exit shows and logs it: masked
// over a wider window first, so a cut never reveals part of a password.
std::string ShownPrefix(Span text, size_t cap);
// The statement of a call frame: its text from the start to the end of its
// first statement, at most 256 bytes, masked.
struct CallFrame;
std::string FrameStatement(const CallFrame& frame);

// Writes bytes straight to standard output.
void WriteStdout(Span text);

// One "For reference" line: the label, a blank and the value (HTML-escaped);
// " (null)" after the label when there is no value; nothing for no label.
void PrintRefLine(Span label, Span value);
// "<u>For reference</u><ul>" and the reference lines, to standard output;
// the caller closes the list.
void PrintReference();
// Every string of the environment the process started with, each followed
// by "\r\n", to the current output sink.
void DumpEnvironment();
// "<xmp>", the page collected so far and the environment (escaped and
// masked), then "</xmp>", to standard output.
void DumpRawPage();
