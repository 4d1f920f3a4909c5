// The process-wide request pointer and the store of texts that live until
// the process ends.
#include "runtime/context.h"

#include "runtime/definitions.h"

RequestContext* g_ctx = nullptr;
OutputState* g_out = nullptr;

namespace {
// A deque never moves its elements, so each string's bytes stay in place.
std::deque<std::string>& KeptTexts() {
  static std::deque<std::string> texts;
  return texts;
}
}  // namespace

Span KeepText(std::string text) {
  std::deque<std::string>& texts = KeptTexts();
  texts.push_back(std::move(text));
  const std::string& kept = texts.back();
  Span span(kept.data(), kept.size());
  NoteKeptText(span);  // definitions inside kept texts need no copy
  return span;
}

void DropKeptTexts() {
  std::deque<std::string>().swap(KeptTexts());
  ForgetKeptTexts();
}
