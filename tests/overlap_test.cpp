// Sources read ahead and sinks written behind on threads of their own: frames keep
// their order, an error reaches the caller at the frame it concerns, and stopping
// early neither hangs nor finishes the output.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/src/overlap.h"

namespace lw::host {
namespace {

// Frame i holds the value i in every pixel; Next throws instead of frame `failAt`.
class CountingSource : public FrameSource {
 public:
  explicit CountingSource(int failAt = -1, std::atomic<int>* made = nullptr) : failAt_(failAt), made_(made) {}
  void Next(Frame& frame) override {
    if (next_ == failAt_) throw std::runtime_error("cannot read frame " + std::to_string(next_));
    frame.width = 4;
    frame.height = 2;
    frame.pixels.assign(8, static_cast<std::uint16_t>(next_++));
    if (made_ != nullptr) ++*made_;
  }

 private:
  int next_ = 0;
  int failAt_;
  std::atomic<int>* made_;
};

// Records the first pixel of each frame written; Write throws on frame `failAt`.
struct SinkLog {
  std::vector<int> written;
  bool finished = false;
};
class RecordingSink : public FrameSink {
 public:
  RecordingSink(SinkLog& log, int failAt = -1) : log_(log), failAt_(failAt) {}
  void Write(const Frame& frame) override {
    if (static_cast<int>(log_.written.size()) == failAt_) throw std::runtime_error("disk full");
    log_.written.push_back(frame.pixels.at(0));
  }
  void Finish() override { log_.finished = true; }

 private:
  SinkLog& log_;
  int failAt_;
};

TEST(ReadAheadTest, FramesInOrderThenTheSourcesErrorAtItsFrame) {
  auto source = ReadAhead(std::make_unique<CountingSource>(5), 2);
  Frame frame;
  for (int i = 0; i < 5; ++i) {
    source->Next(frame);
    ASSERT_EQ(frame.pixels.size(), 8u);
    EXPECT_EQ(frame.pixels[7], i);
  }
  EXPECT_THROW(
      {
        try {
          source->Next(frame);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "cannot read frame 5");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(source->Next(frame), std::runtime_error) << "and on every call after";
}

TEST(ReadAheadTest, ReadsAtMostItsDepthAheadAndStopsWhenDestroyed) {
  std::atomic<int> made{0};
  {
    auto source = ReadAhead(std::make_unique<CountingSource>(-1, &made), 2);
    Frame frame;
    source->Next(frame);
    // One frame handed over, two waiting: the source is not asked for more.
    for (int spin = 0; spin < 1000 && made < 3; ++spin) std::this_thread::yield();
    EXPECT_LE(made.load(), 3);
  }  // destroyed with its worker waiting for room: must not hang
  EXPECT_LE(made.load(), 3);
}

TEST(WriteBehindTest, EveryFrameWrittenInOrderBeforeTheSinkFinishes) {
  SinkLog log;
  auto sink = WriteBehind(std::make_unique<RecordingSink>(log), 2);
  Frame frame{4, 2, std::vector<std::uint16_t>(8), {}};
  for (int i = 0; i < 50; ++i) {
    frame.pixels.assign(8, static_cast<std::uint16_t>(i));
    sink->Write(frame);  // the caller reuses its frame at once: the sink must have copied it
  }
  sink->Finish();
  ASSERT_EQ(log.written.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(log.written[i], i);
  EXPECT_TRUE(log.finished);
}

TEST(WriteBehindTest, ASinkErrorReachesTheCallerAndTheSinkIsNotFinished) {
  SinkLog log;
  auto sink = WriteBehind(std::make_unique<RecordingSink>(log, 3), 2);
  Frame frame{4, 2, std::vector<std::uint16_t>(8, 0), {}};
  bool thrown = false;
  try {
    for (int i = 0; i < 20; ++i) sink->Write(frame);
    sink->Finish();
  } catch (const std::runtime_error& e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "disk full");
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(log.written.size(), 3u);
  EXPECT_FALSE(log.finished);
}

TEST(WriteBehindTest, DestroyedWithoutFinishLeavesTheSinkUnfinished) {
  SinkLog log;
  {
    auto sink = WriteBehind(std::make_unique<RecordingSink>(log), 2);
    Frame frame{4, 2, std::vector<std::uint16_t>(8, 1), {}};
    for (int i = 0; i < 5; ++i) sink->Write(frame);
  }
  EXPECT_FALSE(log.finished);
  EXPECT_LE(log.written.size(), 5u);
}

}  // namespace
}  // namespace lw::host
