// URL building and resolving: the host part of a URL, links made absolute
// through the script's URL, the URLs of images and other static files, and
// file paths written as site paths.
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

// The host part of a URL (the port included): after the first "://", else
// from the start, up to the next '/' or the end.
Span UrlDomain(Span url);

// A link made absolute against `base` (none or empty: no base) through the
// script's URL path and the page's sub path. Sets "url#" to the link's
// fragment (with its '#') and "url?" to its query (without the '?'), each
// unset when the link has none; a link that is only a fragment gives that
// fragment and leaves "url?" alone. Sets "xoutside" to "y" when the result
// leaves the site. Control bytes of the result, "url#" and "url?" are
// written as %XX. None when the join does not fit.
std::optional<std::string> ResolveUrl(Span url, Span base);

// The URL of an image or other static file (a file path with the web root
// as base); none when the reference cannot be resolved or does not fit.
std::optional<std::string> ImageUrlText(Span reference, Span base);
// Writes ImageUrlText to the current output (nothing when it has none).
void ImageUrl(Span reference, Span base);

// Writes a file path as a site path: "/" and the text after the web root,
// else "/", the path prefix and the text after the global directory, else
// the path unchanged.
void RelativePath(Span path);

// The text with every control byte (0x00-0x1F, 0x7F) written as '%' and two
// upper-case hex digits, so that a link is always one line.
std::string EscapeControlBytes(Span text);
