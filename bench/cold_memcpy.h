// The benchmarks' reference: a cold memcpy of one frame. The source frames rotate
// through a buffer larger than the last-level cache, so every copy reads from memory,
// as a host's fresh frames do.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace lw::bench {

// CPU time of this thread: the machine is shared, and time spent descheduled is not the
// code's.
inline double ThreadNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Twice the last-level cache the machine reports, at least 256 MiB, at most 2 GiB.
inline std::size_t RotationBytes() {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const long reported = sysconf(_SC_LEVEL3_CACHE_SIZE);
  const std::size_t llc = reported > 0 ? static_cast<std::size_t>(reported) : 64 * kMiB;
  return std::clamp(2 * llc, 256 * kMiB, 2048 * kMiB);
}

// Frames laid one after another in a buffer larger than the cache, handed out in turn.
class ColdFrames {
 public:
  explicit ColdFrames(std::size_t frameBytes)
      : frameBytes_(frameBytes),
        count_(std::max<std::size_t>(RotationBytes() / frameBytes, 2)),
        buffer_(count_ * frameBytes, 0x5A) {}
  const std::uint8_t* Next() {
    const std::uint8_t* frame = buffer_.data() + next_ * frameBytes_;
    next_ = (next_ + 1) % count_;
    return frame;
  }
  std::uint8_t* frame(std::size_t i) { return buffer_.data() + (i % count_) * frameBytes_; }
  std::size_t count() const { return count_; }

 private:
  std::size_t frameBytes_, count_, next_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// Nanoseconds for one cold copy of `bytes`, the median of three passes over the whole
// rotation. Measured once per size.
inline double ColdMemcpyNs(std::size_t bytes) {
  static std::map<std::size_t, double> measured;
  if (auto it = measured.find(bytes); it != measured.end()) return it->second;
  ColdFrames frames(bytes);
  std::vector<std::uint8_t> target(bytes);
  for (std::size_t i = 0; i < frames.count(); ++i) frames.Next();  // the last frames leave the cache
  std::vector<double> passes;
  for (int pass = 0; pass < 3; ++pass) {
    const double start = ThreadNs();
    for (std::size_t i = 0; i < frames.count(); ++i) {
      std::memcpy(target.data(), frames.Next(), bytes);
      benchmark::ClobberMemory();
    }
    passes.push_back((ThreadNs() - start) / static_cast<double>(frames.count()));
  }
  std::sort(passes.begin(), passes.end());
  return measured[bytes] = passes[1];
}

}  // namespace lw::bench
