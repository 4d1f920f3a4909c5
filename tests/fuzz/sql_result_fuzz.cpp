// The SQL bridge's result text from canned result sets: the query's first
// words choose the form (table text, tab-separated, name-value pairs, a
// list, a value, the names only, a statement), and the result set comes
// from the input through a stand-in of the client library. Table text must
// read back: one header line, then one record per row written, each with
// one field per column holding the stored form of its value; name-value
// pairs must decode to the names and values.
//
// Input: the query on the first line; then a byte of flags and one of the
// number of columns; then the names and the values, row by row, separated
// by byte 2 (byte 3 alone is a NULL value).
#include <dlfcn.h>

#include <algorithm>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/codecs.h"
#include "runtime/scanner.h"
#include "runtime/file_objects.h"
#include "runtime/table_sources.h"
#include "runtime/table_text.h"
#include "sql/bridge.h"
#include "sql/client.h"
#include "tests/unit/test_support.h"

namespace {

using SetResult = void (*)(unsigned, unsigned, const char*, size_t);
SetResult g_set_result = nullptr;

std::string StoredForm(Span v) {
  size_t n = v.size();
  while (n > 0 && IsBlank(v[n - 1])) --n;  // the bridge drops trailing blanks and control bytes
  v = v.substr(0, n);
  if (v.empty()) return "[]";
  char q = NeedQuoteChar(v, 't');
  return q ? QuoteValue(v, q) : std::string(v);
}

std::string PairDecoded(Span text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += HexPairValue(text[i + 1], text[i + 2]);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The canned rows, as the fake library parses them.
struct Rows {
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

Rows Parse(unsigned fields, const std::string& items) {
  Rows r;
  std::vector<std::optional<std::string>> all;
  size_t pos = 0;
  while (!items.empty()) {
    size_t sep = items.find('\2', pos);
    std::string item = items.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
    if (item == "\3") all.emplace_back(std::nullopt);
    else all.emplace_back(item);
    if (sep == std::string::npos) break;
    pos = sep + 1;
  }
  for (unsigned i = 0; i < fields; ++i) r.names.push_back(i < all.size() && all[i] ? *all[i] : "f");
  for (size_t i = fields; fields > 0 && i + fields <= all.size(); i += fields)
    r.rows.emplace_back(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + fields));
  return r;
}

void CheckTable(const std::string& text, const Rows& canned, int32_t written) {
  Span t = text;
  // The header: ';', then one name per column.
  size_t eol = text.find('\n');
  fuzz::Require(!text.empty() && text[0] == ';' && eol != std::string::npos, "no header line:\n" + text);
  Span names = t.substr(1, eol - 1);
  fuzz::Require(canned.names.empty() || CountFields(names, 0) == static_cast<int>(canned.names.size()),
                "the header has " + std::to_string(CountFields(names, 0)) + " names for " +
                    std::to_string(canned.names.size()) + " columns:\n" + text);
  size_t records = 0;
  for (size_t line = FirstRecord(t); line != kNoPos && line < t.size(); line = NextRecordLine(t, line), ++records) {
    fuzz::Require(records < canned.rows.size(), "more records than rows:\n" + text);
    const std::vector<std::optional<std::string>>& row = canned.rows[records];
    fuzz::Require(CountFields(t, line) == static_cast<int>(row.size()),
                  "record " + std::to_string(records + 1) + " has " + std::to_string(CountFields(t, line)) +
                      " fields, the row " + std::to_string(row.size()) + ":\n" + text);
    for (size_t i = 0; i < row.size(); ++i) {
      size_t f = NthField(t, line, static_cast<int>(i + 1));
      size_t end = static_cast<size_t>(ArgumentEnd(t.data() + f, t.data() + t.size()) - t.data());
      std::string want = row[i] ? StoredForm(*row[i]) : "[]";
      fuzz::Require(t.substr(f, end - f) == want, "field " + std::to_string(i + 1) + " of record " +
                                                      std::to_string(records + 1) + " is not '" + want + "':\n" + text);
    }
  }
  fuzz::Require(static_cast<int32_t>(records) == written, "records and rows written differ:\n" + text);
}

// The tab form: a line of names, then one line per row written, each of
// one field per column. The form has no escapes: a name or value that
// holds a tab or a line end cannot keep to it, and is not looked at.
void CheckTabs(const std::string& text, const Rows& canned, int32_t written) {
  auto plain = [](const std::string& v) { return v.find_first_of("\t\r\n") == std::string::npos; };
  for (const std::string& n : canned.names)
    if (!plain(n)) return;
  for (const auto& row : canned.rows)
    for (const auto& v : row)
      if (v && !plain(*v)) return;
  size_t lines = 0, pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    fuzz::Require(static_cast<size_t>(std::count(line.begin(), line.end(), '\t')) + 1 == canned.names.size(),
                  "a line of the tab form with another number of fields:\n" + text);
    ++lines;
    if (eol == std::string::npos) break;
    pos = eol + 1;
  }
  fuzz::Require(lines == static_cast<size_t>(written) + 1, "lines and rows written differ:\n" + text);
}

void CheckPairs(const std::string& text, const Rows& canned) {
  if (canned.rows.empty()) return;
  const std::vector<std::optional<std::string>>& row = canned.rows[0];
  size_t pos = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    fuzz::Require(pos < text.size() && text[pos] == '&', "a pair does not begin with '&':\n" + text);
    size_t eq = text.find('=', pos);
    size_t next = text.find('&', pos + 1);
    fuzz::Require(eq != std::string::npos && (next == std::string::npos || eq < next), "a pair without '=':\n" + text);
    fuzz::Require(PairDecoded(Span(text).substr(pos + 1, eq - pos - 1)) == canned.names[i],
                  "a name does not decode back:\n" + text);
    std::string value = text.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
    std::string want = row[i] ? *row[i] : "";
    while (!want.empty() && IsBlank(want.back())) want.pop_back();
    fuzz::Require(PairDecoded(value) == want, "a value does not decode back:\n" + text);
    pos = next == std::string::npos ? text.size() : next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::Init(argc, argv, {});
  SqlClientUseLibrary(VELL_FAKE_MYSQL);
  void* lib = dlopen(VELL_FAKE_MYSQL, RTLD_NOW | RTLD_LOCAL);
  fuzz::Require(lib != nullptr, "cannot load the stand-in client library");
  g_set_result = reinterpret_cast<SetResult>(dlsym(lib, "vell_fake_sql_result"));
  fuzz::Require(g_set_result != nullptr, "the stand-in client library lacks its setter");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  if (eol == std::string::npos || eol + 2 >= input.size()) return 0;
  std::string query = input.substr(0, eol);
  unsigned flags = static_cast<unsigned char>(input[eol + 1]);
  unsigned fields = static_cast<unsigned char>(input[eol + 2]) % 9;
  std::string items = input.substr(eol + 3);
  g_set_result(flags, fields, items.data(), items.size());
  const Rows canned = Parse(fields, items);

  TestRequest request;
  std::optional<std::string> text;
  QueryStatus status;
  int ended = EndsRequest(
      [&] { text = SqlQueryParts("mysql://user:secret@localhost/shop", query, kNone, "the query", &status); });
  g_ctx = request.ctx;
  g_out = &request.ctx->out;
  SqlDisconnect();
  if (ended >= 0 || !text || status.ret < 0) return 0;
  fuzz::Require(text->find("secret") == std::string::npos || query.find("secret") != std::string::npos ||
                    items.find("secret") != std::string::npos,
                "the source's password is shown:\n" + *text);
  // The form the query's first words chose, as the bridge reads them.
  std::string words = query;
  auto starts = [&](const char* w) { return words.rfind(w, 0) == 0; };
  while (!words.empty() && IsBlank(words[0])) words.erase(0, 1);
  if ((starts("SELECT") || starts("VDB SELECT")) && status.ret == 300) CheckTable(*text, canned, status.rows);
  if (starts("NVP SELECT") && status.ret == 200) CheckPairs(*text, canned);
  if (starts("TAB SELECT") && status.ret == 400 && !canned.names.empty()) CheckTabs(*text, canned, status.rows);
  return 0;
}
