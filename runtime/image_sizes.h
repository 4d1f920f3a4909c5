// Whether an image (or sound or video) file exists, and the width and height
// of GIF and JPEG files, read safely from the file's bytes.
#pragma once

#include "runtime/text.h"

// Both sizes start at 0. A name holding ".*" stands for the extensions
// ".gif", ".jpg", ".jpeg", ".ram", ".ra", ".au", ".vdo" (the ".*" and all
// after it replaced), tried in that order; the first that opens is used and
// the variable "i_ext" is set to it, or removed when none opens. Without
// ".*" the name itself is opened. A name ending ".gif" is read as GIF, one
// ending ".jpg" or ".jpeg" as JPEG (ignoring case); anything else, and any
// file that is not a regular file, gives sizes 0. True when a file opened.
// With `guard_each`, every name tried must pass the guard for computed
// names first (one that does not counts as not opening).
bool IsImageFile(Span name, int* width, int* height, bool guard_each = false);

// The size of a JPEG (or GIF) image held in an open descriptor of a regular
// file of `size` bytes; 0 and 0 when the bytes give none.
void JpegImageSize(int fd, long long size, int* width, int* height);
void GifImageSize(int fd, long long size, int* width, int* height);
