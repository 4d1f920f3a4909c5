// Element ends over hostile text: every start tag of the input is skipped
// as the rule walk skips it, once searching for each close tag and once with
// the walk's memo of close tags; the ends, the bodies, the notes of missing
// close tags and the place where an unclosed bracket ends the request must
// be the same, in the strict scan and in the tolerant one.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/elements.h"
#include "fuzz_support.h"
#include "runtime/errors.h"
#include "runtime/variables.h"
#include "tests/unit/test_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::Init(argc, argv, {});
  return 0;
}

namespace {
// What a walk over the input finds, as text: each start tag's position, the
// element's end and body, then the notes, or "exit" where the request ended.
std::string Walk(const std::string& input, bool memo_on, bool tolerant) {
  TestRequest req;
  // The error page of a request that ends goes nowhere; the page finish
  // closes the stream then.
  FILE* sink = std::fopen("/dev/null", "w");
  req.ctx->out.output_stream = sink;
  bool closed = false;
  req.ctx->tolerant_scan = tolerant;
  char* copy = new char[input.size()];
  std::memcpy(copy, input.data(), input.size());
  const char* end = copy + input.size();
  CloseTagMemo memo;
  std::string out;
  try {
    for (const char* p = copy; p < end; ++p) {
      if (*p != '<' || p + 1 == end || p[1] == '/' || p[1] == '!' || IsBlank(p[1]) || p[1] == '>') continue;
      Span body;
      const char* after = SkipElement(p, end, &body, memo_on ? &memo : nullptr);
      out += std::to_string(p - copy) + ":" + std::to_string(after - copy) + ":" +
             (IsNone(body) ? std::string("-") : std::to_string(body.data() - copy) + "+" + std::to_string(body.size())) + " ";
    }
    Span a = GetVar("x-no-term"), b = GetVar("x-nt-pos"), c = GetVar("x-missing-ends");
    out += "|" + (IsNone(a) ? std::string() : std::string(a)) + "|" + (IsNone(b) ? std::string() : std::string(b)) + "|" +
           (IsNone(c) ? std::string() : std::string(c));
  } catch (const RequestExit&) {
    out += "exit";
    closed = true;
  }
  if (!closed) std::fclose(sink);
  delete[] copy;
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  for (bool tolerant : {false, true}) {
    std::string a = Walk(input, false, tolerant);
    std::string b = Walk(input, true, tolerant);
    fuzz::Require(a == b, "the memo changes the walk over:\n" + input + "\nsearching: " + a + "\nwith the memo: " + b);
  }
  return 0;
}
