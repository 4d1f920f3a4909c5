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
// A text as every dump shows it, masked, then escaped, to the current output
// sink.
void EmitShown(Span text);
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
// Every string of the current process environment, in its order (the
// changes of SetEnvVar and of the map file included), each followed by
// "\r\n", to the current output sink. Each is masked and HTML-escaped once;
// the value of a secret's name (EnvironmentNameIsSecret) shows as "***".
void DumpEnvironment();
// True for the names whose values the dumps never show: VELL_DEFAULT_KEY,
// VELL_EE_MARKER, HTTP_AUTHORIZATION, HTTP_PROXY_AUTHORIZATION, and any name
// holding "PASSWORD", "PASSWD", "SECRET", "TOKEN" or "PVT", or ending with
// "_KEY" (ignoring case).
bool EnvironmentNameIsSecret(Span name);
// "<xmp>", the page collected so far and the environment (escaped and
// masked), then "</xmp>", to standard output.
void DumpRawPage();

// The debug dumps of the information verbs, to the current output sink.
// Every text is masked and HTML-escaped, except inside "HH:" packets.
// The rule objects from the top down (the base excluded): the tag name of
// each as an "HH:" packet with escape '@', then a blank.
void DumpRuleObjects();
// The call frames from the top down, loop frames included and the base
// excluded: each frame's whole text, masked, as an "HH:" packet, then a blank.
void DumpCallFrames();
// "formtags ", the names in "formtags", "\r\nalltags ", the names in
// "alltags", "\r\nstatic_tags ", the names in "static_tags"; each name
// (DumpTagNameCallback) followed by a blank.
void DumpTagSets();
struct DefinitionEntry;
// The first token of the definition's key, at most 20 bytes and never past
// the end of its defining statement, then a blank.
void DumpTagNameCallback(const DefinitionEntry& entry);
// One line per file object of the request: "File: [", the name cut or padded
// to 55 bytes, "]", the text length (" <len> " or " 0 ") and the flag words.
void DumpFileObjects();
// Three characters for the low three bits: letters[0] for 4, [1] for 2,
// [2] for 1, '-' for a bit not set.
void PermTriplet(char* out, unsigned bits, const char* letters);
// Writes the status line of a file (none: the line for no file) in the
// manner of a directory listing, escaped. Nothing is opened, created or
// deleted: the read and write letters come from access tests with the
// effective ids.
void FileStatusLine(Span path);
