// The WGREP search engine: word, key and position queries against one data
// file, read through a window and never loaded whole. A result is table text
// (the picked lines), one NUL byte and a trailer of nine counts followed by
// the search words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/text.h"

// Runs one command line: data file, options, first and last column, start
// line, maximum lines, resume line, eighth number, search words. `computed`:
// the command came out of an evaluation, so its data file is a computed name
// and passes the guard for those. None when the search gives no result (no
// words, no such file, an empty file, a command over the engine's bounds).
std::optional<std::string> WgrepSearch(Span command, bool computed);
// The same for a command already in words: words[0] is the data file,
// words[1] the options, words[2] to words[7] the numbers, the rest are the
// search words. Nothing is joined or split again.
std::optional<std::string> WgrepSearchWords(const std::vector<Span>& words, bool computed);

// The record of `key` in the first field of a data file (a path already
// checked): key mode, at most one line, and the file's header line first
// when it has one (a ".tab" file, or a first line that begins with ';').
std::optional<std::string> WgrepKeyLookup(Span path, Span key);

// The window's first size and the longest line it grows to hold; a longer
// line is passed over. Only tests lower them.
extern size_t g_wgrep_window;
extern size_t g_wgrep_longest_line;
