// Fixtures shared by the tests of dates, carts, the error log and the error
// exit: a scratch directory for files, and a value stored as form input.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/context.h"
#include "runtime/variables.h"
#include "temp_dir.h"

// Stores a value the way form decoding does, with its input marks.
inline void StoreFormInput(Span name, Span value) {
  g_ctx->input_mode = 1;
  SetVarFromInput(name, value);
  g_ctx->input_mode = 0;
}

// A scratch directory (TempDir) with helpers for paths relative to it.
struct ScratchDir : TempDir {
  void MakeDir(const std::string& name) const { std::filesystem::create_directories(*this / name); }
  void Write(const std::string& name, const std::string& text) const { WriteFile(*this / name, text); }
  std::string Read(const std::string& name) const { return ReadFile(*this / name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(*this / name); }
};
