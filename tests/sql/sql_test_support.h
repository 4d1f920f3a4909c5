// A request for in-process SQL tests: it logs in as the test account on the
// MariaDB server that the test run started on its private socket, and closes
// its connections when the test ends.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "sql/bridge.h"
#include "test_support.h"

// The test server's socket, from the state file that its start-up wrote.
inline std::string ServerSocket() {
  std::ifstream in(VELL_SQL_STATE_FILE);
  std::string dir;
  std::getline(in, dir);
  return dir + "/sock";
}

struct SqlRequest : TestRequest {
  SqlRequest() {
    setenv("MYSQL_UNIX_PORT", ServerSocket().c_str(), 1);
    SetVar("sql_user", "vt");
    SetVar("sql_passwd", "vtpw");
  }
  ~SqlRequest() { SqlDisconnect(); }
  std::optional<std::string> Query(const std::string& locator) {
    QueryStatus status;
    return SqlQueryText(locator, &status);
  }
};
