// fxhost end to end: raw frames in and out through a plug-in with keys on the virtual
// clock, and one clear line with a non-zero exit for bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "effects/pixel/mosaic.h"
#include "harness.h"
#include "lw/host/frames.h"
#include "lw/host/io.h"

namespace lw::test {
namespace {

TEST(FxhostRenderTest, MosaicOnRawFramesWithKeys) {
  const auto dir = TempDir();
  std::vector<std::vector<std::uint16_t>> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(PatternFrame(320, 240, i * 10));
  WriteRaw(dir / "in.raw", frames);
  const auto r = RunFxhost("render mosaic --original-host --input raw:" + (dir / "in.raw").string() + " --output " +
                           (dir / "out.raw").string() + " --frames 6 --keys up@3,up@4,down@4");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto out = ReadRaw(dir / "out.raw");
  ASSERT_EQ(out.size(), 6u * 320 * 240);
  const int cellHeights[6] = {8, 8, 8, 16, 16, 16};  // up, then up and down at frame 4
  for (int i = 0; i < 6; ++i) {
    auto expected = frames[std::min(i, 2)];  // the last input frame repeats
    effects::MosaicPixels(expected.data(), 320, 240, cellHeights[i]);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + i * 320 * 240))
        << "frame " << i;
  }
}

// Full colour: raw frames of 4 bytes a pixel (red, green, blue, unused) through the
// mosaic with keys, every 8-bit value kept: the cells take the input's own colours, in
// that byte order; the unused byte is passed through.
TEST(FxhostRenderTest, FullColourRawFramesKeepEightBitsAChannel) {
  const auto dir = TempDir();
  const int width = 64, height = 48;
  std::vector<std::uint32_t> in(std::size_t(width) * height);
  for (std::size_t i = 0; i < in.size(); ++i)  // values 16 bits cannot hold
    in[i] = std::uint32_t((i * 7) & 0xFF) | std::uint32_t((i * 13 + 1) & 0xFF) << 8 |
            std::uint32_t((i * 29 + 3) & 0xFF) << 16 | 0xA5000000u;
  std::ofstream(dir / "in.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size() * 4));
  const auto r = RunFxhost("render mosaic --pixel-format rgb888 --size 64x48 --frames 2 --input raw:" +
                           (dir / "in.raw").string() + " --output " + (dir / "out.raw").string() +
                           " --keys up@1 --no-progress");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::ifstream file(dir / "out.raw", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  ASSERT_EQ(bytes.size(), 2 * in.size() * 4);
  const int cellHeights[2] = {8, 16};
  for (int k = 0; k < 2; ++k) {
    std::vector<std::uint32_t> expected = in, out(in.size());
    effects::MosaicPixels(expected.data(), width, height, cellHeights[k]);
    std::memcpy(out.data(), bytes.data() + k * in.size() * 4, in.size() * 4);
    EXPECT_EQ(out, expected) << "frame " << k;
  }
  // A raw file of three 16-bit frames is not a whole number of 32-bit ones: said so.
  const std::vector<char> threeSixteenBitFrames(in.size() * 2 * 3, 0x11);
  std::ofstream(dir / "half.raw", std::ios::binary)
      .write(threeSixteenBitFrames.data(), std::streamsize(threeSixteenBitFrames.size()));
  const auto bad = RunFxhost("render mosaic --pixel-format rgb888 --size 64x48 --input raw:" +
                             (dir / "half.raw").string() + " --output " + (dir / "o.raw").string());
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(bad.output.find("32-bit frames"), std::string::npos) << bad.output;
}

// Images in and out at 8 bits a channel in full colour: a gradient PNG through the
// horizontal slide at rest comes back as it went in; in RGB565 it loses its low bits.
TEST(FxhostRenderTest, FullColourImagesGoInAndOutAtEightBits) {
  const auto dir = TempDir();
  host::RgbImage ramp{256, 16, std::vector<std::uint8_t>(256 * 16 * 3)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c) ramp.rgb[(std::size_t(y) * 256 + x) * 3 + c] = std::uint8_t(x ^ (c * 85));
  host::WritePng((dir / "ramp.png").string(), ramp);
  for (const char* format : {"rgb888", "rgb565"}) {
    const auto r = RunFxhost(std::string("render h_slide --frames 1 --size 256x16 --pixel-format ") +
                             format + " --input " + (dir / "ramp.png").string() + " --output " +
                             (dir / "out.png").string() + " --no-progress");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const host::RgbImage out = host::ReadPng((dir / "out.png").string());
    EXPECT_EQ(out.rgb == ramp.rgb, std::string(format) == "rgb888") << format;
  }
}

TEST(FxhostRenderTest, PngOutputAndSequence) {
  const auto dir = TempDir();
  auto r = RunFxhost("render mosaic --frames 3 --output " + (dir / "last.png").string());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "last.png"));
  r = RunFxhost("render mosaic --frames 3 --size 64x48 --output " + (dir / "f%d.png").string());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(std::filesystem::exists(dir / ("f" + std::to_string(i) + ".png")));
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 4) << "no temporary files left";
}

TEST(FxhostRenderTest, BadInputGivesOneClearLineAndNoOutput) {
  const auto dir = TempDir();
  std::ofstream(dir / "short.raw") << "abc";
  std::ofstream(dir / "bad.png") << "not a png";
  std::ofstream(dir / "fake.so") << "not a library";
  const std::string out = " --output " + (dir / "o.raw").string();
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"render nosuchplugin" + out, "no plug-in named"},
      {"render " + (dir / "fake.so").string() + out, "cannot load"},
      {"render mosaic --original-host --input raw:" + (dir / "short.raw").string() + out, "not a whole number"},
      {"render mosaic --original-host --input raw:" + (dir / "missing.raw").string() + out, "missing.raw"},
      {"render mosaic --original-host --input raw:" + dir.string() + out, "Is a directory"},
      {"render mosaic --input raw:" + (dir / "short.raw").string() + out, "--size"},
      {"render mosaic --input " + (dir / "bad.png").string() + out, "bad.png"},
      {"render mosaic --size 320" + out, "--size"},
      {"render mosaic --pixel-format rgb24" + out, "rgb565, rgb555 or rgb888"},
      {"render mosaic --keys up" + out, "--keys"},
      {"render mosaic --keys jump@3" + out, "--keys"},
      {"render mosaic --fps zero" + out, "--fps"},
      {"render mosaic --fps 0" + out, "--fps"},
      {"render mosaic --clock-start 4294967296" + out, "--clock-start"},
      {"render mosaic --clock-start -1" + out, "--clock-start"},
      {"render mosaic --clock-start 1e3" + out, "--clock-start"},
      {"render mosaic --clock-start 5000 --realtime" + out, "--clock-start"},
      {"render mosaic --frame-numbers 0,2,2" + out, "--frame-numbers must increase"},
      {"render mosaic --frame-numbers 0,x" + out, "--frame-numbers"},
      {"render mosaic --frame-numbers 0,1 --frames 3" + out, "disagree"},
      {"render mosaic --frame-numbers 0,1 --realtime" + out, "--frame-numbers"},
      {"render mosaic --output " + (dir / "nofolder" / "o.raw").string(), "cannot write"},
      {"render mosaic --output " + (dir / "o.xyz").string(), "unknown output"},
  };
  for (const Case& c : cases) {
    const auto r = RunFxhost(c.args);
    EXPECT_NE(r.exitCode, 0) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "o.raw"));
}

TEST(FxhostOptionsTest, KeyCodesAreAny32BitValueAndOtherTextIsRefused) {
  const auto keys = host::ParseKeys("up@10,down@12,200@30,456@0,4294967240@7,0@1");
  const std::vector<std::pair<int, std::uint32_t>> expected = {
      {10, 200}, {12, 208}, {30, 200}, {0, 456}, {7, 0xFFFFFFC8u}, {1, 0}};
  ASSERT_EQ(keys.size(), expected.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].frame, expected[i].first) << i;
    EXPECT_EQ(keys[i].code, expected[i].second) << i;
  }
  for (const char* bad : {"4294967296@1", "-1@2", "jump@3", "up", "up@", "up@-1", "0x1C8@2"})
    EXPECT_THROW(host::ParseKeys(bad), std::invalid_argument) << bad;
}

TEST(FxhostOptionsTest, ClockStartTakesAny32BitValue) {
  EXPECT_EQ(host::ParseRenderOptions({}).clockStart, 1000u);
  EXPECT_EQ(host::ParseRenderOptions({"--clock-start", "0"}).clockStart, 0u);
  EXPECT_EQ(host::ParseRenderOptions({"--clock-start", "4294967295"}).clockStart, 0xFFFFFFFFu);
  // Frame times wrap past 2^32 - 1 to 0, as the millisecond clock does.
  EXPECT_EQ(host::FrameTime(0, 25, 4294967235u), 4294967235u);
  EXPECT_EQ(host::FrameTime(2, 25, 4294967235u), 19u);
}

// A host that skipped frames, replayed: the clock of each frame drawn follows the numbers
// given, so a frame drawn after a skip shows a later moment than without one.
TEST(FxhostRenderTest, FrameNumbersSetEachDrawnFramesClock) {
  const auto dir = TempDir();
  auto render = [&](const std::string& timing) {
    const auto out = dir / "o.raw";
    const auto r = RunFxhost("render gl_flat_move --original-host --input testsrc --no-progress --output " +
                             out.string() + " " + timing);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::uint16_t> raw = ReadRaw(out);
    std::vector<std::vector<std::uint16_t>> frames;
    const std::size_t n = 320 * 240;
    for (std::size_t k = 0; (k + 1) * n <= raw.size(); ++k)
      frames.emplace_back(raw.begin() + k * n, raw.begin() + (k + 1) * n);
    return frames;
  };
  const auto plain = render("--frames 4");
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(render("--frame-numbers 0,1,2,3"), plain);
  const auto skipped = render("--frame-numbers 0,1,3");
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[0], plain[0]);
  EXPECT_EQ(skipped[1], plain[1]);
  EXPECT_NE(skipped[2], plain[2]);
  std::filesystem::remove_all(dir);
}

TEST(FxhostListTest, ListsEveryBuiltPlugin) {
  const auto r = RunFxhost("list");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const auto& name : BuiltPlugins()) EXPECT_NE(r.output.find(name), std::string::npos) << name;
  const auto info = RunFxhost("info mosaic");
  EXPECT_NE(info.output.find("LUMAWEAVE_PLUGIN.dll"), std::string::npos);
  EXPECT_NE(info.output.find("Mosaic Effect"), std::string::npos);
  // Where the GL effects draw: Mesa's surfaceless display, and the device a second
  // thread's instances take (a GPU's where EGL lists one, else the software device).
  const auto drawsOn = info.output.find("GL draws on: ");
  ASSERT_NE(drawsOn, std::string::npos) << info.output;
  EXPECT_NE(info.output.find(" on Mesa's surfaceless platform\n", drawsOn), std::string::npos) << info.output;
  EXPECT_TRUE(info.output.find(" on Mesa's software device (instances started on a second thread)") !=
                  std::string::npos ||
              info.output.find(" on hardware device") != std::string::npos)
      << info.output;
}

}  // namespace
}  // namespace lw::test
