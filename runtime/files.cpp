// The file layer: every data file is opened here, with retries for passing
// failures, the byte-0 lock of files opened for update and a per-request lock
// registry, whole-file reads, checked table rewrites and bounded path joins.
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/context.h"
#include "runtime/dates.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/page_finish.h"
#include "runtime/table_sources.h"
#include "runtime/variables.h"

volatile sig_atomic_t g_alarm_count = 0;
// Permission bits of the files an open creates; the set-up widens them from
// the map file's "access" key.
mode_t g_new_file_mode = 0600;
int g_open_attempts = 4000;

void AlarmCounter(int) { g_alarm_count = g_alarm_count + 1; }

namespace {

bool IsStdStream(FILE* stream) { return stream == stdin || stream == stdout; }

// Open failures that no retry can mend.
bool IsPermanentOpenError(int err) {
  switch (err) {
    case EINVAL: case ENOENT: case ENOTDIR: case EFAULT: case EINTR: case ELOOP:
    case ENAMETOOLONG: case EOVERFLOW:
      return true;
    default:
      return false;
  }
}

// The directory test is a bit test on the type bits (so block devices and
// sockets count as well).
bool HasDirectoryBit(mode_t mode) { return (mode & S_IFDIR) != 0; }

LockEntry* FindLock(dev_t dev, ino_t ino) {
  if (!g_ctx) return nullptr;
  for (LockEntry& e : g_ctx->files.locks)
    if (e.dev == static_cast<uint64_t>(dev) && e.ino == static_cast<uint64_t>(ino)) return &e;
  return nullptr;
}

LockEntry* FindLockOf(FILE* stream) {
  struct stat st;
  if (!g_ctx || !stream || fstat(fileno(stream), &st) != 0) return nullptr;
  return FindLock(st.st_dev, st.st_ino);
}

// Drops the registry entry of a file whose lock is gone; the streams that
// waited for the lock to go are closed now.
void ForgetLock(LockEntry* entry) {
  std::vector<LockEntry>& locks = g_ctx->files.locks;
  std::vector<FILE*> deferred = std::move(entry->deferred);
  locks.erase(locks.begin() + (entry - locks.data()));
  for (FILE* s : deferred) std::fclose(s);
}

void AppendNote(const std::string& line) {
  if (g_ctx && g_ctx->vars.table) AppendVar("xb-openwait", line, "\r\n");
}

// The lock wait relies on SIGALRM only counting; without a handler the
// alarm would end the process.
void EnsureAlarmHandler() {
  struct sigaction current;
  if (sigaction(SIGALRM, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = AlarmCounter;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
}

// Opens the descriptor with retries. `flags` are open(2) flags.
FILE* OpenStream(const char* name, const char* mode, int flags, bool truncate) {
  int left = g_open_attempts;
  int waits = 0;
  int err = 0;
  int fd = -1;
  while (left > 0) {
    // Non-blocking, so that a FIFO or a device never waits for its other
    // end; blocking mode comes back below.
    fd = open(name, flags | O_CLOEXEC | O_NONBLOCK, g_new_file_mode);
    if (fd >= 0) break;
    err = errno;
    if (IsPermanentOpenError(err)) return nullptr;
    struct stat st;
    if (stat(name, &st) != 0 || HasDirectoryBit(st.st_mode)) return nullptr;
    FileWaitStep(5, SpanOfC(name));
    ++waits;
    if (g_ctx) g_ctx->had_to_wait = 1;
    --left;
  }
  if (waits > 0)
    AppendNote(std::to_string(waits) + " " + std::to_string(left) + " " + std::to_string(err) + " " + name);
  if (fd < 0) {
    SetLastOpen(SpanOfC(name));
    ErrorExit(4);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || HasDirectoryBit(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, mode);
  if (!stream) {
    close(fd);
    return nullptr;
  }
  // Only a regular file has data to guard: a FIFO or a device is used as it is.
  const bool regular = S_ISREG(st.st_mode);
  if (regular && (mode[1] == '+' || mode[0] == 'w')) FileLock(name, stream);
  if (regular && truncate && ftruncate(fd, 0) != 0) {
    FileClose(stream, mode);
    return nullptr;
  }
  return stream;
}

}  // namespace

FILE* FileOpen(const char* name, const char* mode) {
  if (!name || !mode || !*mode) return nullptr;
  bool update = mode[1] == '+';
  int flags = (mode[0] == 'r' && !update) ? O_RDONLY : O_RDWR;
  // 'w' modes create here and truncate only once the lock is held.
  if (mode[0] == 'w') flags |= O_CREAT;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  return OpenStream(name, mode, flags, mode[0] == 'w');
}

FILE* FileOpenForRewrite(const char* name) {
  if (!name) return nullptr;
  return OpenStream(name, "w+", O_RDWR | O_CREAT, false);
}

void FileLock(const char* name, FILE* stream) {
  if (!stream || IsStdStream(stream)) return;
  int fd = fileno(stream);
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  // A file this request already holds locked takes no second lock.
  if (known && FindLock(st.st_dev, st.st_ino)) return;
  std::string who = name ? std::string(name)
                         : (g_ctx && g_ctx->files.last_open_file ? *g_ctx->files.last_open_file : std::string());

  off_t pos = ftello(stream);
  fseeko(stream, 0, SEEK_SET);
  EnsureAlarmHandler();
  alarm(20);
  int rc;
  do {
    rc = lockf(fd, F_LOCK, 1);
  } while (rc != 0 && errno == EINTR);
  int err = rc != 0 ? errno : 0;
  unsigned left = alarm(0);
  int waited = rc != 0 ? -1 : 20 - static_cast<int>(left);
  if (waited != 0 && g_ctx) g_ctx->had_to_wait = 1;
  if (pos >= 0) fseeko(stream, pos, SEEK_SET);
  if (waited != 0)
    AppendNote(std::to_string(waited) + " 4000 " + std::to_string(err) + " 0 " + (who.empty() ? "unknown" : who));
  if (rc != 0) {
    if (!who.empty()) SetLastOpen(who);
    ErrorExit(4);
  }
  if (known && g_ctx) {
    LockEntry entry;
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
    entry.owner = stream;
    g_ctx->files.locks.push_back(std::move(entry));
  }
}

void FileUnlock(FILE* stream, bool keep_error_state) {
  if (!stream || IsStdStream(stream)) return;
  off_t pos = ftello(stream);
  fseeko(stream, 0, SEEK_SET);  // also writes out buffered data before the lock goes
  if (!keep_error_state) rewind(stream);
  lockf(fileno(stream), F_ULOCK, 1);
  if (pos >= 0) fseeko(stream, pos, SEEK_SET);
  // The lock is gone for the whole process, whichever descriptor dropped it.
  if (LockEntry* e = FindLockOf(stream)) ForgetLock(e);
}

void FileClose(FILE* stream, const char* mode) {
  if (!stream || IsStdStream(stream)) return;
  if (LockEntry* e = FindLockOf(stream)) {
    if (e->owner != stream) {
      // Closing this descriptor would drop the request's lock: keep it open
      // until the owner closes.
      std::fflush(stream);
      e->deferred.push_back(stream);
      return;
    }
    FileUnlock(stream, false);
  } else if (!g_ctx && mode && mode[0] && mode[1]) {
    FileUnlock(stream, false);
  }
  std::fclose(stream);
}

void ForgetLocksAfterFork() {
  if (!g_ctx) return;
  // The streams that waited for the parent's lock hold none here; their
  // buffers were written when they were set aside.
  for (LockEntry& e : g_ctx->files.locks)
    for (FILE* s : e.deferred) std::fclose(s);
  g_ctx->files.locks.clear();
}

FileState::~FileState() {
  // Streams that waited for a lock that was never released (the request
  // ended without closing its owner) close with the request.
  for (LockEntry& e : locks)
    for (FILE* s : e.deferred) std::fclose(s);
}

int64_t FileSize(FILE* stream) {
  if (!stream) return 0;
  if (fseeko(stream, 0, SEEK_END) != 0) {
    clearerr(stream);
    return 0;
  }
  off_t size = ftello(stream);
  fseeko(stream, 0, SEEK_SET);
  clearerr(stream);
  // A FIFO or a device has no size: it reads as empty.
  return size > 0 ? static_cast<int64_t>(size) : 0;
}

int64_t FileSizeByName(const char* name) {
  FILE* stream = FileOpen(name, "r");
  if (!stream) return 0;
  int64_t size = FileSize(stream);
  FileClose(stream, "r");
  return size;
}

int64_t FileProbe(const char* path) {
  if (!path) return -1;
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT ? -1 : -2;
  // Opening a file the request holds locked would put the lock at risk; the
  // request can read it anyway.
  if (FindLock(st.st_dev, st.st_ino)) return static_cast<int64_t>(st.st_size);
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? -1 : -2;
  close(fd);
  return static_cast<int64_t>(st.st_size);
}

size_t FileRead(void* buffer, size_t size, size_t count, FILE* stream) {
  return std::fread(buffer, size, count, stream);
}

FileFaultPlan g_file_fault;

namespace {

// The error a planned fault gives this operation, or 0.
int PlannedFault(FileOpKind op) {
  FileFaultPlan& f = g_file_fault;
  if (!(f.ops & op)) return 0;
  ++f.seen;
  return f.seen == f.nth || (f.sticky && f.seen > f.nth) ? f.error : 0;
}

bool Fails(FileOpKind op) {
  if (int err = PlannedFault(op)) {
    errno = err;
    return true;
  }
  return false;
}

}  // namespace

size_t FileWrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  if (Fails(kFileOpWrite)) return 0;
  return std::fwrite(buffer, size, count, stream);
}

bool FileFlush(FILE* stream) {
  if (Fails(kFileOpFlush)) return false;
  return std::fflush(stream) == 0;
}

bool FileReserve(int fd, off_t offset, off_t length) {
  if (length <= 0) return true;
  if (Fails(kFileOpReserve)) return false;
  int rc;
  do {
    rc = posix_fallocate(fd, offset, length);
  } while (rc == EINTR);
  if (rc != 0) errno = rc;
  return rc == 0;
}

bool FileTruncate(int fd, off_t length) {
  if (Fails(kFileOpTruncate)) return false;
  int rc;
  do {
    rc = ftruncate(fd, length);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

namespace {

// Writes all the bytes, retrying short and interrupted writes: at `offset`,
// or at the descriptor's own position when `append`.
bool WriteAll(int fd, Span bytes, off_t offset, bool append) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (Fails(kFileOpWrite)) return false;
    const char* from = bytes.data() + done;
    const size_t left = bytes.size() - done;
    ssize_t w = append ? write(fd, from, left) : pwrite(fd, from, left, offset + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool FilePwriteAll(int fd, Span bytes, off_t offset) { return WriteAll(fd, bytes, offset, false); }

bool FileAppendAll(int fd, Span bytes) { return WriteAll(fd, bytes, 0, true); }

size_t FileReadAll(char* buffer, size_t count, FILE* stream) {
  size_t got = 0;
  while (got < count) {
    size_t n = std::fread(buffer + got, 1, count - got, stream);
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::string FileReadWhole(FILE* stream, size_t extra) {
  size_t size = static_cast<size_t>(FileSize(stream));
  std::string text;
  text.reserve(size + extra + 16);
  text.resize(size);
  size_t got = size ? FileReadAll(text.data(), size, stream) : 0;
  text.resize(got);
  if (g_ctx) g_ctx->files.last_read_length = static_cast<int32_t>(got);
  return text;
}

std::optional<std::string> FileReadAt(Span a, Span b, Span c, const char* mode) {
  std::optional<std::string> path = PathJoin(256, a, b, c);
  if (!path) return std::nullopt;
  FILE* stream = FileOpen(path->c_str(), mode);
  SetLastOpen(*path);
  if (!stream) return std::nullopt;
  std::string text = FileReadWhole(stream, 5000);
  FileClose(stream, mode);
  return text;
}

std::optional<std::string> FileLoadText(Span name, bool* from_table) {
  if (from_table) *from_table = false;
  if (IsNone(name)) return std::nullopt;
  if (FileObject* loaded = FileObjectFind(name); loaded && loaded->has_text) {
    g_ctx->files.last_read_length = static_cast<int32_t>(loaded->text.size());
    if (from_table) *from_table = true;
    return loaded->text;
  }
  std::string path(name);
  FILE* stream = FileOpen(path.c_str(), "r+");  // read under the lock
  SetLastOpen(name);
  if (!stream) return std::nullopt;
  std::string text = FileReadWhole(stream, 0);
  FileClose(stream, "r+");
  return text;
}

bool TableFileWrite(FILE* stream, Span text, Span name) {
  if (!stream) {
    errno = EBADF;
    return false;
  }
  std::string converted;
  Span bytes = IsNone(text) ? Span("") : text;
  TerminationSignalsScope no_signal_cuts_the_rewrite;
  if (EndsWithNoCase(name, ".tab")) {
    converted = BracketsToTab(bytes);
    bytes = converted;
  }
  int fd = fileno(stream);
  // Never truncate without the lock: a no-op while this process holds it.
  int access = fcntl(fd, F_GETFL);
  if (access >= 0 && (access & O_ACCMODE) != O_RDONLY) {
    std::string who = IsNone(name) ? std::string() : std::string(name);
    FileLock(who.empty() ? nullptr : who.c_str(), stream);
  }
  rewind(stream);  // also makes the switch from reading to writing legal
  off_t length = static_cast<off_t>(bytes.size());
  // Reserve the space first: when the disk is full the old bytes stay.
  if (!FileReserve(fd, 0, length)) return false;
  if (!FileTruncate(fd, length)) return false;
  if (length > 0 && FileWrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) return false;
  return FileFlush(stream);
}

bool FileWriteAll(const char* name, Span text) {
  FILE* stream = FileOpenForRewrite(name);
  if (!stream) return false;
  bool ok = TableFileWrite(stream, text, SpanOfC(name));
  int err = errno;
  FileClose(stream, "w+");
  errno = err;
  return ok;
}

void SetLastOpen(Span name) {
  if (!g_ctx) return;
  if (IsNone(name))
    g_ctx->files.last_open_file.reset();
  else
    g_ctx->files.last_open_file = std::string(name);
}

bool EndsWithNoCase(Span text, Span suffix) {
  if (IsNone(text) || IsNone(suffix)) return false;
  return EndsWithNoCaseSv(text, suffix);
}

void NoteWriteFailure(Span what, Span name, int err) {
  std::string line = std::string(name) + ": " + std::strerror(err);
  if (g_ctx && g_ctx->vars.table) AppendVar("xb-savefail", line, "\r\n");
  std::fprintf(stderr, "vellcgi: %.*s: %s\n", static_cast<int>(what.size()), what.data(), line.c_str());
}

void MdmRetry(int attempt) {
  SetVar("mdmretry", std::to_string(attempt));
  SleepMs(10);
}

std::optional<std::string> PathJoin(size_t size, Span a, Span b, Span c, Span d) {
  const Span parts[] = {a, b, c, d};
  size_t total = 0;
  for (Span part : parts) total += IsNone(part) ? 0 : part.size();
  if (total + 3 >= size) return std::nullopt;
  std::string out;
  out.reserve(total + 4);
  for (Span part : parts) {
    if (IsNone(part) || part.empty()) continue;
    if (!out.empty()) {
      // Exactly one '/' between two parts.
      if (out.back() != '/') out += '/';
      if (part[0] == '/') part.remove_prefix(1);
    }
    out.append(part.data(), part.size());
  }
  return out;
}

std::optional<std::string> PathJoinNew(Span a, Span b, Span c, Span d) { return PathJoin(256, a, b, c, d); }
