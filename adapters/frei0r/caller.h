// Which program called a frei0r entry point, from the call's return address: the frei0r
// hosts differ in what they hand in, and say nothing of themselves.
#pragma once

namespace lw::frei0r {

// ffmpeg's frei0r filter hands in the frame time in milliseconds, MLT and GStreamer in
// seconds: 1 or 1000. Only in ffmpeg does the call come from inside libavfilter (or from
// an ffmpeg program linked statically).
int TimeUnitOfCaller(void* returnAddress);
// MLT makes a filter's (or transition's) instance per render thread, inside its frei0r
// module.
bool CallerIsMlt(void* returnAddress);

}  // namespace lw::frei0r
