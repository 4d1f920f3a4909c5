// The error log "errlog.tab": one tab-separated row of 18 columns per fatal
// error, reported SQL error, obsolete verb and "log_error" call, numbered from
// the counter file "errlog.num". Nothing in the engine reads it back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/text.h"

inline constexpr char kErrorLogHeader[] =
    "id\terror\terrno\tform_name\tscan_name\tscan_offset\tscan_area\tclause_name\tclause_offset\t"
    "clause_area\tlast_open\tstack\turl\treferer\tcartno\textra\tuser_agent\tremote_addr";

// Appends one row. Never ends the request because of the log itself: when the
// log or its counter cannot be opened the row (or its number) is dropped.
// Outside the error exit, the tenth row of a request ends it with error 704.
void LogError(int code, Span extra = kNone);

// One text value as the log writes it: unchanged, or in the "HH:" form with
// escape '@' when it holds a byte below 32 or unbalanced (), [] or {};
// passwords of "scheme://user:password@" logins are masked first.
std::string LogText(Span text);
// One column: the value (LogText; none is an empty column) and a TAB.
void LogWriteText(FILE* stream, Span text);
void LogWriteInt(FILE* stream, int64_t value);
// The three columns name, offset and area of a position in the request's
// texts, each followed by a TAB (see the error log's area rule).
void LogWriteArea(FILE* stream, const char* start, const char* end, const char* pos);
