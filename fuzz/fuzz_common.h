// Shared by the fuzz harnesses: a scratch directory for the files they
// write, and a check that stops the fuzzer on a broken invariant.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz {

// Stops with a report that libFuzzer turns into a crash artifact.
#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

// One directory per process, in memory when /dev/shm is there, removed at
// exit.
class Scratch {
 public:
  Scratch() {
    namespace fs = std::filesystem;
    std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string templ = base + "/kel-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = templ;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // Writes `size` bytes to the named file, replacing it; returns its path.
  std::string write(std::string_view name, const uint8_t* data, size_t size) const {
    std::string p = path(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
      std::perror(p.c_str());
      std::abort();
    }
    return p;
  }

 private:
  std::string dir_;
};

inline Scratch& scratch() {
  static Scratch s;  // destroyed at exit, when libFuzzer ends its run
  return s;
}

}  // namespace fuzz
