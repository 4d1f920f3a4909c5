// Runs a fuzz target over inputs without the fuzzer: every file named on the
// command line, and every file inside a folder named there, once each. The
// normal and sanitizer test builds run each target over its corpus this way,
// so every input that ever made a target fail stays a regression test.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      std::vector<std::string> in_folder;
      for (const auto& e : fs::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file()) in_folder.push_back(e.path().string());
      std::sort(in_folder.begin(), in_folder.end());
      files.insert(files.end(), in_folder.begin(), in_folder.end());
    } else {
      files.push_back(argv[i]);
    }
  }
  // The inputs are read before the target may confine the process.
  std::vector<std::string> inputs;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A replay writes no findings of its own: only the scratch folder is writable.
  setenv("VELL_FUZZ_REPLAY", "1", 1);
  int init_argc = 1;
  char** init_argv = argv;
  LLVMFuzzerInitialize(&init_argc, &init_argv);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::fprintf(stderr, "input %s\n", files[i].c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(inputs[i].data()), inputs[i].size());
  }
  std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
  return 0;
}
