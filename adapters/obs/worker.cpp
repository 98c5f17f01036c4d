#include "worker.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lw/glcontext.h"

namespace lw::obs {

void Worker::Post(std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    if (!stopped_) {
      jobs_.push_back(std::move(job));
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
      queued_.notify_one();
      return;
    }
  }
  job();
}

void Worker::Stop() {
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    queued_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void Worker::Run() {
  bool lowered = false;
  std::unique_lock guard(lock_);
  for (;;) {
    queued_.wait(guard, [&] { return stopped_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    guard.unlock();
    job();
    job = nullptr;  // what it held (a plug-in whose filter is gone) goes here too
    if (!lowered && LiveGLContextCount() > 0) {
      // On a machine with few cores the starts' compiling and drawing would take
      // processor time from OBS's graphics thread: the worker yields it (nice 10).
      // Only once Mesa's display exists: llvmpipe's drawing threads, made with it by
      // the thread that starts the first GL plug-in, keep the priority they have.
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
      lowered = true;
    }
    guard.lock();
  }
}

Worker& TheWorker() {
  static Worker worker;
  return worker;
}

}  // namespace lw::obs
