// fxhost on clips made the way cameras and phones make them, each made by the real ffmpeg:
// colours read and described as the clip says (BT.709, full range, untagged, HDR
// refused), rotated clips turned upright, pixels that are not square, Matroska whose
// video starts after 0, PNG sequences as input. Each output is checked with ffprobe (its
// colour tags, its size as shown, its rate and frame count) and its first frame, where
// h_slide is at rest, against the input's as ffmpeg shows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "harness.h"

namespace lw::test {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// `text` with every "{}" replaced by `value`.
std::string Fill(std::string text, const std::string& value) {
  for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at))
    text.replace(at, 2, value), at += value.size();
  return text;
}

// ffprobe's entries for the first video stream, by name ("color_space", "rotation"...).
std::map<std::string, std::string> ProbeVideo(const fs::path& file) {
  const auto r = RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=width,height,display_aspect_ratio,r_frame_rate,color_space,color_range,"
      "color_primaries,color_transfer:stream_side_data=rotation -of default=nw=1 " + Q(file));
  std::map<std::string, std::string> entries;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);)
    if (const auto eq = line.find('='); eq != std::string::npos)
      entries[line.substr(0, eq)] = line.substr(eq + 1);
  return entries;
}

int CountFrames(const fs::path& file) {
  const auto r = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of default=nw=1:nk=1 " + Q(file));
  return std::atoi(r.output.c_str());
}

// The PSNR (dB, RGB) of one frame of `output` against the same frame of `input`, both
// as ffmpeg decodes them (tags honoured, turned upright unless `inputOptions` says
// -noautorotate); `last` compares the last frames. 100 for identical frames.
double FramePsnr(const std::string& input, const std::string& inputOptions,
                 const fs::path& output, bool last) {
  const std::string pick = std::string(last ? "reverse," : "") +
                           "trim=end_frame=1,scale=flags=bicubic+accurate_rnd+"
                           "full_chroma_int,format=rgb24";
  const auto r = RunCommand("ffmpeg -nostats " + inputOptions + " -i " + input + " -i " +
                            Q(output) + " -lavfi '[0:v]" + pick + "[a];[1:v]" + pick +
                            "[b];[a][b]psnr' -f null -");
  const auto at = r.output.find("average:");
  EXPECT_NE(at, std::string::npos) << r.output;
  if (at == std::string::npos) return 0;
  const std::string value = r.output.substr(at + 8, 3);
  return value == "inf" ? 100 : std::atof(r.output.c_str() + at + 8);
}

struct Case {
  const char* name;
  const char* make;       // ffmpeg's arguments making the input, "{}" its path; "": none
  const char* input;      // the input's name in the test's folder (a sequence's pattern)
  const char* options;    // fxhost's, beside --input and --output
  const char* output;     // the output's type; it is named after the case
  const char* inputRead;  // ffmpeg's options reading the input for the comparison
  const char* tags;       // "matrix range primaries transfer" as ffprobe names them
  const char* shown;      // "WxH aspect": the stored size and the aspect it is shown at
  const char* rate;
  int frames;
  double minPsnr;  // its first frame against the input's; 0: not compared
  // A case whose output this one's matches frame for frame: the same pictures in another
  // container, the slide at the same point on its way at the first and the last frame.
  const char* sameAs;
};

// A 709 clip (what HD cameras and phones record) and its untagged twin; full range
// (what phones and screen recorders often write); a quarter-turned phone clip.
#define BT709 "-vf scale=out_color_matrix=bt709,format=yuv420p -colorspace bt709 " \
              "-color_primaries bt709 -color_trc bt709"
#define FULL "-vf scale=out_range=full:out_color_matrix=bt709,format=yuv420p -color_range pc " \
             "-colorspace bt709 -color_primaries bt709 -color_trc bt709"
#define TURNED(degrees)                                                                   \
  "-f lavfi -i testsrc2=s=320x180:d=0.2 -c:v libx264 -pix_fmt yuv420p {}.stored.mp4 && " \
  "ffmpeg -v error -y -i {}.stored.mp4 -c copy -metadata:s:v:0 rotate=" #degrees " {}"

const Case kCases[] = {
    {"red709", "-f lavfi -i color=red:s=320x240:d=0.2 " BT709 " {}", "red.mp4", "", ".mp4", "",
     "bt709 tv bt709 bt709", "320x240 4:3", "25/1", 5, 40, ""},
    {"bt709", "-f lavfi -i testsrc2=s=320x240:d=0.2 " BT709 " {}", "709.mp4", "", ".mp4", "",
     "bt709 tv bt709 bt709", "320x240 4:3", "25/1", 5, 28, ""},
    // Untagged below 1280x720: BT.601, as players take it, and said so.
    {"untagged", "-f lavfi -i testsrc2=s=320x240:d=0.2 -pix_fmt yuv420p {}", "u.mp4", "",
     ".mp4", "", "smpte170m tv smpte170m smpte170m", "320x240 4:3", "25/1", 5, 28, ""},
    // Untagged HD: BT.709 (ffmpeg itself reads it as BT.601, so no comparison).
    {"untaggedHd", "-f lavfi -i testsrc2=s=1280x720:d=0.12 -pix_fmt yuv420p {}", "hd.mp4", "",
     ".mp4", "", "bt709 tv bt709 bt709", "1280x720 16:9", "25/1", 3, 0, ""},
    {"fullRange", "-f lavfi -i testsrc2=s=320x240:d=0.2 " FULL " {}", "full.mp4", "", ".mp4",
     "", "bt709 pc bt709 bt709", "320x240 4:3", "25/1", 5, 28, ""},
    {"fullRangeWebm", "-f lavfi -i testsrc2=s=320x240:d=0.2 " FULL " {}", "full.mp4", "",
     ".webm", "", "bt709 pc bt709 bt709", "320x240 4:3", "25/1", 5, 28, ""},
    // AVI holds no description: coded as players read an SD clip, BT.601 in TV range.
    {"fullRangeAvi", "-f lavfi -i testsrc2=s=320x240:d=0.2 " FULL " {}", "full.mp4", "",
     ".avi", "", "", "320x240 4:3", "25/1", 5, 28, ""},
    // fxhost's own pictures: sRGB, its matrix by the size.
    {"pattern", "", "testsrc", "--size 320x240 --frames 2", ".mp4", "",
     "smpte170m tv bt709 iec61966-2-1", "320x240 4:3", "25/1", 2, 0, ""},
    {"turned90", TURNED(90), "r90.mp4", "", ".mp4", "", "", "180x320 9:16", "25/1", 5, 28, ""},
    {"turned270", TURNED(270), "r270.mp4", "", ".mp4", "", "", "180x320 9:16", "25/1", 5, 28,
     ""},
    {"turnedKept", TURNED(90), "r90.mp4", "--no-autorotate", ".mp4", "-noautorotate", "",
     "320x180 16:9", "25/1", 5, 28, ""},
    // PAL's 4:3 pixels in small: 240x192 shown 5:3.
    {"pixelShape", "-f lavfi -i testsrc2=s=240x192:d=0.2 -vf setsar=4/3 -pix_fmt yuv420p {}",
     "sar.mp4", "", ".mkv", "", "", "240x192 5:3", "25/1", 5, 28, ""},
    // AAC in Matroska: the video starts 23 ms after 0. Its pictures in MP4 first, which
    // start at 0: the Matroska render matches that one to its last frame.
    {"videoAtZero", "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -pix_fmt yuv420p {}", "zero.mp4",
     "", ".mp4", "", "", "160x120 4:3", "25/1", 50, 22, ""},
    {"lateVideo",
     "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=d=2 -c:v libx264 -pix_fmt "
     "yuv420p -c:a aac {}",
     "late.mkv", "", ".mkv", "", "", "160x120 4:3", "25/1", 50, 22, "videoAtZero"},
    // fxhost's own Matroska, the case above's output, read back.
    {"ownMatroska", "", "lateVideo.mkv", "", ".mkv", "", "", "160x120 4:3", "25/1", 50, 0, ""},
    {"sequence", "-f lavfi -i testsrc2=s=160x120:r=25:d=0.4 {}", "s_%03d.png", "", ".mp4",
     "-framerate 25", "", "160x120 4:3", "25/1", 10, 22, ""},
    {"sequenceFps", "-f lavfi -i testsrc2=s=160x120:r=25:d=0.4 {}", "n%d.png", "--fps 10",
     ".mp4", "-framerate 10", "", "160x120 4:3", "10/1", 10, 22, ""},
};

TEST(FootageTest, ColoursTurnsShapesAndLengthsAsTheClipSays) {
  std::map<std::string, double> firstPsnr;
  const fs::path dir = TempDir();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir / c.input;
    if (*c.make != '\0') {
      const auto made = RunCommand("ffmpeg -v error -y " + Fill(c.make, Q(input)));
      ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    const std::string inputArg = *c.make == '\0' && !fs::exists(input) ? c.input : Q(input);
    const fs::path output = dir / (std::string(c.name) + c.output);
    const auto r = RunFxhost("render h_slide --no-progress --input " + inputArg + " " +
                             c.options + " --output " + Q(output));
    ASSERT_EQ(r.exitCode, 0) << r.output;

    auto probe = ProbeVideo(output);
    if (*c.tags != '\0') {
      EXPECT_EQ(probe["color_space"] + " " + probe["color_range"] + " " +
                    probe["color_primaries"] + " " + probe["color_transfer"],
                c.tags);
    }
    EXPECT_EQ(probe["width"] + "x" + probe["height"] + " " + probe["display_aspect_ratio"],
              c.shown);
    EXPECT_EQ(probe["rotation"], "") << "upright: the output needs no display matrix";
    EXPECT_EQ(probe["r_frame_rate"], c.rate);
    EXPECT_EQ(CountFrames(output), c.frames);
    if (c.minPsnr > 0) {
      firstPsnr[c.name] = FramePsnr(inputArg, c.inputRead, output, false);
      EXPECT_GE(firstPsnr[c.name], c.minPsnr) << "the first frame against the input's";
    }
    if (*c.sameAs != '\0') {
      const fs::path other = dir / (std::string(c.sameAs) + ".mp4");
      EXPECT_GE(FramePsnr(Q(other), "", output, false), 35) << "the first frame, against " << other;
      EXPECT_GE(FramePsnr(Q(other), "", output, true), 35) << "the last frame, against " << other;
    }
  }
  // A BT.709 clip comes back as close to itself as an untagged one does (read as BT.601
  // it lost about 6 dB).
  EXPECT_GE(firstPsnr["bt709"], firstPsnr["untagged"] - 1);
}

TEST(FootageTest, HighDynamicRangeIsRefusedInOneLine) {
  const fs::path dir = TempDir();
  const fs::path clip = dir / "pq.mkv", output = dir / "o.mp4";
  const auto made = RunCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:d=0.2 -pix_fmt yuv420p "
      "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc " + Q(clip));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const auto r = RunFxhost("render h_slide --no-progress --input " + Q(clip) + " --output " +
                           Q(output));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("high dynamic range (PQ, BT.2020)"), std::string::npos) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace lw::test
