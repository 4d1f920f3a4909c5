// The map file: the site's configuration, found by program name or server
// name in the command directory, applied line by line to the request; with
// no map file the engine enters install mode (when the server allows it).
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

// The environment variable through which the server configuration allows
// install mode; without it a site that has no map file gets error 20.
inline constexpr const char* kInstallEnableVar = "VELL_INSTALL";

// Files named by "usefile" lines replace the map text at most this often.
inline constexpr int kMaxUsefile = 8;

// The map file name for a program or host name: a leading "www." dropped,
// with `strip_port` the text from the last ':' cut, ".map" appended, and
// ".x" too when the program is an x-program (which also sets x_mode).
// None for a none name.
std::optional<std::string> MapFileName(Span name, bool strip_port);
// True for a host name: labels of letters, digits and '-' separated by
// single dots, with an optional ":port" of digits.
bool IsHostName(Span name);
// Finds, reads and applies the map file, or enters install mode; may end
// the request (install form, error 20).
void ReadMapFile();
// Applies the entries of a map text (the text must stay alive).
void ApplyMapText(Span text);
// Finds and reads the map file (by the program's name, then by a host-name
// SERVER_NAME, in the command directory) once per request; true when one
// was found. Its text is kept in site.map_text.
bool FindMapFile();
// Sets the site key ("pvt") from the map file, following "usefile" lines,
// before anything else of the map file is applied: the form input's
// enciphered values are verified under it.
void ReadSiteKey();
