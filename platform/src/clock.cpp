/*
 * Serves the millisecond clock of the calling thread's host context: a virtual value the host sets
 * and advances, or the monotonic system time cut to 32 bits.
 */
#include "lw/clock.h"

#include <atomic>
#include <ctime>

#include "context.h"

namespace lw {
namespace {

// The calling thread's context's clock: each instance runs on its host's time.
detail::Clock& TheClock() { return detail::Current().clock; }

}  // namespace

DWORD timeGetTime() {
  const detail::Clock& c = TheClock();
  if (c.isVirtual.load(std::memory_order_acquire)) return c.virtualNow.load(std::memory_order_acquire);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
                  static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull;
  // Keeping only the low 32 bits makes the count return to 0 every 2^32 ms, about 49.7 days.
  return static_cast<DWORD>(ms);  // wraps like the real counter
}

void SetVirtualClock(DWORD now) {
  detail::Clock& c = TheClock();
  // The time is stored before the flag, so a reader that sees the flag this call sets also reads
  // this time.
  c.virtualNow.store(now, std::memory_order_release);
  c.isVirtual.store(true, std::memory_order_release);
}

void AdvanceVirtualClock(DWORD delta) {
  TheClock().virtualNow.fetch_add(delta, std::memory_order_acq_rel);
}

void UseMonotonicClock() { TheClock().isVirtual.store(false, std::memory_order_release); }

bool VirtualClockActive() { return TheClock().isVirtual.load(std::memory_order_acquire); }

}  // namespace lw
