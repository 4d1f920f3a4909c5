// Output sinks (the stack of buffers all output goes to) and output marks
// (positions in the page text whose following text goes to a file or a
// variable), plus the few byte writers that everything else builds on.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/text.h"

// One entry of the sink stack. The sink owns its buffer; the buffer always
// has four bytes of room behind `limit`, so a NUL written at the cursor fits
// even when the cursor has reached the limit.
struct OutputSink {
  size_t saved_cursor = 0;  // write offset, stored while another sink is on top
  char* start = nullptr;
  char* limit = nullptr;
  OutputSink* previous = nullptr;
};

struct OutputMark {
  size_t page_pos = 0;      // offset into the page buffer
  bool has_var = false;
  std::string var_name;     // variable that receives the text after the mark
  FILE* stream = nullptr;   // stream that receives the text after the mark
  std::string file_name;    // the stream's file, for the note of a failed write
};

inline constexpr size_t kPageBufferSize = 60000;
inline constexpr int kMaxOutputMarks = 20;

struct OutputState {
  // Mirror of the current sink: live write position, buffer start, limit.
  char* sink_cursor = nullptr;
  char* sink_start = nullptr;
  char* sink_limit = nullptr;
  OutputSink* current_sink = nullptr;
  OutputSink* page_sink = nullptr;
  // The page text collected so far: [page_start, page_end). page_end is
  // brought up to date from sink_cursor whenever the page sink is current.
  char* page_start = nullptr;
  char* page_end = nullptr;
  // Output marks: entries [0, mark_top) are set.
  std::array<OutputMark, kMaxOutputMarks> marks;
  int mark_top = 0;
  FILE* output_stream = nullptr;  // standard output, or a mark's stream while flushed
  int16_t literal_depth = 0;
  int16_t field_width = 0;        // one-shot width of the next padded output
  char number_text[1000] = {0};   // scratch text of the number formatters
};

// --- Sinks ---
OutputSink* PushSink(size_t capacity);
// Pops the current sink (which must be `sink`), returns the captured text.
std::string PopSink(OutputSink* sink);
// Grows the current sink so that `need` more bytes fit. Returns false when
// there is no current sink.
bool GrowSink(size_t need);
bool PageSinkIsCurrent();
void SyncPageEnd();         // page_end = sink_cursor when the page sink is current
void SetPageEnd(char* pos); // moves the page end (and the cursor when current)
void FreeSinks();           // frees every sink record and buffer of the request

// --- Output marks ---
void PushOutputMark(FILE* stream, Span var_name, Span file_name = kNone);
void FlushToMark(char mode);
void PopOutputMark(char mode);
// Page text not yet sent, or none.
Span PageTextSoFar();

// --- Byte writers (the fast path of every writer) ---
inline void EmitBytes(const char* p, size_t n);
void EmitChar(char c);
void EmitString(const char* text);  // NUL-terminated, no field width
void EmitRaw(Span s);               // the bytes as they are, no field width

// The current request's output state (kept beside g_ctx so that the inline
// writer needs no other header).
extern OutputState* g_out;
inline void EmitBytes(const char* p, size_t n) {
  if (n == 0) return;
  OutputState& o = *g_out;
  if (o.sink_cursor + n > o.sink_limit) GrowSink(n);
  std::memcpy(o.sink_cursor, p, n);
  o.sink_cursor += n;
}
