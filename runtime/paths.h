// Path mapping: the language's path notation (relative names, "/vellweb/",
// "//", '!' and the '~' keywords) turned into file-system paths, and the small
// path routines shared by the file verbs, URLs and the driver.
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

// The file-system path of a name in the path notation; none for an empty or
// all-blank name, a result over 252 bytes, a name with a NUL byte, a name
// mapped under a base that has a ".." component, or a cart path whose cart
// id does not have the identifier shape. Names ending ".lcl" (tables held in
// variables) come back unchanged. Absolute names ('/...') are used as
// written: they are meant for literal page text.
std::optional<std::string> PathMap(Span path);
// The name under the department, else the shop (each when the file exists),
// else under the web root; the result is kept for the rest of the request.
std::optional<std::string> PathFindAny(Span name);
// False when `text` begins with `keyword` (case-sensitive) followed by '/',
// a blank or the end of the text.
bool PathKeywordDiffers(Span text, Span keyword);
// True when the path contains "/!" or "/global/" (the letters compared
// ignoring case while ignore_case is set).
bool IsGlobal(Span path);
// Cuts the text at its last '#', then at its last '?'; returns the part
// after the last '/', else after the last '\', else the whole text.
Span FileName(std::string& text);
char* LowerSpan(char* start, char* end);  // in place; returns the end
void FwdSlash(std::string& text);         // every '\' becomes '/'
void RevSlash(std::string& text);         // every '/' becomes '\'
// The working directory (at most 296 bytes) with '/' separators; "." when
// it cannot be read.
std::string CurrentDir();
// SCRIPT_FILENAME up to its last '/'; CurrentDir when it has none.
std::string CmdDir();
