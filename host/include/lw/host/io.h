// Where frames come from and where they go.
#pragma once
#include <memory>
#include <string>

#include "lw/host/frames.h"

namespace lw::host {

struct StreamFormat {
  int width = 320;
  int height = 240;
  DisplayMode layout = DisplayMode::Rgb565;
  double fps = 25;
  bool autorotate = true;  // a video input is turned upright as its display matrix says
};

// How a picture's colours are coded, in FFmpeg's numbers (AVColorSpace, AVColorPrimaries,
// AVColorTransferCharacteristic; 2 is "unspecified"). The default is what fxhost's own
// pictures are (the pattern, PNG, raw frames): sRGB, its matrix chosen by the size.
struct ColourDescription {
  int matrix = 2;
  int primaries = 1;   // BT.709's, which sRGB shares
  int transfer = 13;   // sRGB's
  bool fullRange = false;
};

// A video file as its container describes it.
struct VideoProbe {
  int width = 0;
  int height = 0;
  double fps = 0;        // the average rate
  int frames = 0;        // its length at that rate
  bool variableRate = false;
  bool hasAudio = false;
  int rotation = 0;  // degrees clockwise its display matrix turns it (0, 90, 180, 270;
                     // another angle is not undone)
  int aspectNum = 1, aspectDen = 1;  // the shape of its pixels (the sample aspect ratio)
  ColourDescription colour;          // as the decoder takes it (tags, else players' rule)
};

// How a video output is encoded beside the pictures.
struct OutputSettings {
  int crf = -1;           // constant quality; -1: the encoder's default here
  std::string audioFrom;  // a file whose sound goes with the pictures; empty: none
  double seconds = 0;     // the render's length: the sound is cut there
  int aspectNum = 1, aspectDen = 1;  // the pixels' shape the output declares
  ColourDescription colour;          // the pictures' colours, described in the output
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills `frame` (already sized to the format) with the next frame.
  virtual void Next(Frame& frame) = 0;
  // Puts the next frame straight into `pixels` (the format's width x height, packed, of
  // its layout's depth) and returns true, for a source that needs no frame of its own to
  // do so; false leaves `pixels` alone and the caller uses Next.
  virtual bool NextInto(void* /*pixels*/) { return false; }
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void Write(const Frame& frame) = 0;
  // Writes a frame straight from `pixels` (the format's width x height, packed) and
  // returns true where the sink can; false: the caller uses Write.
  virtual bool WriteFrom(const void* /*pixels*/) { return false; }
  // Completes the output under its requested name. A sink destroyed without Finish
  // leaves nothing under that name.
  virtual void Finish() = 0;
};

// `testsrc` (the built-in animated pattern; `variant` 1 is the second pattern), an
// image file, `raw:FILE`, or a video file. Throws std::runtime_error with a clear
// message when the source cannot be read.
std::unique_ptr<FrameSource> OpenSource(const std::string& source, const StreamFormat& format,
                                        int variant = 0);
// By extension: .png (the last frame, or a sequence when the name holds %d or %0Nd),
// .raw, or a video container. Throws std::runtime_error when it cannot be written.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, const StreamFormat& format,
                                    const OutputSettings& settings = {});
// A sequence's name pattern: "%d" or "%0Nd" once (N from 1 to 9), no other '%'. Returns
// false for a name without one; throws std::invalid_argument for any other '%'.
bool IsSequencePattern(const std::string& path);
// The name of frame `index` of a sequence pattern.
std::string SequenceName(const std::string& pattern, int index);
// Whether an input names a PNG sequence ("s_%03d.png"); never throws.
bool IsSequenceInput(const std::string& input);
// A sequence input's files: the first index that exists (0 to 4, where ffmpeg's image2
// looks too) and how many follow it without a gap; a count of 0 when there is none.
struct SequenceFiles {
  int first = 0;
  int count = 0;
};
SequenceFiles FindSequence(const std::string& pattern);

// The built-in pattern at time `seconds`.
RgbImage TestPattern(int width, int height, double seconds, int variant);

// PNG files through libpng. Throw std::runtime_error on failure.
RgbImage ReadPng(const std::string& path);
void WritePng(const std::string& path, const RgbImage& image);

// Writes through a temporary name in the same folder and renames it into place on
// Commit, keeping the permission bits of a file it replaces; removes the temporary file
// otherwise, and on SIGINT, SIGTERM or SIGHUP once OpenSink has installed the handlers.
class AtomicFile {
 public:
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  const std::string& tempPath() const { return temp_; }
  const std::string& path() const { return path_; }
  void Commit();

 private:
  std::string path_;
  std::string temp_;
  bool committed_ = false;
  int ticket_ = -1;  // removed on SIGINT, SIGTERM and SIGHUP until committed
};

}  // namespace lw::host
