// Decoding and encoding on threads of their own, so that a long render runs its source,
// the plug-in and its sink at the same time and is bound by the slowest of the three
// instead of their sum. Used for video files, whose decoding and encoding cost far more
// than handing a frame between threads; raw frames and the built-in pattern stay on
// the render thread.
#pragma once
#include <memory>

#include "lw/host/io.h"

namespace lw::host {

// Frames are taken from `source` on a thread of its own, up to `depth` ahead of the
// caller. Frames come out in order; an error the source raised is thrown by the Next
// that would have returned the frame it failed on.
std::unique_ptr<FrameSource> ReadAhead(std::unique_ptr<FrameSource> source, int depth = 2);

// Frames are copied and passed to `sink` on a thread of its own, up to `depth` behind
// the caller. An error the sink raised is thrown by the next Write or by Finish; Finish
// waits for every frame and then finishes `sink`. Destroyed without Finish, it stops
// and `sink` leaves nothing under its name.
std::unique_ptr<FrameSink> WriteBehind(std::unique_ptr<FrameSink> sink, int depth = 2);

}  // namespace lw::host
