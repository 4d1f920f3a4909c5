// CGI input: the query string, URL-encoded and multipart POST bodies, PUT
// uploads and ".nvp" files decoded into variables with their input marks;
// SERVER_NAME, the script name and the page's URL path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/text.h"

// A reader that hands the raw query or body text to a page calls
// NoteOutsideInput (variables.h), so that the command verbs keep it out of
// shell text.
struct InputState {
  std::string server_name;  // SERVER_NAME
  std::string query;        // QUERY_STRING
  bool has_query = false;
  std::string post_body;    // POST body, or the query rebuilt from a multipart body
  bool has_post_body = false;
  int32_t input_depth = 0;  // nesting of form decoding
  int32_t expand_depth = 0; // button and default expansions in progress
};

// Nested button and default expansions deeper than this are ignored.
inline constexpr int kMaxExpandDepth = 8;

// The CGI input of the request, in order: query string, POST body, the
// server name, the map file, the script name and the page's URL path.
void ReadCgiInput();
// Sets paths.page_url_path, paths.path_translated and paths.request_path.
void GetPathInfo();
// Reads the POST body from standard input (once per process).
void ReadPostBody();
// Lets the next request of this process read standard input again. Only
// test programs that serve many requests in one process call it.
void ForgetStandardInputRead();
// Trims the request path in place: trailing '/' characters, from the first
// "/dn/" on, a last component that follows a run of slashes, from the last '#'.
void TrimRequestPath(std::string& path);

// Decodes URL-encoded name=value pairs into variables (form values through
// SetVarFromInput); with `reemit` the pairs are written to the current sink
// instead. A text of three or more bytes beginning "--" is a multipart body.
void UrlToLocal(Span text, bool reemit);
// Decodes a multipart/form-data body: fields are stored, and with `reemit`
// also written as URL pairs. The body must not change while it runs.
void MultiToLocal(Span body, bool reemit);
// Stores a multipart body's fields and returns the equivalent query text.
std::string MultipartToQuery(Span body);
void StoreMultipartField(Span name, Span value);
// The pair walker: once per pair, "i_name" and "i_value" are set and the
// body runs (nothing runs for an empty body). It is a loop: each run starts
// with no pending loop break, and the walk, the nested walks of buttons and
// of the default button included, stops on a pending return or loop break.
// The counters are left as the body left them; the caller ends them as a
// loop does.
void EachPair(Span text, const std::function<void()>& body);
// Decodes the first "&&"-separated block of the text into variables and
// returns the rest (from the second '&' on; empty without "&&"), or none
// when the text is empty or begins with "&&".
std::optional<std::string> PopNvp(Span text);
