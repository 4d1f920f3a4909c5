// The pages of the fault-injection tables and what a run of them may leave:
// a copy of the faults fixture site per run, the files each page changes,
// and the checks that hold whatever failed (a well-formed error log, files
// that are as they were or as the page left them).
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "../e2e/cgi_run.h"

struct FaultPage {
  const char* name;
  const char* path;               // PATH_INFO
  const char* query = "";
  const char* content_type = "";  // with a body: a POST
  const char* body = "";
  std::vector<const char*> files = {};  // data files the page changes, below the site root
  bool same_reply = true;         // false: the reply differs between runs (a new cart)
};

inline const std::vector<FaultPage>& FaultPages() {
  static const std::vector<FaultPage> pages = {
      {"plain", "/plain.vl", "a=1"},
      {"table_walk", "/list.vl"},
      {"table_update", "/update.vl", "name=kiwi", "", "", {"web/stock.vdb"}},
      {"large_table", "/big.vl", "", "", "", {"web/big.vdb"}},
      {"counters", "/counter.vl", "", "", "", {"global/data/uni", "global/data/order"}},
      {"new_cart", "/cart.vl", "", "", "", {"global/data/cart"}, false},
      {"error_page", "/fail.vl"},
      {"urlencoded_post", "/form.vl", "", "application/x-www-form-urlencoded", "a=1&b=x+y%21"},
      {"multipart_post", "/form.vl", "", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue a\r\n--XyZ\r\nContent-Disposition: "
       "form-data; name=\"f\"; filename=\"n.txt\"\r\nContent-Type: text/plain\r\n\r\nfile body\r\n--XyZ--\r\n"},
  };
  return pages;
}

inline std::string FaultPageName(const FaultPage& p) { return p.name; }
inline void PrintTo(const FaultPage& p, std::ostream* os) { *os << p.name; }

// A fresh copy of the fixture site, with the engine's name in cgi-bin.
struct FaultSite {
  TempTree tree{"vell-fault-"};
  std::string error;
  FaultSite() { error = CopyFixture(VELL_SITES_DIR "/faults", tree.root, tree.root); }
  const std::string& root() const { return tree.root; }
  std::string Read(const std::string& rel) const { return ReadFile(tree.root + "/" + rel).value_or("<missing>"); }
};

// A page with a body is posted, any other is a GET.
inline const char* FaultMethod(const FaultPage& p) { return *p.body ? "POST" : "GET"; }

inline std::vector<std::string> FaultEnv(const FaultPage& p) {
  std::vector<std::string> env = {"GATEWAY_INTERFACE=CGI/1.1", "SERVER_NAME=faults.local", "SERVER_PORT=80",
                                  "SCRIPT_NAME=/cgi-bin/vell.cgi", std::string("PATH_INFO=") + p.path,
                                  std::string("QUERY_STRING=") + p.query, "REMOTE_ADDR=127.0.0.1",
                                  std::string("REQUEST_METHOD=") + FaultMethod(p)};
  if (*p.body) {
    env.push_back(std::string("CONTENT_TYPE=") + p.content_type);
    env.push_back("CONTENT_LENGTH=" + std::to_string(std::string(p.body).size()));
  }
  return env;
}

// Empty when the text of an error log is empty or holds the log's header
// and whole rows of 18 columns each; else what is wrong with it.
inline std::string ErrorLogProblem(const std::string& log) {
  if (log.empty()) return "";
  size_t pos = 0;
  size_t line = 0;
  while (pos <= log.size()) {
    size_t eol = log.find('\n', pos);
    std::string row = log.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    size_t tabs = 0;
    for (char c : row) tabs += c == '\t';
    if (line == 0 ? tabs != 17 : (tabs != 18 || row.back() != '\t'))
      return "line " + std::to_string(line + 1) + " of the error log has " + std::to_string(tabs) + " tabs: " + row;
    if (eol == std::string::npos) break;
    pos = eol + 1;
    ++line;
  }
  return "";
}

// The same of the site's error log; a missing log is no problem.
inline std::string CheckErrorLog(const FaultSite& site) {
  return ErrorLogProblem(ReadFile(site.root() + "/global/data/logs/errlog.tab").value_or(""));
}

// Whether a table is as it was, as the page left it, or, line by line,
// partly each: the error exit saves what the page changed before the error.
inline bool LinesOfEither(const std::string& now, const std::string& before, const std::string& after) {
  if (now == before || now == after) return true;
  auto lines = [](const std::string& t) {
    std::vector<std::string> v;
    size_t pos = 0;
    for (size_t eol; (eol = t.find('\n', pos)) != std::string::npos; pos = eol + 1) v.push_back(t.substr(pos, eol - pos));
    v.push_back(t.substr(pos));
    return v;
  };
  std::vector<std::string> n = lines(now), b = lines(before), a = lines(after);
  if (n.size() != b.size() || n.size() != a.size()) return false;
  for (size_t i = 0; i < n.size(); ++i)
    if (n[i] != b[i] && n[i] != a[i]) return false;
  return true;
}

// Rows of the error log (0 without one).
inline int ErrorLogRows(const FaultSite& site) {
  std::optional<std::string> log = ReadFile(site.root() + "/global/data/logs/errlog.tab");
  if (!log) return 0;
  int rows = 0;
  for (char c : *log) rows += c == '\n';
  return rows;
}
