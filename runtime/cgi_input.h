// CGI input: the query string, URL-encoded and multipart POST bodies, PUT
// uploads and ".nvp" files decoded into variables with their input marks.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/text.h"

struct InputState {
  std::string server_name;  // SERVER_NAME
  std::string query;        // QUERY_STRING
  bool has_query = false;
  std::string post_body;    // POST body, or the query rebuilt from a multipart body
  bool has_post_body = false;
  int32_t input_depth = 0;  // nesting of form decoding
};

// Decodes a query text (name=value pairs) into variables; with `reemit` the
// pairs are also written to the current sink.
void UrlToLocal(Span text, bool reemit);
