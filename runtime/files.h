// The one file layer: opens with retries, the byte-0 lock of files opened for
// update (with a per-request registry so a second descriptor of a locked file
// never drops the lock), whole-file reads, table rewrites and path joins.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "runtime/text.h"

// One locked file of the request, keyed by (device, inode).
struct LockEntry {
  uint64_t dev = 0;
  uint64_t ino = 0;
  FILE* owner = nullptr;           // the stream that holds the lock
  std::vector<FILE*> deferred;     // other streams of the file, closed with the owner
};

struct FileState {
  std::optional<std::string> last_open_file;  // file last opened or looked for
  int32_t last_read_length = 0;               // bytes of the last whole-file read
  std::vector<LockEntry> locks;
};

// SIGALRM only counts, here; readers copy it where they need it.
extern volatile sig_atomic_t g_alarm_count;
void AlarmCounter(int sig);

FILE* FileOpen(const char* name, const char* mode);
void FileClose(FILE* stream, const char* mode);
void FileLock(const char* name, FILE* stream);
void FileUnlock(FILE* stream, bool keep_error_state);
int64_t FileSize(FILE* stream);              // never negative
int64_t FileSizeByName(const char* name);
int64_t FileProbe(const char* path);         // size, -1 missing, -2 other failure
size_t FileReadAll(char* buffer, size_t count, FILE* stream);
std::string FileReadWhole(FILE* stream);     // sets files.last_read_length
// Joins the parts, opens, reads whole, closes. None when it cannot be read.
std::optional<std::string> FileReadAt(Span a, Span b, Span c, const char* mode);
// The text of a loaded table of that name, else of the file (read under lock).
std::optional<std::string> FileLoadText(Span name);
// Replaces the file's contents with the text (tab form for ".tab" names).
// Returns false when the truncate, write or flush failed.
bool TableFileWrite(FILE* stream, Span text, Span name);
// Creates or truncates (after taking the lock) and writes. False on failure.
bool FileWriteAll(const char* name, Span text);
void SetLastOpen(Span name);
bool EndsWithNoCase(Span text, Span suffix);
void MdmRetry(int attempt);

// Joins up to four parts with exactly one '/' between them; missing and empty
// parts are skipped. None when the result would not fit `size` bytes
// (sum of lengths + 3 must be below size).
std::optional<std::string> PathJoin(size_t size, Span a, Span b = kNone, Span c = kNone,
                                    Span d = kNone);
// PathJoin into 256 bytes: at most 252 bytes of parts.
std::optional<std::string> PathJoinNew(Span a, Span b = kNone, Span c = kNone, Span d = kNone);
