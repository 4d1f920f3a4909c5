// Image sizes. A file is opened read-only without blocking and without
// becoming the controlling terminal, so a FIFO or a device can neither hang
// the request nor be acted on; sizes are read only from a regular file,
// through a small buffer, and every read is bounded by the file's size: no
// read past the end, no end of file taken as a byte, and every walk ends.
#include "runtime/image_sizes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "runtime/paths.h"
#include "runtime/variables.h"

namespace {

// Bytes of one file, read forwards through a small buffer and never beyond
// the size the file had when it was opened.
class ByteReader {
 public:
  ByteReader(int fd, long long size) : fd_(fd), left_(size > 0 ? size : 0) {}

  // The next byte, or -1 at the end.
  int ReadByte() {
    if (at_ == filled_ && !Fill()) return -1;
    return buf_[at_++];
  }
  // A big-endian 16-bit word, or -1 when the file ends inside it.
  int ReadWordBE() {
    int hi = ReadByte();
    if (hi < 0) return -1;
    int lo = ReadByte();
    if (lo < 0) return -1;
    return (hi << 8) | lo;
  }
  // Skips n bytes; false when fewer are left.
  bool Skip(long long n) {
    long long buffered = static_cast<long long>(filled_ - at_);
    if (n <= buffered) {
      at_ += static_cast<size_t>(n);
      return true;
    }
    n -= buffered;
    at_ = filled_ = 0;
    if (n > left_) {
      left_ = 0;
      return false;
    }
    if (lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) {
      left_ = 0;
      return false;
    }
    left_ -= n;
    return true;
  }

 private:
  bool Fill() {
    if (left_ <= 0) return false;
    size_t want = left_ < static_cast<long long>(sizeof buf_) ? static_cast<size_t>(left_) : sizeof buf_;
    ssize_t got;
    do {
      got = read(fd_, buf_, want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      left_ = 0;  // the file ended early (it shrank): nothing more is read
      return false;
    }
    left_ -= got;
    at_ = 0;
    filled_ = static_cast<size_t>(got);
    return true;
  }

  int fd_;
  long long left_;  // bytes of the file not yet in the buffer
  unsigned char buf_[512] = {};
  size_t at_ = 0, filled_ = 0;
};

bool IsFrameMarker(int code) { return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC; }

// The next marker code: bytes up to a 0xFF skipped, then the 0xFF fill
// bytes; -1 at the end.
int JpegNextMarker(ByteReader& in) {
  int b;
  do {
    b = in.ReadByte();
  } while (b >= 0 && b != 0xFF);
  while (b == 0xFF) b = in.ReadByte();
  return b;
}

// Skips a segment by its length; false when the walk must end.
bool JpegSkipSegment(ByteReader& in) {
  int length = in.ReadWordBE();
  if (length < 2) return false;
  return in.Skip(length - 2);
}

// Reads the size from a frame header; false when the file ends inside it.
bool JpegFrameSize(ByteReader& in, int* width, int* height) {
  if (in.ReadWordBE() < 0) return false;  // segment length
  if (in.ReadByte() < 0) return false;    // sample precision
  int h = in.ReadWordBE();
  if (h < 0) return false;
  int w = in.ReadWordBE();
  if (w < 0) return false;
  *height = h;
  *width = w;
  return true;
}

constexpr const char* kImageExtensions[] = {".gif", ".jpg", ".jpeg", ".ram", ".ra", ".au", ".vdo"};

// Opens a name to probe it; a computed name is opened as the guard cleaned it.
int OpenProbe(std::string& name, bool guard) {
  if (name.find('\0') != std::string::npos) return -1;
  if (guard) {
    std::optional<std::string> clean = GuardComputedPath(name);
    if (!clean) return -1;
    name = std::move(*clean);
  }
  int fd;
  do {
    fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void GifImageSize(int fd, long long size, int* width, int* height) {
  *width = *height = 0;
  if (size < 10) return;
  ByteReader in(fd, size);
  if (!in.Skip(6)) return;
  int b[4];
  for (int& v : b)
    if ((v = in.ReadByte()) < 0) return;
  *width = b[0] | (b[1] << 8);
  *height = b[2] | (b[3] << 8);
}

void JpegImageSize(int fd, long long size, int* width, int* height) {
  *width = *height = 0;
  ByteReader in(fd, size);
  if (in.ReadByte() != 0xFF || in.ReadByte() != 0xD8) return;
  // Every pass reads at least one byte, so the walk ends with the file.
  for (;;) {
    int marker = JpegNextMarker(in);
    if (marker < 0 || marker == 0xD9 || marker == 0xDA) return;
    if (IsFrameMarker(marker)) {
      int w = 0, h = 0;
      if (JpegFrameSize(in, &w, &h)) {
        *width = w;
        *height = h;
      }
      return;
    }
    if (!JpegSkipSegment(in)) return;
  }
}

bool IsImageFile(Span name, int* width, int* height, bool guard_each) {
  *width = *height = 0;
  if (IsNone(name) || name.empty()) return false;
  size_t any = name.find(".*");
  int fd = -1;
  std::string opened;
  if (any != Span::npos) {
    std::string base(name.substr(0, any));
    for (const char* ext : kImageExtensions) {
      std::string candidate = base + ext;
      fd = OpenProbe(candidate, guard_each);
      if (fd >= 0) {
        SetVar("i_ext", ext);
        opened = std::move(candidate);
        break;
      }
    }
    if (fd < 0) {
      UnsetVar("i_ext");
      return false;
    }
  } else {
    opened.assign(name);
    fd = OpenProbe(opened, guard_each);
    if (fd < 0) return false;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    long long size = static_cast<long long>(st.st_size);
    if (EndsWithNoCaseSv(opened, ".gif"))
      GifImageSize(fd, size, width, height);
    else if (EndsWithNoCaseSv(opened, ".jpg") || EndsWithNoCaseSv(opened, ".jpeg"))
      JpegImageSize(fd, size, width, height);
  }
  close(fd);
  return true;
}
