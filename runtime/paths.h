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

// The one guard for file names that a page computed (a name that is not the
// page's own text as written, see AsWritten): such names often carry form
// values. '\' becomes '/', and a name with a ".." component or a NUL byte is
// refused. The cleaned name, or none.
std::optional<std::string> CleanComputedName(Span name);
// True when the real path of a file-system path (of its longest existing
// prefix, with the missing rest appended) lies inside the site's
// directories: the web root, the global directory or the mirror directory,
// or the command directory for its page files ("vl..." extensions) only;
// never under the global directory's "data/" (counters, carts, the error
// log), never the map file (or a "usefile" file) and never the program. A
// relative path is taken from the working directory.
bool PathInsideSite(Span path);
// A computed name in the path notation, guarded: cleaned, mapped with
// PathMap and checked with PathInsideSite. The mapped path, or none.
std::optional<std::string> MapComputedName(Span name);
// A computed name used as a plain file-system path (not mapped), guarded:
// cleaned and checked with PathInsideSite. The cleaned name, or none.
std::optional<std::string> GuardComputedPath(Span name);
// A computed name of a file or directory to remove, guarded: cleaned; the
// real path of its parent, with the last component appended unresolved (a
// link there is removed, never followed), must pass the same checks. The
// path to remove, or none.
std::optional<std::string> GuardComputedRemoval(Span name);
