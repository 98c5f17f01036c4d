/*
 * Gives each thread the host context its calls act on: a thread-local pointer set by
 * BindHostContext, with Current falling back to a process-wide context of id 0 when none is bound,
 * while created contexts take ids from 1 upward. Binding also counts bound threads, so
 * HoldHostCalls can wait until every other thread has unbound and keep new bindings waiting until
 * the matching ReleaseHostCalls; one thread may nest holds.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "context.h"
#include "lw/faults.h"

namespace lw {
namespace {

std::atomic<std::uint64_t> gNextId{1};
thread_local HostContext* tBound = nullptr;

HostContext& ProcessContext() {
  static HostContext context;  // id 0
  return context;
}

// A test's hold on every plug-in call: threads with a context bound are counted, and
// binding waits while a hold of another thread lives. Without a hold a binding costs
// two atomic operations.
struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> held{false};
  std::atomic<int> bound{0};  // threads with a context bound
  std::thread::id holder;
  int depth = 0;
};

Hold& TheHold() {
  static Hold hold;
  return hold;
}

void EnterBinding() {
  Hold& h = TheHold();
  for (;;) {
    // The count rises before the hold is checked, so a holder that sets held after this point
    // still sees this thread in its wait on bound.
    h.bound.fetch_add(1);
    if (!h.held.load()) return;
    std::unique_lock lock(h.mutex);
    if (h.depth == 0 || h.holder == std::this_thread::get_id()) return;
    h.bound.fetch_sub(1);
    // The holder may be waiting for the count to drop; it is told that it did.
    h.changed.notify_all();
    h.changed.wait(lock, [&] { return h.depth == 0; });
  }
}

void LeaveBinding() {
  Hold& h = TheHold();
  h.bound.fetch_sub(1);
  if (h.held.load()) {
    std::lock_guard lock(h.mutex);
    h.changed.notify_all();
  }
}

}  // namespace

namespace detail {

HostContext& Current() {
  return tBound != nullptr ? *tBound : ProcessContext();
}

}  // namespace detail

HostContext* CreateHostContext() {
  auto* context = new HostContext;
  context->id = gNextId.fetch_add(1);
  return context;
}

void DestroyHostContext(HostContext* context) { delete context; }

HostContext* BindHostContext(HostContext* context) {
  HostContext* previous = tBound;
  // Only the unbound-to-bound and bound-to-unbound transitions touch the count, so switching
  // straight from one context to another keeps the thread counted once.
  if (previous == nullptr && context != nullptr) EnterBinding();
  tBound = context;
  if (previous != nullptr && context == nullptr) LeaveBinding();
  return previous;
}

HostContext* BoundHostContext() { return tBound; }

void HoldHostCalls() {
  Hold& h = TheHold();
  std::unique_lock lock(h.mutex);
  const auto self = std::this_thread::get_id();
  h.changed.wait(lock, [&] { return h.depth == 0 || h.holder == self; });
  h.holder = self;
  ++h.depth;
  h.held.store(true);
  // A holder that is itself bound counts as one, so it does not wait on its own binding.
  const int own = tBound != nullptr ? 1 : 0;
  h.changed.wait(lock, [&] { return h.bound.load() <= own; });
}

void ReleaseHostCalls() {
  Hold& h = TheHold();
  std::lock_guard lock(h.mutex);
  if (h.depth == 0 || h.holder != std::this_thread::get_id()) return;
  if (--h.depth == 0) {
    h.held.store(false);
    h.holder = {};
  }
  h.changed.notify_all();
}

}  // namespace lw
