// The offline render: a plug-in driven over a number of frames on the virtual clock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lw/ddraw.h"
#include "lw/host/io.h"
#include "lw/host/contract.h"  // FrameTime, kVirtualClockStart, the scan codes
#include "lw/host/progress.h"

namespace lw::host {

struct KeyPress {
  int frame = 0;
  std::uint32_t code = 0;
};

// A value of 0 in `frames`, `fps`, `width` or `height` is taken from the input (see
// ResolveInputDefaults).
struct RenderOptions {
  std::string plugin;
  std::string input = "testsrc";
  std::string input2;  // empty: the second built-in pattern
  std::string output = "out.mp4";
  int frames = 0;   // the input's length; 150 for an image or a built-in pattern
  double fps = 0;   // the input's rate; 25 for an image or a built-in pattern
  int width = 0;    // the input's size; 1280x720 for a built-in pattern
  int height = 0;
  DisplayMode layout = DisplayMode::Rgb888;
  std::vector<KeyPress> keys;  // in the order given
  std::vector<int> playAt = {0};
  std::uint32_t clockStart = kVirtualClockStart;  // t0: the virtual clock at CeateDll
  // The stream's frame number of each frame drawn (strictly increasing), for a host
  // that skipped frames; empty: 0, 1, 2, ... The clock before frame i stands at that
  // number's times, the inputs and events still come one a frame drawn.
  std::vector<int> frameNumbers;
  bool realtime = false;
  bool progress = true;  // a progress bar when stderr is a terminal
  bool audio = true;     // a video input's sound goes to a video output
  int crf = -1;          // the encoder's constant quality; -1: its default
  std::string label;     // a caption burned into the output frames (not seen by the plug-in)
  bool autorotate = true;  // a video input turned upright by its display matrix
  // Taken from a video input by ResolveInputDefaults, for the output to declare.
  int aspectNum = 1, aspectDen = 1;  // the pixels' shape as shown (1:1 at another --size)
  ColourDescription colour;
};

// What a render takes from its input when the options leave it open.
constexpr int kPatternWidth = 1280;
constexpr int kPatternHeight = 720;
constexpr double kStillFps = 25;
constexpr int kStillFrames = 150;

// Fills the size, rate and length the options leave at 0 from the input: a video file's
// own (a variable rate's average, said once on stderr), an image's size, or the built-in
// pattern's 1280x720; a raw input has no header and needs --size. Throws
// std::invalid_argument or std::runtime_error with one line.
void ResolveInputDefaults(RenderOptions& options);

// The kinds of input: a built-in pattern ("testsrc", "testscene"), an image (.png), a
// video file (anything else but "raw:FILE").
bool IsBuiltIn(const std::string& input);
bool IsImage(const std::string& input);
bool IsVideoFile(const std::string& input);

// Refuses a key press or play (--keys, --play-at) at or past the render's last frame,
// which would never reach the plug-in. Throws std::invalid_argument with one line.
void CheckEventsFallInside(const RenderOptions& options);

// Refuses, before anything is read, an output that is one of the inputs (the same file
// by device and inode, whatever the spelling) or a sequence that would take an input's
// name. Throws std::invalid_argument with one line.
void CheckOutputIsNotAnInput(const RenderOptions& options);

struct RenderResult {
  int frames = 0;
  int failedFrames = 0;  // frames whose EffectOut / CompositionOut returned 0
  bool written = false;  // Render: the output was completed (none of the frames failed)
};

// Throws std::runtime_error with one clear line on any failure. A frame the plug-in did
// not draw fails the render too: the output is then not written (result.written false),
// and an earlier file of its name is left as it was.
RenderResult Render(const RenderOptions& options);

// The render into an output that is already open (not finished here), counting frames
// on `progress` from `progressBase` on. Used to put several plug-ins into one video.
RenderResult RenderInto(const RenderOptions& options, FrameSink& output, Progress& progress,
                        int progressBase = 0);

// Command-line parsing of the render options (after the plug-in name). Throws
// std::invalid_argument with a message naming the bad option.
RenderOptions ParseRenderOptions(const std::vector<std::string>& args);
// A whole decimal number from min to max. Throws std::invalid_argument naming `what`
// and the range.
std::int64_t ParseWholeNumber(const std::string& text, const std::string& what, std::int64_t min,
                              std::int64_t max);
// The keys --keys knows by name: the arrow keys' scan codes, as the host sends them.
struct KeyName {
  const char* name;
  std::uint32_t code;
};
inline constexpr KeyName kKeyNames[] = {
    {"up", kUpKey}, {"down", kDownKey}, {"left", 203}, {"right", 205}};
std::optional<std::uint32_t> KeyCode(const std::string& name);
// "up@10,down@12,200@30"; an unknown name is refused with the names there are.
std::vector<KeyPress> ParseKeys(const std::string& list);
// "--option=value" as "--option" "value"; everything else as it is.
std::vector<std::string> SplitOptionValues(const std::vector<std::string>& args);
std::vector<int> ParseFrameList(const std::string& list);

}  // namespace lw::host
