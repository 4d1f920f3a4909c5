// The definition index behind "formtags", "alltags" and "static_tags": 1000
// buckets of chained 100-entry blocks, newest definition first. Entries point
// into their defining text, which must stay in place for the whole request.
#include "runtime/definitions.h"

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "runtime/context.h"

unsigned NameHash(Span name, unsigned modulus) {
  // 16-bit arithmetic on signed bytes. An empty name hashes as its NUL would.
  size_t n = name.size();
  uint16_t h = 0;
  if (n > 0) {
    h = static_cast<uint16_t>(n * 64 + static_cast<size_t>(static_cast<signed char>(name[0])));
    if (n > 1)
      h = static_cast<uint16_t>(size_t{h} * 64 + static_cast<size_t>(static_cast<signed char>(name[n - 1])) + n);
  }
  return h % modulus;
}

namespace {

constexpr int kBlockEntries = 100;

struct DefinitionBlock {
  DefinitionBlock* next = nullptr;
  DefinitionBlock* prev = nullptr;    // in the head block: the last block of the chain
  DefinitionBlock* head = nullptr;
  int cursor = 0;                     // next free entry
  DefinitionBlock* newest = nullptr;  // head block only: the block that got the newest entry
  int32_t count = 0;                  // head block only: entries in the chain
  DefinitionEntry entries[kBlockEntries];
};

// One stable byte per possible mode character, for entries whose mode
// pointer would otherwise point into a text that does not stay.
constexpr std::array<char, 256> MakeModeBytes() {
  std::array<char, 256> a{};
  for (int i = 0; i < 256; ++i) a[static_cast<size_t>(i)] = static_cast<char>(i);
  return a;
}
constexpr std::array<char, 256> kModeBytes = MakeModeBytes();

// Texts noted as kept for the life of the process: start -> end.
std::map<const char*, const char*>& KeptRanges() {
  static std::map<const char*, const char*> ranges;
  return ranges;
}

bool InKeptText(const char* start, const char* end) {
  if (g_ctx) {
    Span page = g_ctx->paths.page_text;
    if (!IsNone(page) && start >= page.data() && end <= SpanEnd(page)) return true;
  }
  auto& ranges = KeptRanges();
  auto it = ranges.upper_bound(start);
  if (it == ranges.begin()) return false;
  --it;
  return start >= it->first && end <= it->second;
}

DefinitionBlock* DefIndexBlockNew(DefinitionBlock* chain) {
  DefinitionBlock* block = new DefinitionBlock;
  if (!chain) {
    block->prev = block->head = block->newest = block;
    return block;
  }
  DefinitionBlock* head = chain->head;
  DefinitionBlock* last = head->prev;
  block->head = head;
  block->prev = last;
  last->next = block;
  head->prev = block;
  return block;
}

void DefIndexChainAdd(DefinitionBlock* head, const DefinitionEntry& entry) {
  DefinitionBlock* block = head;
  while (block->cursor == kBlockEntries && block->next) block = block->next;
  if (block->cursor == kBlockEntries) block = DefIndexBlockNew(head);
  block->entries[block->cursor++] = entry;
  head->newest = block;
  head->count++;
}

// The key names `name` when it begins with the name's bytes and the name
// ends there: a blank or control byte follows, or the definition's end.
bool KeyMatches(const DefinitionEntry& e, Span name) {
  size_t n = name.size();
  if (static_cast<size_t>(e.value_end - e.key) < n) return false;
  if (std::memcmp(e.key, name.data(), n) != 0) return false;
  return e.key + n == e.value_end || IsBlank(e.key[n]);
}

const DefinitionEntry* DefIndexChainFind(DefinitionBlock* head, Span name) {
  DefinitionBlock* block = head->prev;
  for (;;) {
    for (int i = block->cursor - 1; i >= 0; --i)
      if (KeyMatches(block->entries[i], name)) return &block->entries[i];
    if (block == head) return nullptr;
    block = block->prev;
  }
}

void DefIndexChainWalk(DefinitionBlock* head, const std::function<void(const DefinitionEntry&)>& cb) {
  DefinitionBlock* block = head->prev;
  for (;;) {
    for (int i = block->cursor - 1; i >= 0; --i) cb(block->entries[i]);
    if (block == head) return;
    block = block->prev;
  }
}

void DefIndexChainFree(DefinitionBlock* head) {
  while (head) {
    DefinitionBlock* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace

struct DefinitionIndex {
  DefinitionBlock* buckets[kDefBuckets] = {};
};

DefinitionIndex* DefIndexNew() { return new DefinitionIndex; }

void DefIndexFree(DefinitionIndex* index) {
  if (!index) return;
  for (int b = kDefBuckets - 1; b >= 0; --b) DefIndexChainFree(index->buckets[b]);
  delete index;
}

void NoteKeptText(Span text) {
  if (IsNone(text)) return;
  auto& ranges = KeptRanges();
  const char*& end = ranges[text.data()];
  if (end < SpanEnd(text)) end = SpanEnd(text);
}

void ForgetKeptTexts() { KeptRanges().clear(); }

void DefIndexInsert(DefinitionIndex* index, Span name, const char* value_end, const char* mode) {
  if (!index || IsNone(name)) return;
  const char* key = name.data();
  if (!value_end || value_end < SpanEnd(name)) value_end = SpanEnd(name);
  DefinitionEntry entry;
  if (InKeptText(key, value_end)) {
    entry.key = key;
    entry.value_end = value_end;
    entry.mode = mode && InKeptText(mode, mode + 1) ? mode : nullptr;
  } else {
    // The defining text may be freed before the request ends (an evaluated
    // argument, a released library): the entry keeps its own copy.
    Span kept = KeepText(std::string(key, static_cast<size_t>(value_end - key)));
    entry.key = kept.data();
    entry.value_end = SpanEnd(kept);
  }
  if (mode && !entry.mode) entry.mode = &kModeBytes[Byte(*mode)];
  unsigned b = NameHash(name, kDefBuckets);
  if (!index->buckets[b]) index->buckets[b] = DefIndexBlockNew(nullptr);
  DefIndexChainAdd(index->buckets[b], entry);
}

const DefinitionEntry* DefIndexLookup(DefinitionIndex* index, Span name) {
  if (!index || IsNone(name) || name.empty()) return nullptr;
  DefinitionBlock* head = index->buckets[NameHash(name, kDefBuckets)];
  if (!head) return nullptr;
  const DefinitionEntry* e = DefIndexChainFind(head, name);
  if (e && e->mode && g_ctx) g_ctx->definition_mode = *e->mode;
  return e;
}

void DefIndexWalk(DefinitionIndex* index, const std::function<void(const DefinitionEntry&)>& cb) {
  if (!index) return;
  for (unsigned b = 0; b < kDefBuckets; ++b)
    if (index->buckets[b]) DefIndexChainWalk(index->buckets[b], cb);
}
