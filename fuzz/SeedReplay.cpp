// Stands in for libFuzzer where the fuzz targets are built with the test tree's compiler and
// sanitizers: runs the target once over every file of the folders named, as `fuzz_<reader>
// -runs=0 <folder>` does, so that the readers and their harnesses are checked with every test run.
//   fuzz_<reader> <folder>...
// Exits 0 when every input passed, 1 when a folder held no input or could not be read; an input
// that breaks a promise stops the process (the harness traps), and the sanitizers report theirs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Only some targets set up their process first.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder of inputs>...\n", argv[0]);
    return 1;
  }
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    std::vector<fs::path> inputs;
    for (fs::recursive_directory_iterator it(argv[i], error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file()) inputs.push_back(it->path());
    if (error) {
      std::fprintf(stderr, "%s: cannot read the inputs in %s: %s\n", argv[0], argv[i],
                   error.message().c_str());
      return 1;
    }
    if (inputs.empty()) {
      std::fprintf(stderr, "%s: %s holds no input\n", argv[0], argv[i]);
      return 1;
    }
    // In name order, so that a failing run names the same input each time.
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
      std::ifstream in(input, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "%s: cannot open %s\n", argv[0], input.c_str());
        return 1;
      }
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      std::fprintf(stderr, "running %s\n", input.c_str());
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++ran;
    }
  }
  std::fprintf(stderr, "%zu inputs passed\n", ran);
  return 0;
}
