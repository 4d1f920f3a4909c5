// The WGREP search engine on a data file and a command line from the input,
// with a small window, so that refills, lines longer than the window and
// lines past the longest one all come often. The result, when there is
// one, is the picked lines (each ending in CR LF), one NUL byte and a
// trailer of nine numbers, each followed by a blank, before the search
// words.
//
// Input: a first line of the command after the data file's name (its first
// byte chooses a space or a tab file, the second the window), then the
// data file.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "runtime/wgrep.h"
#include "tests/unit/test_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::Init(argc, argv, {.site = true});
  return 0;
}

namespace {

// Empty when the result has the engine's form.
std::string Problem(const std::string& result) {
  size_t nul = result.find('\0');
  if (nul == std::string::npos) return "no NUL after the lines";
  std::string body = result.substr(0, nul);
  if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") != 0)
    return "the lines do not end in CR LF";
  size_t pos = nul + 1;
  for (int i = 0; i < 9; ++i) {
    size_t start = pos;
    if (pos < result.size() && result[pos] == '-') ++pos;
    while (pos < result.size() && result[pos] >= '0' && result[pos] <= '9') ++pos;
    if (pos == start || pos >= result.size() || result[pos] != ' ') return "trailer number " + std::to_string(i + 1);
    ++pos;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  std::string command = input.substr(0, eol);
  std::string file = eol == std::string::npos ? std::string() : input.substr(eol + 1);
  if (command.size() < 2) return 0;
  const bool tab = command[0] & 1;
  const size_t saved_window = g_wgrep_window, saved_longest = g_wgrep_longest_line;
  g_wgrep_window = 16 + static_cast<unsigned char>(command[1]);
  g_wgrep_longest_line = 1024;
  const std::string path = fuzz::SiteRoot() + (tab ? "/web/data.tab" : "/web/data.vdb");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file;
  }
  {
    TestRequest request;
    std::optional<std::string> result;
    int ended = EndsRequest([&] { result = WgrepSearch(path + " " + command.substr(2), false); });
    fuzz::Require(ended < 0, "a search ended the request");
    // A data file that holds NUL bytes makes the first NUL ambiguous.
    if (result && file.find('\0') == std::string::npos) {
      std::string wrong = Problem(*result);
      fuzz::Require(wrong.empty(), "a malformed result (" + wrong + ")");
    }
  }
  {
    TestRequest request;
    size_t blank = command.find(' ', 2);
    std::string key = command.substr(2, blank == std::string::npos ? std::string::npos : blank - 2);
    int ended = EndsRequest([&] { (void)WgrepKeyLookup(path, key); });
    fuzz::Require(ended < 0, "a key lookup ended the request");
  }
  g_wgrep_window = saved_window;
  g_wgrep_longest_line = saved_longest;
  std::remove(path.c_str());
  return 0;
}
