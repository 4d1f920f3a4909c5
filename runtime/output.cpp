// Output sinks and output marks. The page buffer is the bottom sink; marks
// keep offsets into it, so growing the buffer never invalidates them, and
// whenever the page is cut back every mark above the cut is clamped to it.
#include "runtime/output.h"

#include <cerrno>
#include <cstdlib>

#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/page_finish.h"
#include "runtime/variables.h"

namespace {

// PushSink and GrowSink allocate this much beyond the capacity they account for, so `limit` never
// includes it.
constexpr size_t kSinkSpare = 4;

OutputState& Out() { return g_ctx->out; }

// Clamps every mark that lies beyond the page end.
void ClampMarks() {
  OutputState& o = Out();
  size_t end = static_cast<size_t>(o.page_end - o.page_start);
  // With marks at 10 and 50, cutting the page to 30 bytes leaves them at 10 and 30. A mark left at
  // 50 would miss the first 20 bytes written after the cut.
  for (int i = 0; i < o.mark_top; ++i)
    if (o.marks[i].page_pos > end) o.marks[i].page_pos = end;
}

}  // namespace

// Compares buffer addresses, so it relies on GrowSink moving page_start together with the page
// sink's buffer.
bool PageSinkIsCurrent() {
  OutputState& o = Out();
  return o.page_sink && o.page_start == o.sink_start;
}

void SyncPageEnd() {
  OutputState& o = Out();
  if (PageSinkIsCurrent()) o.page_end = o.sink_cursor;
}

void SetPageEnd(char* pos) {
  OutputState& o = Out();
  o.page_end = pos;
  if (PageSinkIsCurrent())
    o.sink_cursor = pos;
  else if (o.page_sink)
    o.page_sink->saved_cursor = static_cast<size_t>(pos - o.page_start);
  ClampMarks();
}

OutputSink* PushSink(size_t capacity) {
  OutputState& o = Out();
  // Stored as an offset, because the live cursor is about to be overwritten with the new sink's.
  if (o.current_sink) o.current_sink->saved_cursor = static_cast<size_t>(o.sink_cursor - o.sink_start);
  // The page end mirrors the page sink's cursor while another sink is on top.
  if (o.current_sink && o.current_sink == o.page_sink) o.page_end = o.sink_cursor;
  char* block = static_cast<char*>(AllocWait(capacity + kSinkSpare));
  block[0] = 0;
  OutputSink* sink = new OutputSink;
  sink->start = block;
  sink->saved_cursor = 0;
  sink->limit = block + capacity;
  sink->previous = o.current_sink;
  o.current_sink = sink;
  o.sink_start = block;
  o.sink_cursor = block;
  o.sink_limit = sink->limit;
  return sink;
}

std::string PopSink(OutputSink* sink) {
  OutputState& o = Out();
  *o.sink_cursor = 0;
  // The text is copied out here because the buffer is freed below.
  std::string text(o.sink_start, static_cast<size_t>(o.sink_cursor - o.sink_start));
  OutputSink* below = sink->previous;
  o.current_sink = below;
  if (below) {
    o.sink_start = below->start;
    o.sink_limit = below->limit;
    o.sink_cursor = below->start + below->saved_cursor;
    if (below == o.page_sink) o.page_end = o.sink_cursor;
  } else {
    o.sink_start = o.sink_limit = o.sink_cursor = nullptr;
  }
  std::free(sink->start);
  delete sink;
  return text;
}

bool GrowSink(size_t need) {
  OutputState& o = Out();
  if (!o.current_sink || !o.sink_start) return false;
  size_t used = static_cast<size_t>(o.sink_cursor - o.sink_start);
  size_t size = static_cast<size_t>(o.sink_limit - o.sink_start);
  // Small buffers double, while large ones or large requests grow by the need plus 1000. A
  // 60000-byte sink asked for 10 bytes becomes 120000; its size then counts as 119999, so the next
  // such request adds only 1010.
  size_t growth = (need < size && size <= 99999) ? size : need + 1000;
  size_t new_size = size + growth;
  // Must be decided before sink_start is overwritten with the new block, or the page pointers
  // would keep the old address.
  bool is_page = o.sink_start == o.page_start;
  char* block = static_cast<char*>(ReallocWait(o.sink_start, new_size + kSinkSpare));
  o.sink_start = block;
  o.sink_cursor = block + used;
  if (is_page) {
    o.page_start = block;
    o.page_end = o.sink_cursor;
  }
  o.sink_limit = block + new_size - 1;
  *o.sink_limit = 0;
  o.current_sink->start = block;
  o.current_sink->limit = o.sink_limit;
  o.current_sink->saved_cursor = used;
  return true;
}

void FreeSinks() {
  OutputState& o = Out();
  while (OutputSink* sink = o.current_sink) {
    o.current_sink = sink->previous;
    std::free(sink->start);
    delete sink;
  }
  o.page_sink = nullptr;
  o.sink_start = o.sink_cursor = o.sink_limit = nullptr;
  o.page_start = o.page_end = nullptr;
}

void EmitChar(char c) {
  OutputState& o = Out();
  if (o.sink_cursor + 1 > o.sink_limit) GrowSink(10);
  *o.sink_cursor++ = c;
}

void EmitString(const char* text) {
  if (text) EmitBytes(text, std::strlen(text));
}

void EmitRaw(Span s) {
  if (!IsNone(s)) EmitBytes(s.data(), s.size());
}

// --- Output marks ---

void PushOutputMark(FILE* stream, Span var_name, Span file_name) {
  OutputState& o = Out();
  // The array holds 20 marks, so a 21st open mark raises error 46 instead of indexing past it.
  if (o.mark_top >= kMaxOutputMarks) ErrorExit(46);
  // page_end lags behind the cursor while the page sink is current; without this the mark would
  // land before text already emitted.
  SyncPageEnd();
  OutputMark& m = o.marks[o.mark_top];
  m.page_pos = static_cast<size_t>(o.page_end - o.page_start);
  m.has_var = !IsNone(var_name);
  m.var_name = m.has_var ? std::string(var_name) : std::string();
  m.stream = stream;
  m.file_name = IsNone(file_name) ? std::string() : std::string(file_name);
  o.mark_top++;
}

namespace {

// Writes the page text after the mark to its stream and cuts it from the
// page; closes the stream for mode 'c' (never standard output).
void FlushMarkStream(OutputMark& m, char mode) {
  OutputState& o = Out();
  FILE* remembered = o.output_stream;
  // WriteBody picks its target from output_stream, so the mark's stream stands in for it during
  // the flush.
  o.output_stream = m.stream;
  // Cleared so that an older errno is not reported as the reason for a failed write.
  errno = 0;
  FlushPage(o.page_start + m.page_pos, kNone, kNone);
  if (m.stream != stdout) {
    // A write that failed is noted, never counted as written.
    if (std::fflush(m.stream) != 0 || std::ferror(m.stream)) {
      NoteWriteFailure("output not written", m.file_name, errno ? errno : EIO);
      std::clearerr(m.stream);
    }
  }
  if (mode == 'c' && m.stream != stdout) {
    FileClose(m.stream, "r+");
    m.stream = nullptr;  // a closed stream is never used again
  }
  o.output_stream = remembered;
}

}  // namespace

// Only the innermost mark is considered, and it stays open. If it has no stream, or mode 'c' has
// closed it, the whole page is flushed to the regular output and the marks fall back to offset 0.
void FlushToMark(char mode) {
  OutputState& o = Out();
  if (o.mark_top > 0 && o.marks[o.mark_top - 1].stream) {
    FlushMarkStream(o.marks[o.mark_top - 1], mode);
  } else {
    FlushPage(o.page_start, kNone, kNone);
  }
}

void PopOutputMark(char mode) {
  OutputState& o = Out();
  if (o.mark_top <= 0) {
    o.mark_top = 0;
    return;
  }
  o.mark_top--;
  OutputMark& m = o.marks[o.mark_top];
  // The stream comes first and its flush cuts the text from the page, so a mark with both a stream
  // and a variable leaves nothing for the variable.
  if (m.stream) FlushMarkStream(m, mode);
  if (m.has_var) {
    SyncPageEnd();
    char* pos = o.page_start + m.page_pos;
    // With no text after the mark, the variable keeps its earlier value and is not set to empty.
    if (pos >= o.page_start && pos < o.page_end) {
      std::string name = std::move(m.var_name);
      // For a 100-byte page and a mark at 40, the variable gets the last 60 bytes and the page
      // ends at 40 again.
      SetVar(name, Span(pos, static_cast<size_t>(o.page_end - pos)));
      SetPageEnd(pos);
    }
    m.has_var = false;
    m.var_name.clear();
  }
  m.stream = nullptr;
}

// The result points into the page buffer, so it is valid only until the buffer grows or is freed.
// An empty page gives none, not an empty span.
Span PageTextSoFar() {
  OutputState& o = Out();
  char* end = PageSinkIsCurrent() ? o.sink_cursor : o.page_end;
  if (o.page_start < end) return Span(o.page_start, static_cast<size_t>(end - o.page_start));
  return kNone;
}
