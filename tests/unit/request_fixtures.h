// Fixtures shared by the tests of dates, carts, the error log and the error
// exit: a scratch directory for files, and a value stored as form input.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/context.h"
#include "runtime/variables.h"

// Stores a value the way form decoding does, with its input marks.
inline void StoreFormInput(Span name, Span value) {
  g_ctx->input_mode = 1;
  SetVarFromInput(name, value);
  g_ctx->input_mode = 0;
}

// A scratch directory made fresh under the system's temporary directory and
// removed with everything in it.

struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vell-test-XXXXXX").string();
    path = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string operator/(const std::string& name) const { return path + "/" + name; }
  void MakeDir(const std::string& name) const { std::filesystem::create_directories(path + "/" + name); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name, std::ios::binary) << text;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path + "/" + name); }
  std::string Read(const std::string& name) const {
    std::ifstream in(path + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};
