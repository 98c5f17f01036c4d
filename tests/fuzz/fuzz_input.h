// What the fuzzers share: the input read as a stream of little-endian numbers (zeros once
// it runs out), and the count of plug-in calls, reported at exit as the summary line
// scripts/fuzz.sh collects.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lw::fuzz {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  std::uint8_t U8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16() | (std::uint32_t{U16()} << 16)); }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

inline std::uint64_t gCalls = 0;
inline std::chrono::steady_clock::time_point gStart;

inline void ReportCalls() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
  std::fprintf(stderr, "%llu entry-point calls in %.0f s (%.0f calls/s)\n",
               static_cast<unsigned long long>(gCalls), seconds,
               seconds > 0 ? static_cast<double>(gCalls) / seconds : 0.0);
}

}  // namespace lw::fuzz
