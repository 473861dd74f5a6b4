// Runs a harness without libFuzzer over the inputs named on the command
// line (files, or directories of them read in name order): the
// regression corpus under ctest in the GCC builds. An input that runs
// longer than 20 s stops the run, and under AddressSanitizer so does a
// single allocation above libFuzzer's default limit (2 GiB), as libFuzzer
// stops on a hang or an allocation beyond its limits.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
// The sanitizer runtime's hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

#ifdef __SANITIZE_ADDRESS__
const size_t kMallocLimit = size_t(2048) << 20;

void checkAllocation(const volatile void*, size_t size) {
  if (size > kMallocLimit) {
    std::fprintf(stderr, "replay: out of memory: an allocation of %zu bytes\n", size);
    std::abort();
  }
}
void ignoreFree(const volatile void*) {}
#endif

const unsigned kTimeLimitSeconds = 20;

void timedOut(int) {
  const char message[] = "replay: an input ran longer than its time limit\n";
  (void)!write(2, message, sizeof(message) - 1);
  std::abort();
}

bool replay(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
  alarm(kTimeLimitSeconds);
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  alarm(0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_install_malloc_and_free_hooks(checkAllocation, ignoreFree);
#endif
  signal(SIGALRM, timedOut);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  int count = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        ok = replay(file) && ok;
        ++count;
      }
    } else if (std::filesystem::exists(path, error)) {
      ok = replay(path) && ok;
      ++count;
    }
  }
  std::fprintf(stderr, "replay: %d inputs ran clean\n", count);
  return ok ? 0 : 1;
}
