// Table text: the navigation over hostile table text (records, fields,
// keys, the insert position, the parts of a list), the quoting of stored
// values, and a model check of the field writer: after any sequence of
// field writes and record deletions, every field reads back as the stored
// form of what was written last, one field each, and no record is lost or
// made up.
//
// Input: the table text for the navigation, a NUL byte, then the writes:
// per write one byte for the kind and key, one for the field number, one
// for the value's length, then the value.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/codecs.h"
#include "runtime/file_objects.h"
#include "runtime/table_sources.h"
#include "runtime/table_text.h"
#include "tests/unit/test_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::Init(argc, argv, {});
  return 0;
}

namespace {

void Navigate(Span text) {
  size_t count = 0;
  for (size_t line = FirstRecord(text); line != kNoPos && line <= text.size() && count < 2000;
       line = NextRecordLine(text, line), ++count) {
    int fields = CountFields(text, line);
    for (int n = 1; n <= fields + 1 && n < 50; ++n) {
      size_t f = NthField(text, line, n);
      fuzz::Require(f == kNoPos || f <= text.size(), "NthField beyond the text");
    }
    size_t end = RecordEnd(text, line);
    fuzz::Require(end == kNoPos || (end >= line && end <= text.size()), "RecordEnd outside the record");
    (void)RecordLineEnd(text, line);
    (void)PrevRecordLine(text, line);
    size_t key_end = line;
    while (key_end < text.size() && !IsBlank(text[key_end])) ++key_end;
    Span key = text.substr(line, key_end - line);
    (void)FindRecordByKey(text, key, FirstRecord(text));
    (void)FindInsertPosition(text, key, FirstRecord(text));
  }
  for (int n = 0; n < 4; ++n) (void)GetPart(text, ':', n, "d");
  (void)BracketsToTab(text);
  // A tab-separated text, read as a table and written back, is itself
  // again, unless it holds what the form does not keep: empty lines and CR
  // (the reading drops them), an empty first field (a line that begins with
  // a tab), control bytes (the writing turns them into blanks).
  std::string tab = BracketsToTab(TabToBrackets(text, 0));
  bool plain = !text.empty() && text.back() == '\n' && text.front() != '\n' && text.front() != '\t' &&
               text.find("\n\n") == Span::npos && text.find("\n\t") == Span::npos;
  for (char c : text) plain = plain && (Byte(c) >= 32 || c == '\t' || c == '\n');
  fuzz::Require(!plain || tab == text, "a tab-separated text does not come back:\n" + std::string(text) +
                                           "\nbut as:\n" + tab);
}

// How the writer stores a field value.
std::string StoredForm(const std::string& v) {
  if (v.empty()) return "[]";
  char q = NeedQuoteChar(v, 't');
  return q ? QuoteValue(v, q) : v;
}

// The value a stored form of that quoting stands for.
std::string Unquoted(const std::string& stored, char q) {
  if (q == 'H') return HhDecodeToString(stored);
  if (q != 0) return stored.substr(1, stored.size() - 2);
  return stored;
}

std::string Read(FileObject& t, const std::string& key, int n) {
  size_t at = RecordField(&t, key, n);
  if (at == kNoPos) return "<none>";
  return t.text.substr(at, g_ctx->cursor.located_end - at);
}

void CheckModel(FileObject& t, const std::map<std::string, std::vector<std::string>>& model) {
  size_t records = 0;
  for (size_t line = FirstRecord(t.text); line != kNoPos && line < t.text.size();
       line = NextRecordLine(t.text, line))
    ++records;
  fuzz::Require(records == model.size(), "the table holds " + std::to_string(records) + " records, written were " +
                                             std::to_string(model.size()) + ":\n" + t.text);
  for (const auto& [key, fields] : model) {
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string got = Read(t, key, static_cast<int>(i + 1));
      fuzz::Require(got == fields[i], "field " + std::to_string(i + 1) + " of " + key + " reads '" + got +
                                          "', stored was '" + fields[i] + "':\n" + t.text);
    }
    fuzz::Require(Read(t, key, static_cast<int>(fields.size() + 1)) == "<none>",
                  "record " + key + " has more fields than were written:\n" + t.text);
  }
}

void WriteAndReadBack(const std::string& ops) {

  // Quoting: the stored form is one value that stands for what was stored.
  if (!ops.empty()) {
    char q = NeedQuoteChar(ops, 't');
    fuzz::Require(Unquoted(StoredForm(ops), q) == ops, "a stored form does not stand for its value: " + StoredForm(ops));
  }

  FileObject table;
  table.name = "fuzz.vdb";
  table.has_text = true;
  table.text.reserve(5000);
  std::map<std::string, std::vector<std::string>> model;
  size_t pos = 0;
  while (pos + 3 <= ops.size()) {
    unsigned kind = static_cast<unsigned char>(ops[pos]);
    int field = 2 + static_cast<unsigned char>(ops[pos + 1]) % 4;
    size_t length = std::min<size_t>(static_cast<unsigned char>(ops[pos + 2]) % 24, ops.size() - pos - 3);
    std::string value = ops.substr(pos + 3, length);
    pos += 3 + length;
    std::string key = "k" + std::to_string(kind % 6);
    if (kind / 6 % 4 == 3) {
      if (!model.count(key)) continue;
      WriteTableField(&table, key, "", 0);
      model.erase(key);
    } else {
      WriteTableField(&table, key, value, field);
      std::vector<std::string>& f = model[key];
      if (f.empty()) f.push_back(key);
      while (static_cast<int>(f.size()) < field) f.push_back("\"\"");
      f[static_cast<size_t>(field - 1)] = StoredForm(value);
    }
    CheckModel(table, model);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string text = input.substr(0, nul);
  std::string ops = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  {
    // A scan that finds no end of a bracket group ends the request (the
    // scanner's error): an outcome like any other for hostile text.
    TestRequest request;
    EndsRequest([&] { Navigate(text); });
  }
  TestRequest request;
  int ended = EndsRequest([&] { WriteAndReadBack(ops); });
  fuzz::Require(ended < 0, "the request ended while the table was written and read back");
  return 0;
}
