// The SQL bridge in-process against the test run's MariaDB server: the login
// read from a source, the client library loaded only by the first query (and
// a missing library as a failed connect), descriptors closed on exec, and a
// forked child that forgets the parent's connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cgi_test_support.h"
#include "runtime/file_objects.h"
#include "sql/bridge.h"
#include "sql/client.h"
#include "sql/connections.h"
#include "sql_test_support.h"

namespace {

bool ClientLibraryMapped() {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               return info->dlpi_name && std::strstr(info->dlpi_name, "libmariadb") ? 1 : 0;
             },
             nullptr) != 0;
}

int Count(const SqlConnection* c) {
  int n = 0;
  for (; c; c = c->next) ++n;
  return n;
}

}  // namespace

TEST(SqlSource, LoginValuesFollowTheParseRules) {
  TestRequest req;
  SetVar("sql_host", "varhost");
  SetVar("sql_user", "varuser");
  struct Case {
    const char* source;
    int driver;
    const char *user, *password, *host, *database;
  };
  const Case cases[] = {
      {"mysql://vt:pw@h/db", 1, "vt", "pw", "h", "db"},
      {"MYSQL://vt@h/db", 1, "vt", nullptr, "h", "db"},
      {"mysql://vt:pw/db", 1, "vt", "pw", nullptr, "db"},
      {"mysql://h", 1, nullptr, nullptr, nullptr, "h"},
      {"mysql://h:3307/db", 1, "h", "3307", nullptr, "db"},
      {"mysql://a:b:c@x@h/", 1, "a:b", "c@x", "h", nullptr},
      {"oracle://u:p@h/db", 4, "u", "p", "h", "db"},
      {"shop", 1, "varuser", nullptr, "varhost", "shop"},
      {"", 1, "varuser", nullptr, "varhost", nullptr},
  };
  auto same = [](const std::optional<std::string>& v, const char* want) {
    return want ? v && *v == want : !v;
  };
  for (const Case& c : cases) {
    SqlLogin l = SqlParseSource(c.source);
    EXPECT_EQ(l.driver, c.driver) << c.source;
    EXPECT_TRUE(same(l.user, c.user)) << c.source;
    EXPECT_TRUE(same(l.password, c.password)) << c.source;
    EXPECT_TRUE(same(l.host, c.host)) << c.source;
    EXPECT_TRUE(same(l.database, c.database)) << c.source;
  }
  EXPECT_EQ(SqlMaskedSource("mysql://vt:pw@h/db"), "mysql://vt:***@h/db");
  EXPECT_EQ(SqlMaskedSource("mysql://vt:pw/db"), "mysql://vt:***/db");
  EXPECT_EQ(SqlMaskedSource("shop"), "shop");
}

TEST(SqlSource, PasswordLiteralsInQueriesAreMasked) {
  struct Case {
    const char* query;
    const char* shown;
  };
  const Case cases[] = {
      {"CREATE USER 'x'@'h' IDENTIFIED BY 'se''cr\\'et' REQUIRE NONE",
       "CREATE USER 'x'@'h' IDENTIFIED BY '***' REQUIRE NONE"},
      {"SET PASSWORD = PASSWORD( \"pw\")", "SET PASSWORD = PASSWORD( '***')"},
      {"grant all on *.* to u identified by password '*AB'", "grant all on *.* to u identified by password '***'"},
      {"SELECT password FROM users", "SELECT password FROM users"},
  };
  for (const Case& c : cases) EXPECT_EQ(SqlMaskQuery(c.query), c.shown) << c.query;
}

// The test runs in a child process of its own, so the load it checks is the
// first one of that process.
TEST(SqlClient, LoadedByTheFirstQueryOnly) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    {
      SqlRequest req;
      if (SqlClientLoaded() || ClientLibraryMapped()) code = 1;
      std::optional<std::string> r = req.Query("SQL:[]:[VALUE SELECT 42]");
      if (!r || *r != "42") code = 2;
      if (!SqlClientLoaded() || !ClientLibraryMapped()) code = 3;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SqlClient, AMissingLibraryIsAFailedConnect) {
  std::string got = RunInChild("", [] {
    SqlClientUseLibrary("libvell-no-such-client.so.3");
    SqlRequest req;
    SetVar("x-sql-warn-only", "1");
    QueryStatus status;
    std::optional<std::string> r = SqlQueryText("SQL:[]:[SELECT 1]", &status);
    return std::string(r ? "text" : "none") + " " + std::to_string(status.ret) + "\n" +
           std::string(GetVar("x-sql-error-msg"));
  });
  EXPECT_EQ(got.substr(0, got.find('\n')), "none -1");
  EXPECT_NE(got.find("Error doing SqlDriverConnect\r\nlibvell-no-such-client.so.3"), std::string::npos) << got;
  EXPECT_NE(got.find("SELECT 1\r\nSQL:[]:[SELECT 1]"), std::string::npos) << got;
}

TEST(SqlConnections, DescriptorsAreClosedOnExec) {
  SqlRequest req;
  ASSERT_TRUE(req.Query("SQL:[]:[VALUE SELECT 1]"));
  ASSERT_TRUE(req.Query("SQL:[mysql://vt:vtpw@localhost/]:[VALUE SELECT 2]"));
  ASSERT_EQ(Count(SqlConnections()), 2);
  const SqlClient* client = SqlClientGet(nullptr);
  for (SqlConnection* c = SqlConnections(); c; c = c->next) {
    ASSERT_TRUE(c->handle);
    int fd = client->get_socket(c->handle);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
}

TEST(SqlConnections, AForkedChildForgetsThemAndTheParentKeepsItsOwn) {
  SqlRequest req;
  std::optional<std::string> id = req.Query("SQL:[]:[VALUE SELECT CONNECTION_ID()]");
  ASSERT_TRUE(id);
  SqlConnection* parent_conn = SqlConnections();
  ASSERT_TRUE(parent_conn && parent_conn->handle);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The inherited list is gone; a query connects anew, on a session of its own.
    int code = SqlConnections() ? 1 : 0;
    std::optional<std::string> own = req.Query("SQL:[]:[VALUE SELECT CONNECTION_ID()]");
    if (!own || *own == *id) code = 2;
    SqlDisconnect();
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's next query runs on the same connection and session.
  std::optional<std::string> again = req.Query("SQL:[]:[VALUE SELECT CONNECTION_ID()]");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(SqlConnections(), parent_conn);
}

// vellcgi itself: a plain page loads no client library, a page with a query does.
TEST(SqlClient, TheProgramLoadsTheLibraryOnlyForAQuery) {
  std::string dir = "/tmp/vell-sqlload-" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir + "/cgi-bin " + dir + "/web " + dir + "/global").c_str()), 0);
  std::ofstream(dir + "/cgi-bin/vell.cgi.map") << "webroot " << dir << "/web\nglobal " << dir << "/global\n";
  std::ofstream(dir + "/global/master30.lib") << "{define! init-config}{define! init-finish}"
                                                 "{define! make_body_top}{define! make_body_end}"
                                                 "{&sql_user = \"vt\"}{&sql_passwd = \"vtpw\"}";
  std::ofstream(dir + "/web/plain.vl") << "plain";
  std::ofstream(dir + "/web/query.vl") << "{sql: VALUE SELECT 7}";
  auto loads = [&](const std::string& page) {
    // The loader's own report of every library it loads (LD_DEBUG=files).
    std::string cmd = "cd " + dir + "/cgi-bin && env -i MYSQL_UNIX_PORT=" + ServerSocket() +
                      " SERVER_NAME=t SCRIPT_NAME=/cgi-bin/vell.cgi REQUEST_METHOD=GET PATH_INFO=/" + page +
                      " PATH_TRANSLATED=" + dir + "/web/" + page + " /bin/bash -c 'LD_DEBUG=files exec -a " + dir +
                      "/cgi-bin/vell.cgi " VELL_PROGRAM_SQL "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  };
  std::string plain = loads("plain.vl");
  std::string query = loads("query.vl");
  system(("rm -rf " + dir).c_str());
  EXPECT_NE(plain.find("plain"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("libmariadb"), std::string::npos) << plain;
  EXPECT_NE(query.find("\r\n\r\n7"), std::string::npos) << query;
  EXPECT_NE(query.find("libmariadb"), std::string::npos);
}

// ff: the kind of the last variable read while VALUE is evaluated decides
// whether a number is written bare; braces in the ODBC dialect give the hex form.
TEST(SqlQuoting, FfFollowsTheKindAndTheDialect) {
  TestRequest req;
  SetVar("price", "12.5");
  SetVarKind("price", 33);
  SetVar("name", "O'Brien");
  SetVar("odbc", "SQL:[odbc://h/db]:[q]");
  SetVar("br", "a{b}");
  auto out = [&](const std::string& markup) {
    size_t before = req.Page().size();
    RunMarkup(KeepText(markup));
    return req.Page().substr(before);
  };
  EXPECT_EQ(out("{ff: {&price}}|{ff: {&price} EUR}|{ff: 12.5}|{ff: {&name}}"), "12.5|'12.5 EUR'|'12.5'|'O\\'Brien'");
  EXPECT_EQ(out("{SqlUseProtocol: SQL:[odbc://h/db]}{ff: {&name}}"), "'O\\'Brien'");  // not a '%' name: no change
  EXPECT_EQ(out("{SqlUseProtocol: %&odbc}{ff: {&name}}|{ff: {&br}}"), "'O''Brien'|'HH:@a@7Bb@7D'");
}
