// Video files, the thumbnail sheet, the showreel and the progress bar, end to end
// through fxhost: renders read back through the host's own input path, damaged files
// and unwritable outputs refused in one line with nothing left under the name.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "harness.h"
#include "lw/host/commands.h"
#include "lw/host/io.h"
#include "video.h"

namespace lw::test {
namespace {

using host::RgbImage;

// Mean absolute difference per channel.
double MeanError(const RgbImage& a, const RgbImage& b) {
  EXPECT_EQ(a.rgb.size(), b.rgb.size());
  // Mismatched sizes or an empty image return 1e9, so any tolerance check against the result fails
  // rather than dividing by zero.
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
  return sum / static_cast<double>(a.rgb.size());
}

// The frames of a .raw render as 8-bit RGB.
std::vector<RgbImage> ReadRawFrames(const std::filesystem::path& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  // Each pixel is two bytes, low byte first. A 320x240 frame is 153600 bytes. A trailing partial
  // frame fails the loop test and is dropped.
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 2;
  std::vector<RgbImage> frames;
  for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    host::Frame f;
    f.width = width;
    f.height = height;
    f.pixels.resize(frameBytes / 2);
    for (std::size_t i = 0; i < f.pixels.size(); ++i)
      f.pixels[i] = static_cast<std::uint16_t>(bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8));
    // The 16-bit words are turned into 8-bit RGB through the host's own RGB565 conversion, so they
    // compare like for like with decoded video frames.
    frames.push_back(host::ToRgb(f, DisplayMode::Rgb565));
  }
  return frames;
}

// Names are sorted so that two listings of the same directory compare equal whatever order the
// directory yields them in.
std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One container to round-trip: the size and rate it is rendered at, and how far decoded frames may
// drift from the uncompressed render.
struct RoundTrip {
  std::string file;
  int width, height;
  double fps;
  double tolerance;  // mean error per channel allowed for the compression
};

TEST(VideoRoundTripTest, RendersReadBackAsTheyWereRendered) {
  const RoundTrip cases[] = {
      {"rt.mp4", 320, 240, 25, 4.0},
      {"rt.mkv", 320, 240, 30, 4.0},
      {"rt.webm", 320, 240, 25, 4.5},
      {"rt.gif", 161, 121, 10, 1.0},  // odd size kept exactly; few colours, so nearly lossless
  };
  const auto dir = TempDir();
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.file);
    // Both renders share every argument but the output, so the .raw file is the uncompressed
    // reference for the compressed one. std::to_string(25.0) gives "25.000000".
    const std::string common = "render mosaic --frames 30 --keys up@10,down@20 --pixel-format rgb565 --size " +
                               std::to_string(c.width) + "x" + std::to_string(c.height) +
                               " --fps " + std::to_string(c.fps) + " --output ";
    auto r = RunFxhost(common + (dir / c.file).string());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = RunFxhost(common + (dir / "ref.raw").string());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto reference = ReadRawFrames(dir / "ref.raw", c.width, c.height);
    // --frames 30 must give exactly 30 whole frames in the raw file, or indexing reference[i]
    // below would run off the end.
    ASSERT_EQ(reference.size(), 30u);

    // The container's own metadata must report the requested frame count, size and rate,
    // separately from decoding the pixels.
    const host::VideoInfo info = host::ReadVideoInfo((dir / c.file).string());
    EXPECT_EQ(info.frames, 30);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_NEAR(info.fps, c.fps, 0.01);

    // The source is opened at the rendered size, so frames come back unscaled and compare pixel
    // for pixel with the reference.
    const host::StreamFormat format{c.width, c.height, DisplayMode::Rgb565, c.fps};
    auto source = host::OpenSource((dir / c.file).string(), format);
    host::Frame frame, first;
    for (int i = 0; i < 30; ++i) {
      source->Next(frame);
      // The first decoded frame is kept so the 31st read can show the source looping back to the
      // start.
      if (i == 0) first = frame;
      EXPECT_LT(MeanError(host::ToRgb(frame, DisplayMode::Rgb565), reference[i]), c.tolerance) << "frame " << i;
    }
    source->Next(frame);  // past the end the file starts over
    EXPECT_EQ(frame.pixels, first.pixels);
  }
}

TEST(VideoInputTest, ScaledToTheSurfaceSize) {
  const auto dir = TempDir();
  ASSERT_EQ(RunFxhost("render mosaic --frames 5 --original-host --output " + (dir / "big.mp4").string()).exitCode, 0);
  ASSERT_EQ(RunFxhost("render mosaic --frames 5 --original-host --output " + (dir / "big.raw").string()).exitCode, 0);
  // The files are rendered at 320x240 (the raw is read at that size), while the source asks for
  // 160x120, so Next must scale each frame down.
  auto source = host::OpenSource((dir / "big.mp4").string(), {160, 120, DisplayMode::Rgb565, 25});
  host::Frame frame;
  source->Next(frame);
  ASSERT_EQ(frame.width, 160);
  ASSERT_EQ(frame.pixels.size(), 160u * 120);
  // The rendered picture halved, up to the filter's softer edges and the compression.
  const RgbImage expected = host::ScaleRgb(ReadRawFrames(dir / "big.raw", 320, 240)[0], 160, 120);
  EXPECT_LT(MeanError(host::ToRgb(frame, DisplayMode::Rgb565), expected), 5.0);
}

// Creates or truncates the file and writes the bytes exactly, with no newline translation.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A 16-bit mono PCM WAV file with `samples` samples: a file FFmpeg reads with no video.
std::string WavFile(int samples) {
  // Emits the low n bytes of v, least significant first. For example, le(16000, 4) is 0x80 0x3E
  // 0x00 0x00.
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // 16-bit mono means two bytes per sample, so 8000 samples make 16000 data bytes: one second at
  // 8000 Hz.
  const std::uint32_t data = static_cast<std::uint32_t>(samples) * 2;
  // The RIFF size is the 36 header bytes after it plus the data. The fmt chunk gives PCM (1), one
  // channel, 8000 Hz, 16000 bytes per second, 2-byte blocks and 16 bits. The data is all zero,
  // which is silence.
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
         le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

TEST(VideoErrorTest, DamagedInputsAndBadOutputsGiveOneLineAndLeaveNothing) {
  const auto dir = TempDir();
  // The moving scene: every frame carries data, so half the file holds half the frames.
  const std::string scene = "render mosaic --frames 50 --input testscene --size 320x240 --output ";
  ASSERT_EQ(RunFxhost(scene + (dir / "good.mp4").string()).exitCode, 0);
  ASSERT_EQ(RunFxhost(scene + (dir / "good.webm").string()).exitCode, 0);
  for (const char* name : {"good.mp4", "good.webm"}) {
    std::ifstream in(dir / name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    WriteBytes(dir / ("cut-" + std::string(name)), bytes.substr(0, bytes.size() / 2));
  }
  // 4000 bytes from a fixed arithmetic sequence, so every run feeds the same non-media content.
  std::string noise;
  for (int i = 0; i < 4000; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xFF);
  WriteBytes(dir / "noise.mp4", noise);
  WriteBytes(dir / "empty.mkv", "");
  WriteBytes(dir / "sound.wav", WavFile(8000));
  // A plain file, so a path beneath it cannot be created as a directory.
  WriteBytes(dir / "afile", "x");
  // The snapshot includes all the inputs above. Every failing case must leave the listing
  // unchanged, so neither out.mp4 nor any partial output may remain.
  const auto before = FilesIn(dir);

  const std::string out = " --output " + (dir / "out.mp4").string();
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"render mosaic --input " + (dir / "nothere.mp4").string() + out, "no input file"},
      {"render mosaic --input " + (dir / "noise.mp4").string() + out, "cannot read"},
      {"render mosaic --input " + (dir / "empty.mkv").string() + out, "cannot read"},
      {"render mosaic --input " + (dir / "cut-good.mp4").string() + out, "truncated"},
      {"render mosaic --input " + (dir / "cut-good.webm").string() + out, "ends early"},
      {"render mosaic --input " + (dir / "sound.wav").string() + out, "no video stream"},
      {"render mosaic --output " + (dir / "nofolder" / "o.mp4").string(), "cannot write"},
      {"render mosaic --output " + (dir / "afile" / "o.gif").string(), "cannot write"},
      {"render mosaic --output " + (dir / "o.flv").string(), "unknown output"},
      // Writing fails part way: the file size limit stops the encoder's output.
      {"render mosaic --frames 100" + out, "cannot write"},
  };
  for (const Case& c : cases) {
    // The last case is picked out by address, as it alone needs the file-size limit.
    const bool limited = &c == &cases[std::size(cases) - 1];
    // The shell prefix ignores SIGXFSZ, so exceeding ulimit -f 8 makes the write fail with an
    // error instead of killing fxhost, which then has to report and clean up itself.
    const auto r = RunFxhost(c.args, limited ? "trap '' XFSZ; ulimit -f 8;" : "");
    EXPECT_NE(r.exitCode, 0) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    // Exactly one newline: each failure is a single line of output.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(FilesIn(dir), before) << c.args << ": a file was left behind";
  }
}

TEST(ThumbnailSheetTest, EveryPluginEnlargedEightTimesAndLabelled) {
  const auto dir = TempDir();
  const auto r = RunFxhost("thumbnails --output " + (dir / "sheet.png").string());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const RgbImage sheet = host::ReadPng((dir / "sheet.png").string());
  const auto plugins = host::ListPlugins();
  ASSERT_FALSE(plugins.empty());
  // At most four columns. Rows round up: six plug-ins give four columns and two rows.
  const int columns = std::min<int>(4, static_cast<int>(plugins.size()));
  const int rows = (static_cast<int>(plugins.size()) + 3) / 4;
  // A 16-pixel margin, then each column is a 260-wide cell plus a 16-pixel gap. Four columns make
  // 16 + 4*276 = 1120.
  EXPECT_EQ(sheet.width, 16 + columns * (260 + 16));
  // Each cell: the thumbnail 160 by 120 centred in 260, then two lines of light text.
  const int cellHeight = (sheet.height - 16) / rows;
  for (std::size_t n = 0; n < plugins.size(); ++n) {
    SCOPED_TRACE(plugins[n].string());
    const RgbImage thumb = host::ThumbnailImage(plugins[n].string());
    ASSERT_EQ(thumb.width, 20);
    // 276 is one cell plus its gap. The extra 50 centres the 160-wide thumbnail in the 260-wide
    // cell: (260 - 160) / 2.
    const int x0 = 16 + static_cast<int>(n % 4) * 276 + 50, y0 = 16 + static_cast<int>(n / 4) * cellHeight;
    int mismatches = 0;
    // Each sheet pixel must equal the thumbnail pixel at (x/8, y/8), with a row stride of 20. That
    // is an exact 8x block enlargement, with no smoothing.
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x)
        mismatches += std::memcmp(&sheet.rgb[((y0 + y) * sheet.width + x0 + x) * 3],
                                  &thumb.rgb[((y / 8) * 20 + x / 8) * 3], 3) != 0;
    EXPECT_EQ(mismatches, 0);
    int bright = 0;
    // The label area starts 6 pixels under the 120-high thumbnail and stops 16 above the cell's
    // end. It spans the full 260-wide cell, counting pixels whose red byte exceeds 150.
    for (int y = y0 + 126; y < y0 + cellHeight - 16; ++y)
      for (int x = x0 - 50; x < x0 + 210; ++x) bright += sheet.rgb[(y * sheet.width + x) * 3] > 150;
    EXPECT_GT(bright, 40) << "the label";
  }
  // A non-PNG name and a missing folder must both be refused.
  EXPECT_NE(RunFxhost("thumbnails --output " + (dir / "sheet.jpg").string()).exitCode, 0);
  EXPECT_NE(RunFxhost("thumbnails --output " + (dir / "no" / "sheet.png").string()).exitCode, 0);
}

TEST(CaptionTest, LabelIsBurnedIntoTheOutputOnlyBottomLeft) {
  const auto dir = TempDir();
  ASSERT_EQ(RunFxhost("render mosaic --frames 20 --keys up@4 --original-host --output " + (dir / "plain.raw").string()).exitCode, 0);
  const auto r = RunFxhost("render mosaic --frames 20 --keys up@4 --original-host --label 'Mosaic Effect' --output " +
                           (dir / "label.raw").string());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto plain = ReadRawFrames(dir / "plain.raw", 320, 240);
  const auto label = ReadRawFrames(dir / "label.raw", 320, 240);
  ASSERT_EQ(plain.size(), 20u);
  ASSERT_EQ(label.size(), 20u);
  // For each frame, the rightmost column that differs between the plain and labelled renders, plus
  // one. It stays 0 if nothing differs.
  int changedWidth[20] = {};
  for (int f = 0; f < 20; ++f) {
    // It starts at 240, so a frame with no difference also passes the bottom-strip check.
    int minY = 240;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        if (std::memcmp(&plain[f].rgb[(y * 320 + x) * 3], &label[f].rgb[(y * 320 + x) * 3], 3) != 0) {
          minY = std::min(minY, y);
          changedWidth[f] = std::max(changedWidth[f], x + 1);
        }
    EXPECT_GT(minY, 200) << "frame " << f << ": only the bottom strip changes";
  }
  // The caption covers more than 60 columns on its own, before any key is pressed.
  EXPECT_GT(changedWidth[0], 60);
  // The key press shows in the caption for half a second.
  EXPECT_GT(changedWidth[4], changedWidth[0]);
  // By frame 19 the key note has gone and the caption is back to its first width.
  EXPECT_EQ(changedWidth[19], changedWidth[0]);
}

TEST(ShowreelTest, EveryPluginInOneVideo) {
  const auto dir = TempDir();
  const auto r = RunFxhost("showreel --frames 10 --original-host --output " + (dir / "reel.mp4").string() +
                           " --sheet " + (dir / "sheet.png").string());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto info = host::ReadVideoInfo((dir / "reel.mp4").string());
  // --frames 10 applies to each plug-in in turn, so the reel holds ten frames per plug-in.
  EXPECT_EQ(info.frames, 10 * static_cast<int>(host::ListPlugins().size())) << r.output;
  EXPECT_EQ(info.width, 320);
  // The contact sheet: three cells a row, each a frame at full size beside a thumbnail.
  const RgbImage sheet = host::ReadPng((dir / "sheet.png").string());
  EXPECT_GT(sheet.width, 3 * 320);
  // Rows round up, three cells a row, each at least one 240-high frame tall.
  EXPECT_GT(sheet.height, (static_cast<int>(host::ListPlugins().size()) + 2) / 3 * 240);
  const auto missing = RunFxhost("showreel --frames 10 --output " + (dir / "no" / "reel.mp4").string());
  EXPECT_NE(missing.exitCode, 0);
  // A failed showreel must not create the missing folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// fxhost's stderr on a pseudo-terminal, or through a pipe.
std::string RunOnTerminal(const std::string& args) {
  int master = -1;
  // The child gets the pseudo-terminal as its controlling terminal and its standard streams. With
  // stdout sent to /dev/null, only stderr reaches master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", (FxhostPath().string() + " " + args + " >/dev/null").c_str(), nullptr);
    // This is reached only if execl fails. _exit leaves the forked copy of the test process
    // without running its exit handlers.
    _exit(127);
  }
  std::string out;
  char buffer[256];
  // Reads until the child side closes. On Linux the master then returns -1 (EIO), which also ends
  // the loop.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(master);
  // Reaps the child so no zombie remains. Its exit status is not checked.
  waitpid(pid, nullptr, 0);
  return out;
}

TEST(ProgressTest, ShownOnATerminalOnly) {
  const auto dir = TempDir();
  const std::string args = "render mosaic --frames 20 --output " + (dir / "p.raw").string();
  const std::string terminal = RunOnTerminal(args);
  // The terminal run must show a completed count, a rate and a time remaining.
  EXPECT_NE(terminal.find("20/20 frames"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("fps"), std::string::npos);
  EXPECT_NE(terminal.find("left"), std::string::npos);
  const auto piped = RunFxhost(args);
  // Through a pipe, neither a frame count nor the carriage return used to redraw a line may
  // appear.
  EXPECT_EQ(piped.output.find("/20 frames"), std::string::npos) << piped.output;
  EXPECT_EQ(piped.output.find('\r'), std::string::npos) << piped.output;
  // --no-progress silences the bar even on a terminal.
  EXPECT_EQ(RunOnTerminal(args + " --no-progress").find("frames"), std::string::npos);
}

}  // namespace
}  // namespace lw::test
