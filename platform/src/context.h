// A host context's insides: its registry, its clock, the lock of its objects and its
// GL contexts. The platform's sources reach the calling thread's context through
// Current().
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lw/host_context.h"

namespace lw {

struct GLContext;

namespace detail {

struct RegistryValue {
  DWORD type = 3;  // REG_BINARY
  std::vector<unsigned char> bytes;
};

struct RegistryKey {
  std::map<std::string, RegistryValue> values;  // by lower-case name
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, RegistryKey> keys;  // by normalised path
  std::map<DWORD, std::string> openKeys;    // handle -> normalised path
  DWORD nextHandle = 0x100;
};

struct Clock {
  std::atomic<bool> isVirtual{false};
  std::atomic<DWORD> virtualNow{0};
};

}  // namespace detail

struct HostContext {
  std::uint64_t id = 0;  // never reused, so an object's owner is never mistaken
  // Guards the bookkeeping of every object made under the context (reference counts,
  // selections, what a GL framebuffer owes its bitmap) and the pixel work done on them.
  std::mutex objects;
  detail::Registry registry;
  detail::Clock clock;
  std::vector<GLContext*> glContexts;  // the live ones, for GdiFlush; under `objects`
};

namespace detail {

// The calling thread's bound context, or the process's own.
HostContext& Current();
// The lock of the calling thread's context's objects, held by every operation on them.
inline std::mutex& ContextMutex() { return Current().objects; }

}  // namespace detail
}  // namespace lw
