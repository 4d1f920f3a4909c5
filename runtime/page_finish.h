// Page finish and the HTTP header: Content-Length, the last site hooks, the
// header written once, and the page written with its three insert texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/text.h"

struct ResponseState {
  std::string http_status = "200 OK";
  std::string content_type = "text/html";
  std::optional<std::string> extra_headers;  // extra header lines that pages set
  int64_t content_length = 0;                // 0 = no Content-Length line
  uint8_t no_cache = 0;
  uint8_t header_written = 0;
  uint8_t body_sent = 0;       // page text went straight to the client before the finish
  uint8_t reply_complete = 0;  // a file was sent as the whole reply: nothing more goes out
};

void PrintHttpHeader();
void WriteBody(Span text);
void FlushPage(char* from, Span body_top, Span body_end);
void FinishPage();
// The page finish for a reply whose body goes on with `following` more
// bytes that the caller writes itself (a file sent after the page): they
// count in Content-Length, and an empty page is then no error.
void FinishPageBefore(int64_t following);
void ResetPageOutput();
// Writes the page so far straight to the client (the verbs print and
// write), after the header when that has not been written yet (then
// without a Content-Length line). Nothing once the reply is complete.
void FlushPageToClient();
