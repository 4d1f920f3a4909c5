// The request driver: the loop of main, the release of a request, the raw
// reply of static files, and the page-or-document mode test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/text.h"

// Serves the request (again while a page asks for a restart); returns the
// process exit status.
int ServeRequests(int argc, char** argv, char** envp);
// Ends the request's resources once: file objects saved and closed, socket
// closed. A second call, or an error raised while releasing, does nothing.
void ReleaseRequest();
// ReleaseRequest, then ends the request with that status. Never returns.
[[noreturn]] void ExitRequest(int status);
[[noreturn]] void SendRawFile(Span bytes, const char* content_type);
bool IsDocumentMode(Span extension);
// CONTENT_LENGTH as a 64-bit count: 0 when unset, and 0 when it is not a
// number that can be represented (no body is then read).
int64_t ContentLength();
// True while the request is being released.
bool RequestReleasing();
// The canonical text of a request path piece (components joined by single
// '/', '\' counting as '/'), or none when a component is ".", ".." or holds
// a NUL byte.
std::optional<std::string> CanonicalPiece(Span text);
// The checks of the request's sub path and shop directory (error 6).
void CheckPathPieces();
// The page path of a page under the web root (web root, sub path and page
// name) after the checks of the request's own page path: error 6 for a
// refused piece, "VELLROOT" in the sub path, or a join that does not fit.
std::string CheckedWebPagePath();
