#include "frame_worker.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace lw::obs {

FrameWorker::FrameWorker(Draw draw) : draw_(std::move(draw)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "lumaweave-frame");  // names it in profiles
    // OBS's graphics thread comes first: on a machine whose cores are all busy the
    // effect's frames take the time left (and are skipped when there is none), rather
    // than OBS's frames waiting for processor time the effect took.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    Run();
  });
}

FrameWorker::~FrameWorker() {
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    pending_.reset();
  }
  handed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FrameWorker::Hand(StagedFrame frame, std::vector<std::uint8_t>& in1,
                       std::vector<std::uint8_t>& in2) {
  {
    std::lock_guard guard(lock_);
    if (stopped_) return;
    handed1_.swap(in1);
    handed2_.swap(in2);
    if (pending_) {
      // Not taken before this frame came: the plug-in never draws it. What was pressed
      // before it comes first, and it is counted.
      std::vector<SkippedFrame>& skipped = pending_->skipped;
      skipped.push_back({pending_->time, pending_->resume});
      skipped.insert(skipped.end(), frame.skipped.begin(), frame.skipped.end());
      frame.skipped = std::move(skipped);
      frame.events.insert(frame.events.begin(), pending_->events.begin(), pending_->events.end());
    }
    pending_ = std::move(frame);
  }
  handed_.notify_one();
}

std::optional<StagedFrame> FrameWorker::TakeBack() {
  std::lock_guard guard(lock_);
  return std::exchange(pending_, std::nullopt);
}

bool FrameWorker::Idle() {
  std::lock_guard guard(lock_);
  return !pending_ && !drawing_;
}

FrameWorker::Finished FrameWorker::Collect() {
  Finished out;
  std::lock_guard guard(lock_);
  out.frames.swap(finished_);
  if (havePicture_) {
    collected_.swap(ready_);
    out.picture = &collected_;
    havePicture_ = false;
  }
  return out;
}

void FrameWorker::Stop() {
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    pending_.reset();
  }
  handed_.notify_all();
}

void FrameWorker::Run() {
  for (;;) {
    std::optional<StagedFrame> frame;
    {
      std::unique_lock guard(lock_);
      handed_.wait(guard, [&] { return stopped_ || pending_.has_value(); });
      if (stopped_) return;
      frame = std::exchange(pending_, std::nullopt);
      in1_.swap(handed1_);
      in2_.swap(handed2_);
      drawing_ = true;
    }
    DrawnFrame drawn = DrawnFrame::Of(*frame);
    const std::size_t bytes = std::size_t(frame->width) * frame->height * 4;
    const bool whole = in1_.size() == bytes && (!frame->second || in2_.size() == bytes);
    if (whole) {
      canvas_.resize(bytes);
      const std::ptrdiff_t row = std::ptrdiff_t(frame->width) * 4;
      drawn = draw_(*frame, {in1_.data(), row},
                    frame->second ? hosting::RgbaIn{in2_.data(), row} : hosting::RgbaIn{},
                    {canvas_.data(), row});
    }
    {
      std::lock_guard guard(lock_);
      if (whole) {
        ready_.swap(canvas_);
        havePicture_ = true;
      } else {
        havePicture_ = false;  // the last frame finished has no picture
      }
      finished_.push_back(std::move(drawn));
      drawing_ = false;
    }
  }
}

}  // namespace lw::obs
