#include "frame_worker.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace lw::obs {

FrameWorker::FrameWorker(Draw draw, Capture* input, Capture* input2)
    : draw_(std::move(draw)), input_(input), input2_(input2) {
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

void FrameWorker::Hand(StagedFrame frame) {
  {
    std::lock_guard guard(lock_);
    if (stopped_) return;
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

void FrameWorker::WaitOutOfGraphics() {
  std::unique_lock guard(lock_);
  outOfGraphics_.wait(guard, [&] { return !inGraphics_; });
}

bool FrameWorker::CopyInputs(const StagedFrame& frame) {
  return input_->CopyStaged(frame.width, frame.height, in1_) &&
         (!frame.second || input2_->CopyStaged(frame.width, frame.height, in2_));
}

void FrameWorker::Run() {
  for (;;) {
    {
      std::unique_lock guard(lock_);
      handed_.wait(guard, [&] { return stopped_ || pending_.has_value(); });
      if (stopped_) return;
      inGraphics_ = true;
    }
    // Waits for the graphics thread to end its frame (the one that staged the input):
    // by then OBS has flushed its drawing, so the copy is done and mapping costs none
    // of the graphics thread's time.
    obs_enter_graphics();
    std::optional<StagedFrame> frame;
    {
      std::lock_guard guard(lock_);
      if (!stopped_ && pending_) {
        frame = std::exchange(pending_, std::nullopt);
        drawing_ = true;
      }
    }
    const bool copied = frame && CopyInputs(*frame);
    obs_leave_graphics();
    {
      std::lock_guard guard(lock_);
      inGraphics_ = false;
    }
    outOfGraphics_.notify_all();
    if (!frame) continue;

    DrawnFrame drawn = DrawnFrame::Of(*frame);
    if (copied) {
      canvas_.resize(std::size_t(frame->width) * frame->height * 4);
      const std::ptrdiff_t row = std::ptrdiff_t(frame->width) * 4;
      drawn = draw_(*frame, {in1_.data(), row},
                    frame->second ? hosting::RgbaIn{in2_.data(), row} : hosting::RgbaIn{},
                    {canvas_.data(), row});
    } else {
      drawn.undrawn = std::move(frame);
    }
    {
      std::lock_guard guard(lock_);
      if (copied) {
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
