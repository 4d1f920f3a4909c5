// Loading the client library on first use: dlopen of its soname, each
// function through dlsym, then mysql_library_init. The library reads
// MYSQL_UNIX_PORT and MYSQL_TCP_PORT when it is initialised, so the
// environment that the web server and the map file's "$" lines set applies.
#include "sql/client.h"

#include <dlfcn.h>

#ifndef VELL_MARIADB_SONAME
#define VELL_MARIADB_SONAME "libmariadb.so.3"
#endif

namespace {

// One record holds the process's single load attempt: SqlClientGet fills it through Load and Bind
// on first use, and later calls answer from it. The function pointers in `client` may be used only
// when `ok` is true, because a failed load can leave some of them set and the rest null.
struct LoadState {
  bool tried = false;
  bool ok = false;
  std::string error;
  std::string library = VELL_MARIADB_SONAME;
  SqlClient client{};
};

// The function-local static is built on the first call and lives until the process ends, so
// pointers into it stay valid.
LoadState& State() {
  static LoadState state;
  return state;
}

// F is deduced from the slot, so the cast takes the signature declared in SqlClient; dlsym itself
// checks only the name.
template <typename F>
bool Bind(void* lib, const char* name, F* slot, std::string* error) {
  void* symbol = dlsym(lib, name);
  if (!symbol) {
    *error = std::string("client library lacks ") + name;
    return false;
  }
  *slot = reinterpret_cast<F>(symbol);
  return true;
}

bool Load(LoadState& st) {
  // RTLD_NOW makes unresolved functions fail here instead of in a later call; RTLD_LOCAL keeps the
  // library's symbols out of global lookup.
  void* lib = dlopen(st.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* message = dlerror();
    st.error = message ? message : "cannot load " + st.library;
    return false;
  }
  SqlClient& c = st.client;
  std::string* e = &st.error;
  // The client headers define mysql_library_init as a macro for mysql_server_init, hence the name
  // looked up. The chain stops at the first missing function, which `error` then names.
  bool bound = Bind(lib, "mysql_server_init", &c.library_init, e) && Bind(lib, "mysql_init", &c.init, e) &&
               Bind(lib, "mysql_options", &c.options, e) && Bind(lib, "mysql_real_connect", &c.real_connect, e) &&
               Bind(lib, "mysql_select_db", &c.select_db, e) && Bind(lib, "mysql_real_query", &c.real_query, e) &&
               Bind(lib, "mysql_store_result", &c.store_result, e) &&
               Bind(lib, "mysql_field_count", &c.field_count, e) && Bind(lib, "mysql_num_fields", &c.num_fields, e) &&
               Bind(lib, "mysql_num_rows", &c.num_rows, e) && Bind(lib, "mysql_fetch_field", &c.fetch_field, e) &&
               Bind(lib, "mysql_field_seek", &c.field_seek, e) && Bind(lib, "mysql_fetch_row", &c.fetch_row, e) &&
               Bind(lib, "mysql_fetch_lengths", &c.fetch_lengths, e) &&
               Bind(lib, "mysql_data_seek", &c.data_seek, e) && Bind(lib, "mysql_free_result", &c.free_result, e) &&
               Bind(lib, "mysql_affected_rows", &c.affected_rows, e) &&
               Bind(lib, "mysql_next_result", &c.next_result, e) && Bind(lib, "mysql_errno", &c.error_number, e) &&
               Bind(lib, "mysql_error", &c.error_text, e) && Bind(lib, "mysql_close", &c.close, e) &&
               Bind(lib, "mysql_get_socket", &c.get_socket, e) &&
               Bind(lib, "mysql_real_escape_string", &c.real_escape_string, e);
  if (!bound) return false;
  if (c.library_init(0, nullptr, nullptr) != 0) {
    st.error = "client library could not be initialised";
    return false;
  }
  return true;
}

}  // namespace

const SqlClient* SqlClientGet(std::string* error) {
  LoadState& st = State();
  if (!st.tried) {
    st.tried = true;
    st.ok = Load(st);
  }
  if (st.ok) return &st.client;
  if (error) *error = st.error;
  return nullptr;
}

// Never triggers a load; false before the first attempt and after a failed one.
bool SqlClientLoaded() { return State().ok; }

const char* SqlClientLibraryName() { return State().library.c_str(); }

void SqlClientUseLibrary(const char* file_name) {
  LoadState& st = State();
  // After an attempt, even a failed one, the new name is ignored.
  if (!st.tried) st.library = file_name;
}
