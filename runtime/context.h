// The one record of a request, reached from everywhere through g_ctx.
// Each area keeps its own fields in a state struct declared next to that
// area's code; RequestContext is built from those structs plus the few
// registers (flags and counters) that every area reads.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "engine/interp_state.h"  // interpreter stacks are owned by the request
#include "runtime/carts.h"
#include "runtime/cells.h"
#include "runtime/cgi_input.h"
#include "runtime/dates.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/output.h"
#include "runtime/page_finish.h"
#include "runtime/setup.h"
#include "runtime/text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

struct SqlConnection;

struct RequestContext {
  // Process and request input.
  int argc = 0;
  char** argv_ref = nullptr;
  char** envp_ref = nullptr;
  std::string path_info;       // PATH_INFO, empty when unset
  std::string request_method;  // REQUEST_METHOD, empty when unset
  const char empty_text[1] = {0};
  uint32_t request_flags = 0;  // bit 0x20000: serve the request again

  // Area state.
  OutputState out;        // sinks, marks, page buffer (output.h)
  ResponseState response; // HTTP header values (page_finish.h)
  SiteState site;         // map-file settings and site directories (setup.h)
  PathState paths;        // script and page paths (setup.h)
  InputState input;       // query string, POST body (cgi_input.h)
  DateState dates;        // date and time texts (dates.h)
  CursorState cursor;     // table cursor and lookups (cells.h)
  VarState vars;          // the variable table (variables.h)
  FileState files;        // file layer: last open file, locks (files.h)
  FileObjectState objects;// file-object list and libraries (file_objects.h)
  CartState carts;        // cart identifier and counter numbers (carts.h)
  ErrorState errors;      // error depth and rows (errors.h)
  InterpState interp;     // interpreter stacks and positions (engine/interp_state.h)
  CloseTagNotes close_tag_notes;  // places of missing close tags noted (writer.h)
#if VELL_WITH_SQL
  SqlConnection* sql_connections = nullptr;  // newest first (sql/connections.h)
#endif

  // One-byte flags (the registers of the language).
  uint8_t condition = 1;
  uint8_t found = 0;
  uint8_t sql_quote_braces = 0;
  uint8_t shop_mode = 1;
  uint8_t commands_enabled = 1;
  uint8_t had_to_wait = 0;
  uint8_t tolerant_scan = 0;
  uint8_t ignore_case = 0;
  uint8_t input_mode = 0;
  uint8_t input_preserve = 0;
  uint8_t private_mode = 0;  // the "private" flag (a C++ keyword)
  uint8_t raw_mode = 0;
  uint8_t full_tail = 0;
  uint8_t transfer = 0;
  uint8_t var_context_mode = 0;
  uint8_t document_mode = 0;
  // One-shot verb flags.
  uint8_t nocase = 0;
  uint8_t printout = 0;
  uint8_t soft = 0;
  uint8_t userly = 0;
  uint8_t evaluate = 0;
  uint8_t reverse_lines = 0;    // "reverse": the next "eachline" runs last line first
  uint8_t skip_first_line = 0;  // "skipfirst": the next "eachline" skips the first line
  // Interpreter flags.
  uint8_t statement_result = 0;
  uint8_t echo_mode = 0;
  uint8_t echo_reads_cells = 0;
  uint8_t lookup_only = 0;
  uint8_t end_tag = 0;
  uint8_t library_mode = 0;
  uint8_t saved_condition = 0;
  uint8_t test_only = 0;

  // Result registers that outlive the call that set them.
  int16_t value_kind = 0;        // kind of the last variable read
  char definition_mode = 0;      // '!' or ':' of the last definition found

  // Counters and words.
  int32_t alarm_seconds = 0;
  uint32_t link_flags = 0;
  int32_t sql_dialect = VELL_WITH_SQL ? 1 : 0;
  int32_t page_counter = 0;
  int32_t return_count = 0;  // levels still to return from; "exit" sets 30000
  int32_t break_count = 0;   // loops still to leave; -1 = next iteration
};

// The process-wide pointer to the current request; null between requests.
extern RequestContext* g_ctx;

// Keeps a text alive until the process ends and returns a stable span of it.
// Page texts, library texts and definitions live here, so spans into them
// stay valid for the whole request (and through the error exit).
Span KeepText(std::string text);
// Drops every kept text. Only test programs that serve many requests in one
// process call it, between two requests.
void DropKeptTexts();
