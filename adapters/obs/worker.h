// The thread that gets the filters' plug-ins ready (their start, a restart for another
// pixel format, a new size) and releases them, so that OBS's graphics thread never pays
// for it: a GL plug-in's start costs several frames (its context, its scene, the driver
// compiling the scene's shaders at its first drawing). One for the module: the jobs are
// rare, and a job never holds up a filter already running (each hosted instance has its
// own host context, and each filter makes its frames on a thread of its own,
// frame_worker.h, which this one joins when the filter goes).
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lw::obs {

class Worker {
 public:
  ~Worker() { Stop(); }
  // Runs `job` on the worker, in the order posted; on the calling thread once stopped
  // (the module is being unloaded: nothing else would run it).
  void Post(std::function<void()> job);
  // Does what is queued, then ends the thread (the module is unloaded next).
  void Stop();

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
  bool stopped_ = false;
};

Worker& TheWorker();

}  // namespace lw::obs
