// A stand-in for the MySQL client library that answers every query with a
// result set given by the test (field names, rows, values that may be NULL
// or hold any byte), so that the SQL bridge's result formatting can be
// fuzzed without a server. The bridge loads it in place of the real
// library (SqlClientUseLibrary); the test hands it the result through
// vell_fake_sql_result. Only what the bridge calls is here.
#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Canned {
  bool query_fails = false;
  bool no_result = false;  // store_result gives none
  bool statement = false;  // no result set at all (field count 0)
  bool more_results = false;
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> rows;
  unsigned long long affected = 0;
};

Canned g_canned;

struct FakeResult {
  std::vector<std::string> names;
  std::vector<MYSQL_FIELD> fields;
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::vector<char*> row_pointers;
  std::vector<unsigned long> lengths;
  unsigned field_cursor = 0;
  size_t row_cursor = 0;
};

struct FakeHandle {
  bool more = false;
};

}  // namespace

// The result of every query from now on. Items are separated by byte 2;
// the first `fields` items are the names, the rest the values row by row
// (an item that is byte 3 alone is NULL). Flags: 1 the query fails, 2 no
// result can be stored, 4 a statement without a result set, 8 one more
// result follows.
extern "C" __attribute__((visibility("default"))) void vell_fake_sql_result(unsigned flags, unsigned fields,
                                                                           const char* items, size_t size) {
  g_canned = Canned();
  g_canned.query_fails = flags & 1;
  g_canned.no_result = flags & 2;
  g_canned.statement = flags & 4;
  g_canned.more_results = flags & 8;
  g_canned.affected = size;
  std::vector<std::optional<std::string>> all;
  size_t pos = 0;
  while (pos <= size && size > 0) {
    const void* sep = std::memchr(items + pos, 2, size - pos);
    size_t end = sep ? static_cast<size_t>(static_cast<const char*>(sep) - items) : size;
    std::string item(items + pos, end - pos);
    if (item == "\x03") all.emplace_back(std::nullopt);
    else all.emplace_back(item);
    if (!sep) break;
    pos = end + 1;
  }
  for (unsigned i = 0; i < fields; ++i) g_canned.names.push_back(i < all.size() && all[i] ? *all[i] : "f");
  if (fields == 0) return;
  for (size_t i = fields; i + fields <= all.size(); i += fields)
    g_canned.rows.emplace_back(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + fields));
}

extern "C" {

int STDCALL mysql_server_init(int, char**, char**) { return 0; }

MYSQL* STDCALL mysql_init(MYSQL* mysql) {
  if (mysql) return mysql;
  return static_cast<MYSQL*>(std::calloc(1, sizeof(MYSQL) + sizeof(FakeHandle)));
}

int STDCALL mysql_options(MYSQL*, enum mysql_option, const void*) { return 0; }

MYSQL* STDCALL mysql_real_connect(MYSQL* mysql, const char*, const char*, const char*, const char*, unsigned int,
                                  const char*, unsigned long) {
  return mysql;
}

int STDCALL mysql_select_db(MYSQL*, const char*) { return 0; }

static FakeHandle* Handle(MYSQL* mysql) { return reinterpret_cast<FakeHandle*>(mysql + 1); }

int STDCALL mysql_real_query(MYSQL* mysql, const char*, unsigned long) {
  if (g_canned.query_fails) return 1;
  Handle(mysql)->more = g_canned.more_results;
  return 0;
}

MYSQL_RES* STDCALL mysql_store_result(MYSQL*) {
  if (g_canned.no_result || g_canned.statement) return nullptr;
  FakeResult* r = new FakeResult;
  r->names = g_canned.names;
  r->rows = g_canned.rows;
  r->fields.resize(r->names.size());
  for (size_t i = 0; i < r->names.size(); ++i) {
    std::memset(&r->fields[i], 0, sizeof(MYSQL_FIELD));
    r->fields[i].name = r->names[i].data();
    r->fields[i].name_length = static_cast<unsigned>(r->names[i].size());
    r->fields[i].type = MYSQL_TYPE_VAR_STRING;
  }
  return reinterpret_cast<MYSQL_RES*>(r);
}

static FakeResult* Result(MYSQL_RES* res) { return reinterpret_cast<FakeResult*>(res); }

unsigned int STDCALL mysql_field_count(MYSQL*) {
  return g_canned.statement ? 0 : static_cast<unsigned>(g_canned.names.size());
}

unsigned int STDCALL mysql_num_fields(MYSQL_RES* res) { return static_cast<unsigned>(Result(res)->fields.size()); }

my_ulonglong STDCALL mysql_num_rows(MYSQL_RES* res) { return Result(res)->rows.size(); }

MYSQL_FIELD* STDCALL mysql_fetch_field(MYSQL_RES* res) {
  FakeResult* r = Result(res);
  if (r->field_cursor >= r->fields.size()) return nullptr;
  return &r->fields[r->field_cursor++];
}

MYSQL_FIELD_OFFSET STDCALL mysql_field_seek(MYSQL_RES* res, MYSQL_FIELD_OFFSET offset) {
  FakeResult* r = Result(res);
  MYSQL_FIELD_OFFSET old = r->field_cursor;
  r->field_cursor = offset;
  return old;
}

MYSQL_ROW STDCALL mysql_fetch_row(MYSQL_RES* res) {
  FakeResult* r = Result(res);
  if (r->row_cursor >= r->rows.size()) return nullptr;
  std::vector<std::optional<std::string>>& row = r->rows[r->row_cursor++];
  r->row_pointers.clear();
  r->lengths.clear();
  for (std::optional<std::string>& v : row) {
    r->row_pointers.push_back(v ? v->data() : nullptr);
    r->lengths.push_back(v ? v->size() : 0);
  }
  return r->row_pointers.data();
}

unsigned long* STDCALL mysql_fetch_lengths(MYSQL_RES* res) { return Result(res)->lengths.data(); }

void STDCALL mysql_data_seek(MYSQL_RES* res, my_ulonglong offset) { Result(res)->row_cursor = offset; }

void STDCALL mysql_free_result(MYSQL_RES* res) { delete Result(res); }

my_ulonglong STDCALL mysql_affected_rows(MYSQL*) { return g_canned.affected; }

int STDCALL mysql_next_result(MYSQL* mysql) {
  if (!Handle(mysql)->more) return -1;
  Handle(mysql)->more = false;
  return 0;
}

unsigned int STDCALL mysql_errno(MYSQL*) { return g_canned.query_fails || g_canned.no_result ? 1064 : 0; }

const char* STDCALL mysql_error(MYSQL*) {
  return g_canned.query_fails || g_canned.no_result ? "You have an error in your SQL syntax\r\nnear 'x'" : "";
}

void STDCALL mysql_close(MYSQL* mysql) { std::free(mysql); }

my_socket STDCALL mysql_get_socket(MYSQL*) { return -1; }

unsigned long STDCALL mysql_real_escape_string(MYSQL*, char* to, const char* from, unsigned long length) {
  char* out = to;
  for (unsigned long i = 0; i < length; ++i) {
    char c = from[i];
    const char* esc = nullptr;
    switch (c) {
      case '\0': esc = "\\0"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\\': esc = "\\\\"; break;
      case '\'': esc = "\\'"; break;
      case '"': esc = "\\\""; break;
      case '\032': esc = "\\Z"; break;
      default: break;
    }
    if (esc) {
      *out++ = esc[0];
      *out++ = esc[1];
    } else {
      *out++ = c;
    }
  }
  *out = 0;
  return static_cast<unsigned long>(out - to);
}

}  // extern "C"
