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
};

void PrintHttpHeader();
void WriteBody(Span text);
void FlushPage(char* from, Span body_top, Span body_end);
void FinishPage();
void ResetPageOutput();
