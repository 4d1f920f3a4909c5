// The MySQL/MariaDB client library, loaded on the first query of the process
// (dlopen of the library found at build time, its functions through dlsym),
// so that a page without SQL never pays for loading it and the TLS and
// compression libraries it pulls in.
#pragma once

#include <mysql.h>

#include <string>

// The client functions the bridge calls.
struct SqlClient {
  int (*library_init)(int, char**, char**);
  MYSQL* (*init)(MYSQL*);
  int (*options)(MYSQL*, enum mysql_option, const void*);
  MYSQL* (*real_connect)(MYSQL*, const char*, const char*, const char*, const char*, unsigned int, const char*,
                         unsigned long);
  int (*select_db)(MYSQL*, const char*);
  int (*real_query)(MYSQL*, const char*, unsigned long);
  MYSQL_RES* (*store_result)(MYSQL*);
  unsigned int (*field_count)(MYSQL*);
  unsigned int (*num_fields)(MYSQL_RES*);
  my_ulonglong (*num_rows)(MYSQL_RES*);
  MYSQL_FIELD* (*fetch_field)(MYSQL_RES*);
  MYSQL_FIELD_OFFSET (*field_seek)(MYSQL_RES*, MYSQL_FIELD_OFFSET);
  MYSQL_ROW (*fetch_row)(MYSQL_RES*);
  unsigned long* (*fetch_lengths)(MYSQL_RES*);
  void (*data_seek)(MYSQL_RES*, my_ulonglong);
  void (*free_result)(MYSQL_RES*);
  my_ulonglong (*affected_rows)(MYSQL*);
  int (*next_result)(MYSQL*);
  unsigned int (*error_number)(MYSQL*);
  const char* (*error_text)(MYSQL*);
  void (*close)(MYSQL*);
  my_socket (*get_socket)(MYSQL*);
  unsigned long (*real_escape_string)(MYSQL*, char*, const char*, unsigned long);
};

// The loaded and initialised client library, or null when it cannot be
// loaded; `error` then holds the loader's message. The first call loads it;
// a failure is remembered for the rest of the process.
const SqlClient* SqlClientGet(std::string* error);
// True once the client library is loaded in this process.
bool SqlClientLoaded();
// The file name the loader opens (the library's soname found at build time).
const char* SqlClientLibraryName();
// Tests only: the file name to open instead, before the first load.
void SqlClientUseLibrary(const char* file_name);
