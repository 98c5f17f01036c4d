#include "lw/host_calls.h"

#include <mutex>

namespace lw {
namespace {
// Recursive: a host may hold it across a call that itself takes it (a re-creation
// inside a frame).
std::recursive_mutex gHostCalls;
}  // namespace

void LockHostCalls() { gHostCalls.lock(); }
void UnlockHostCalls() { gHostCalls.unlock(); }

}  // namespace lw
