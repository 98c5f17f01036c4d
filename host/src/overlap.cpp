#include "overlap.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace lw::host {
namespace {

// Frames handed from a producing thread to a consuming one. Filled frames wait in
// order for the consumer; emptied ones go back to the producer, so the same few
// buffers circulate and none is allocated per frame. Frames move by swapping.
class FrameQueue {
 public:
  explicit FrameQueue(int depth) : free_(static_cast<std::size_t>(depth < 1 ? 1 : depth)) {}

  // Producer: swaps an emptied frame into `frame`; false once the queue is closed or
  // aborted.
  bool TakeFree(Frame& frame) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || closed_; });
    if (closed_) return false;
    std::swap(frame, free_.back());
    free_.pop_back();
    return true;
  }
  void PutFull(Frame& frame) {
    std::lock_guard lock(mutex_);
    if (aborted_) return;
    full_.push_back(std::move(frame));
    changed_.notify_all();
  }
  // Consumer: swaps the oldest filled frame into `frame`; false once aborted, or once
  // closed with no frame left.
  bool TakeFull(Frame& frame) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty() || closed_; });
    if (full_.empty() || aborted_) return false;
    std::swap(frame, full_.front());
    full_.pop_front();
    return true;
  }
  void PutFree(Frame& frame) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(frame));
    changed_.notify_all();
  }
  // No more frames will be filled; the consumer still takes those waiting.
  void Close(std::exception_ptr error = nullptr) { Stop(std::move(error), false); }
  // Both sides stop now; frames waiting are dropped.
  void Abort(std::exception_ptr error = nullptr) { Stop(std::move(error), true); }
  std::exception_ptr error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void Stop(std::exception_ptr error, bool abort) {
    std::lock_guard lock(mutex_);
    if (error && !error_) error_ = std::move(error);
    closed_ = true;
    if (abort) {
      aborted_ = true;
      full_.clear();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> full_;
  std::vector<Frame> free_;
  bool closed_ = false, aborted_ = false;
  std::exception_ptr error_;
};

class ReadAheadSource : public FrameSource {
 public:
  ReadAheadSource(std::unique_ptr<FrameSource> source, int depth)
      : source_(std::move(source)), queue_(depth), worker_([this] { Produce(); }) {}
  ~ReadAheadSource() override {
    queue_.Abort();
    worker_.join();
  }

  void Next(Frame& frame) override {
    Frame next;
    if (!queue_.TakeFull(next)) {
      if (auto error = queue_.error()) std::rethrow_exception(error);
      throw std::runtime_error("the input stopped");
    }
    std::swap(frame, next);
    queue_.PutFree(next);  // the caller's previous buffer, to be filled again
  }

 private:
  void Produce() {
    pthread_setname_np(pthread_self(), "fxhost-input");  // names the stage in profiles
    for (Frame frame; queue_.TakeFree(frame);) {
      try {
        source_->Next(frame);
      } catch (...) {
        queue_.Close(std::current_exception());
        return;
      }
      queue_.PutFull(frame);
    }
  }

  std::unique_ptr<FrameSource> source_;
  FrameQueue queue_;
  std::thread worker_;  // last: it starts once the members it uses exist
};

class WriteBehindSink : public FrameSink {
 public:
  WriteBehindSink(std::unique_ptr<FrameSink> sink, int depth)
      : sink_(std::move(sink)), queue_(depth), worker_([this] { Consume(); }) {}
  ~WriteBehindSink() override {
    queue_.Abort();
    if (worker_.joinable()) worker_.join();
  }

  void Write(const Frame& frame) override {
    Frame copy;
    if (!queue_.TakeFree(copy)) ThrowError();
    copy.width = frame.width;
    copy.height = frame.height;
    copy.pixels.assign(frame.pixels.begin(), frame.pixels.end());
    copy.pixels32.assign(frame.pixels32.begin(), frame.pixels32.end());
    queue_.PutFull(copy);
  }
  void Finish() override {
    queue_.Close();  // the worker writes what waits, then leaves
    if (worker_.joinable()) worker_.join();
    if (queue_.error()) ThrowError();
    sink_->Finish();
  }

 private:
  void Consume() {
    pthread_setname_np(pthread_self(), "fxhost-output");
    for (Frame frame; queue_.TakeFull(frame);) {
      try {
        sink_->Write(frame);
      } catch (...) {
        queue_.Abort(std::current_exception());
        return;
      }
      queue_.PutFree(frame);
    }
  }
  [[noreturn]] void ThrowError() {
    if (auto error = queue_.error()) std::rethrow_exception(error);
    throw std::runtime_error("the output was stopped");
  }

  std::unique_ptr<FrameSink> sink_;
  FrameQueue queue_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<FrameSource> ReadAhead(std::unique_ptr<FrameSource> source, int depth) {
  return std::make_unique<ReadAheadSource>(std::move(source), depth);
}

std::unique_ptr<FrameSink> WriteBehind(std::unique_ptr<FrameSink> sink, int depth) {
  return std::make_unique<WriteBehindSink>(std::move(sink), depth);
}

}  // namespace lw::host
