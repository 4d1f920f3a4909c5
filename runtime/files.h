// The one file layer: opens with retries, the byte-0 lock of files opened for
// update (with a per-request registry so a second descriptor of a locked file
// never drops the lock), whole-file reads, table rewrites and path joins.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "runtime/text.h"

// One locked file of the request, keyed by (device, inode). Record locks
// belong to the process and the inode: closing *any* descriptor of the file
// drops them. So other streams of a locked file are not closed while the
// lock is held; they wait in `deferred` and are closed with the owner.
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

  FileState() = default;
  FileState(const FileState&) = delete;
  FileState& operator=(const FileState&) = delete;
  ~FileState();  // closes deferred streams (touches no request state)
};

// SIGALRM only counts, here; readers copy it where they need it.
extern volatile sig_atomic_t g_alarm_count;
void AlarmCounter(int sig);

// Permission bits of files that an open creates (0600; the set-up widens
// them from the map file's "access" key). The umask applies as usual.
extern mode_t g_new_file_mode;
// Attempts of an open that fails for a passing reason, 5 ms apart. Only
// tests lower it.
extern int g_open_attempts;

// Opens with "r", "r+", "w", "w+", "a" or "a+". Modes with '+' and modes
// beginning 'w' take the byte-0 lock; 'w' modes create without truncating and
// truncate once the lock is held. A FIFO or a device is opened without
// waiting for its other end, and is neither locked nor truncated. None when the file is missing (or another
// permanent failure, or a directory); error 4 when the retries run out or the
// lock fails.
FILE* FileOpen(const char* name, const char* mode);
// Opens for a rewrite: creates when missing, takes the lock, keeps the old
// bytes (the rewrite truncates to the new length once the space is reserved).
// Its mode for FileClose is "w+".
FILE* FileOpenForRewrite(const char* name);
void FileClose(FILE* stream, const char* mode);
void FileLock(const char* name, FILE* stream);
// In the child of a fork: the lock registry starts empty, since record locks
// belong to the process that took them. A later save takes its lock again.
void ForgetLocksAfterFork();
void FileUnlock(FILE* stream, bool keep_error_state);
int64_t FileSize(FILE* stream);              // never negative
int64_t FileSizeByName(const char* name);
int64_t FileProbe(const char* path);         // size, -1 missing, -2 other failure
size_t FileRead(void* buffer, size_t size, size_t count, FILE* stream);
size_t FileWrite(const void* buffer, size_t size, size_t count, FILE* stream);

// The checked writes of the data files: every write, space reserve,
// truncate and flush of a table, counter, cart or log goes through one of
// these. Each returns false (errno set) when it failed.
bool FileFlush(FILE* stream);
bool FileReserve(int fd, off_t offset, off_t length);  // the bytes exist on disk afterwards
bool FileTruncate(int fd, off_t length);
bool FilePwriteAll(int fd, Span bytes, off_t offset);
bool FileAppendAll(int fd, Span bytes);                 // on a descriptor opened to append

// For the fault-injection tests: the file layer's Nth write, reserve,
// truncate or flush from now (of the kinds in `ops`) fails with `error`;
// with `sticky` every later one fails too, as on a disk that stays full.
// Only test programs set it.
enum FileOpKind : unsigned { kFileOpWrite = 1, kFileOpReserve = 2, kFileOpTruncate = 4, kFileOpFlush = 8 };
struct FileFaultPlan {
  unsigned ops = 0;  // 0: off
  long nth = 0;      // counted from 1
  int error = 0;
  bool sticky = false;
  long seen = 0;     // operations of those kinds so far
};
extern FileFaultPlan g_file_fault;
size_t FileReadAll(char* buffer, size_t count, FILE* stream);
// The whole file; its buffer keeps at least extra + 16 bytes of room behind
// the text. Sets files.last_read_length.
std::string FileReadWhole(FILE* stream, size_t extra = 0);
// Joins the parts, opens, reads whole, closes. None when it cannot be read.
std::optional<std::string> FileReadAt(Span a, Span b, Span c, const char* mode);
// The text of a loaded table of that name (then *from_table is set), else
// of the file (read under lock).
std::optional<std::string> FileLoadText(Span name, bool* from_table = nullptr);
// Replaces the file's contents with the text (tab form for ".tab" names).
// The file's lock is held (taken again when this process has none, as in a
// fork child) before anything is truncated. The new size is reserved
// first, so a full disk leaves the old bytes.
// Returns false (errno set) when the reserve, truncate, write or flush failed.
bool TableFileWrite(FILE* stream, Span text, Span name);
// Creates or rewrites the file under its lock. False on failure.
bool FileWriteAll(const char* name, Span text);
void SetLastOpen(Span name);
// Notes a write that failed (a table save, an output mark's text, an
// appended text) in the variable "xb-savefail" and on standard error:
// `what` says what was lost, `name` names the file.
void NoteWriteFailure(Span what, Span name, int err);
bool EndsWithNoCase(Span text, Span suffix);
void MdmRetry(int attempt);

// Joins up to four parts with exactly one '/' between them; missing and empty
// parts are skipped. None when the result would not fit `size` bytes
// (sum of lengths + 3 must be below size).
std::optional<std::string> PathJoin(size_t size, Span a, Span b = kNone, Span c = kNone,
                                    Span d = kNone);
// PathJoin into 256 bytes: at most 252 bytes of parts.
std::optional<std::string> PathJoinNew(Span a, Span b = kNone, Span c = kNone, Span d = kNone);
