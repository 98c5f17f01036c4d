// fxhost preview in a real X11 window on a virtual X server: the arrow keys reach the
// plug-in, what the window shows is the effect, Tab and the page keys switch plug-ins,
// Esc quits cleanly. Keys are queued into SDL's event queue before given frames
// (--press), so the runs do not depend on timing.
#include <gtest/gtest.h>
#include <SDL2/SDL_scancode.h>

#include <cstdlib>
#include <optional>

#include "effects/pixel/mosaic.h"
#include "harness.h"
#include "virtual_display.h"
#include "lw/host/io.h"
#include "preview.h"

namespace lw::test {
namespace {

class PreviewTest : public OnVirtualDisplay<> {
 protected:
  // Under the sanitizers, leak checking is off for the window's process: SDL unloads
  // the D-Bus library it opened, and what that library keeps for the process can then
  // neither be freed nor attributed for a suppression.
  static std::string Env() {
    return "DISPLAY=" + DisplayName() + " SDL_VIDEODRIVER=x11 ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0";
  }
};

// The largest channel difference between a window's screenshot and a frame `scale`
// times smaller, each frame pixel covering scale x scale window pixels.
int WorstDifference(const host::RgbImage& window, const host::RgbImage& frame, int scale) {
  if (window.width != frame.width * scale || window.height != frame.height * scale) return 256;
  int worst = 0;
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(window.rgb[(y * window.width + x) * 3 + c] -
                                         frame.rgb[((y / scale) * frame.width + x / scale) * 3 + c]));
  return worst;
}

TEST_F(PreviewTest, ArrowKeysReachThePluginAndTheWindowShowsTheEffect) {
  const auto dir = TempDir();
  const auto shot = dir / "shot.png";
  // Up, up, down: cells of 8, 16, 32, then 16 rows. Esc before frame 12 quits, so the
  // window last showed frame 11.
  const auto r = RunFxhost("preview mosaic --original-host --press Up@3,Up@4,Down@5,Escape@12 --screenshot " + shot.string(), Env());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("showing Mosaic Effect (mosaic)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("preview closed after 12 frames"), std::string::npos) << r.output;

  const host::RgbImage window = host::ReadPng(shot.string());
  ASSERT_EQ(window.width, 640);  // twice the surface by default
  ASSERT_EQ(window.height, 480);
  auto expectedWith = [](int cellHeight) {
    auto pixels = PatternFrame(320, 240, 11);
    effects::MosaicPixels(pixels.data(), 320, 240, cellHeight);
    return host::ToRgb(host::Frame{320, 240, pixels, {}}, DisplayMode::Rgb565);
  };
  EXPECT_LE(WorstDifference(window, expectedWith(16), 2), 4);
  EXPECT_GT(WorstDifference(window, expectedWith(8), 2), 64) << "the keys changed nothing";
}

TEST_F(PreviewTest, TabAndPageKeysSwitchPlugins) {
  // A second instance of the mosaic under another name, at the end of the list.
  const auto copy = PrivateCopy("mosaic");
  const std::string folder = copy.parent_path().string();
  setenv("FXHOST_PLUGIN_PATH", folder.c_str(), 1);
  const auto plugins = host::ListPlugins();
  unsetenv("FXHOST_PLUGIN_PATH");
  ASSERT_GE(plugins.size(), 2u);
  ASSERT_EQ(plugins.back(), copy);

  const auto run = RunFxhost("preview " + copy.stem().string() + " --press Tab@2,Tab@4,PageUp@6,PageDown@7,Escape@9",
                             Env() + " FXHOST_PLUGIN_PATH=" + folder);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::size_t n = plugins.size();
  const std::size_t order[] = {n - 1, 0, 1 % n, 0, 1 % n};
  std::string expected;
  for (std::size_t i : order) expected += "(" + plugins[i].stem().string() + ")\n";
  std::string shown;
  for (std::size_t at = 0; (at = run.output.find("showing ", at)) != std::string::npos; ++at) {
    const auto open = run.output.find(" (", at), end = run.output.find('\n', at);
    shown += run.output.substr(open + 1, end - open);
  }
  EXPECT_EQ(shown, expected) << run.output;
}

// The window's own GLX context (SDL draws the window through OpenGL) is current on the
// thread that calls the plug-in: a GL plug-in must still render there, frame for frame
// what a render without any window writes. Mosaic runs through the same check.
TEST_F(PreviewTest, EveryGlPluginShowsWhatRenderWrites) {
  std::vector<std::string> names;
  for (const auto& name : BuiltPlugins())
    if (name.rfind("gl_", 0) == 0) names.push_back(name);
  ASSERT_FALSE(names.empty());
  names.push_back("mosaic");
  const auto dir = TempDir();
  const std::string frames = " --frames 8 --fps 50 --original-host";
  for (const auto& name : names) {
    const auto shot = dir / (name + "-window.png"), still = dir / (name + "-render.png");
    const auto preview =
        RunFxhost("preview " + name + frames + " --virtual-clock --screenshot " + shot.string(), Env());
    ASSERT_EQ(preview.exitCode, 0) << name << "\n" << preview.output;
    const auto render = RunFxhost("render " + name + frames + " --no-progress --output " + still.string());
    ASSERT_EQ(render.exitCode, 0) << name << "\n" << render.output;
    // A failed frame (the failure notice) would be counted in a warning.
    EXPECT_EQ(render.output.find("warning"), std::string::npos) << name << "\n" << render.output;
    EXPECT_LE(WorstDifference(host::ReadPng(shot.string()), host::ReadPng(still.string()), 2), 4) << name;
  }
}

// In full colour the window shows what render writes in full colour, for a pixel and a
// GL plug-in, and not their 16-bit pictures (the test pattern's grey ramp has levels 16
// bits do not hold).
TEST_F(PreviewTest, FullColourShowsWhatRenderWritesInFullColour) {
  const auto dir = TempDir();
  const std::string frames = " --frames 8 --fps 50 --size 320x240";
  for (const std::string name : {"h_slide", "gl_room"}) {
    const auto shot = dir / (name + "-window.png");
    const auto preview = RunFxhost("preview " + name + frames +
                                       " --pixel-format rgb888 --virtual-clock --screenshot " + shot.string(),
                                   Env());
    ASSERT_EQ(preview.exitCode, 0) << name << "\n" << preview.output;
    const host::RgbImage window = host::ReadPng(shot.string());
    for (const char* format : {"rgb888", "rgb565"}) {
      const auto still = dir / (name + "-" + format + ".png");
      const auto render = RunFxhost("render " + name + frames + " --pixel-format " + format +
                                    " --no-progress --output " + still.string());
      ASSERT_EQ(render.exitCode, 0) << name << "\n" << render.output;
      const int worst = WorstDifference(window, host::ReadPng(still.string()), 2);
      if (std::string(format) == "rgb888")
        EXPECT_LE(worst, 1) << name;
      else
        EXPECT_GT(worst, 2) << name << ": the window shows the 16-bit picture";
    }
  }
}

// Tab releases the GL plug-in shown and creates the next one, PageUp goes back: each
// one created after another was released renders as a fresh render does. A still
// input makes the frames independent of when a plug-in started.
TEST_F(PreviewTest, GlPluginsKeepRenderingAcrossSwitches) {
  const auto plugins = host::ListPlugins();
  const auto room = std::find_if(plugins.begin(), plugins.end(),
                                 [](const auto& p) { return p.stem() == "gl_room"; });
  ASSERT_NE(room, plugins.end());
  const auto next = std::next(room) == plugins.end() ? plugins.begin() : std::next(room);
  const std::string nextName = next->stem().string();
  ASSERT_EQ(nextName.rfind("gl_", 0), 0u) << "the plug-in after gl_room is not a GL one: " << nextName;

  const auto dir = TempDir();
  const auto input = dir / "still.png";
  host::WritePng(input.string(), host::ToRgb(host::Frame{320, 240, PatternFrame(320, 240, 5), {}},
                                             DisplayMode::Rgb565));
  struct Case {
    const char* presses;
    int frames;
    std::string shows;
    int itsFrames;  // frames since it was created
  };
  const Case cases[] = {{"Tab@3", 9, nextName, 6}, {"Tab@3,PageUp@5", 9, "gl_room", 4}};
  for (const Case& c : cases) {
    const auto shot = dir / "window.png", still = dir / "render.png";
    const std::string common = " --fps 50 --input " + input.string();
    const auto preview = RunFxhost("preview gl_room --virtual-clock --press " + std::string(c.presses) +
                                       " --frames " + std::to_string(c.frames) + common +
                                       " --screenshot " + shot.string(),
                                   Env());
    ASSERT_EQ(preview.exitCode, 0) << c.presses << "\n" << preview.output;
    EXPECT_NE(preview.output.rfind("(" + c.shows + ")"), std::string::npos) << preview.output;
    const auto render = RunFxhost("render " + c.shows + " --no-progress --frames " +
                                  std::to_string(c.itsFrames) + common + " --output " + still.string());
    ASSERT_EQ(render.exitCode, 0) << render.output;
    EXPECT_LE(WorstDifference(host::ReadPng(shot.string()), host::ReadPng(still.string()), 2), 4)
        << c.presses;
  }
}

// A 1280x720 surface at the default scale on the 1024x768 virtual screen: the window
// fits the screen with the picture's shape, and shows the whole picture; --scale is
// taken as asked.
TEST_F(PreviewTest, TheWindowFitsTheScreenUnlessAScaleIsGiven) {
  const auto dir = TempDir();
  const std::string common = " gl_room --size 1280x720 --frames 3 --fps 50 --virtual-clock --screenshot ";
  const auto fitted = dir / "fitted.png", asked = dir / "asked.png", still = dir / "render.png";
  const auto r = RunFxhost("preview" + common + fitted.string(), Env());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const host::RgbImage window = host::ReadPng(fitted.string());
  EXPECT_EQ(window.width, 1024);
  EXPECT_EQ(window.height, 576);
  const auto render = RunFxhost("render gl_room --size 1280x720 --frames 3 --fps 50 --no-progress --output " +
                                still.string());
  ASSERT_EQ(render.exitCode, 0) << render.output;
  // Each window pixel shows a frame pixel near the same place: compare with the frame
  // sampled at the window pixel's centre, allowing for the scaler's choice of a neighbour
  // on the edges of the picture's shapes.
  const host::RgbImage frame = host::ReadPng(still.string());
  std::size_t far = 0;
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x) {
      const int fx = (2 * x + 1) * frame.width / (2 * window.width);
      const int fy = (2 * y + 1) * frame.height / (2 * window.height);
      for (int c = 0; c < 3; ++c)
        far += std::abs(window.rgb[(std::size_t(y) * window.width + x) * 3 + c] -
                        frame.rgb[(std::size_t(fy) * frame.width + fx) * 3 + c]) > 16;
    }
  EXPECT_LT(far, window.rgb.size() / 50) << "the window does not show the whole picture";

  const auto one = RunFxhost("preview" + common + asked.string() + " --scale 1", Env());
  ASSERT_EQ(one.exitCode, 0) << one.output;
  const host::RgbImage whole = host::ReadPng(asked.string());
  EXPECT_EQ(whole.width, 1280);
  EXPECT_EQ(whole.height, 720);
}

TEST(PreviewWindowSizeTest, DefaultFitsTheScreen) {
  struct Case {
    int width, height;
    std::optional<int> scale;
    int usableWidth, usableHeight;
    host::WindowSize expected;
  };
  const Case cases[] = {
      {320, 240, std::nullopt, 1920, 1080, {640, 480}},     // the host's look, twice the surface
      {320, 240, std::nullopt, 0, 0, {640, 480}},           // screen unknown
      {1280, 720, std::nullopt, 2560, 1440, {2560, 1440}},  // exactly fits at 2
      {1280, 720, std::nullopt, 1920, 1080, {1280, 720}},   // 2 is too big, 1 fits
      {1920, 1080, std::nullopt, 1366, 740, {1315, 740}},   // shrunk, height the limit
      {1920, 1080, std::nullopt, 1024, 768, {1024, 576}},   // shrunk, width the limit
      {1, 4000, std::nullopt, 800, 600, {1, 600}},          // never narrower than a pixel
      {1920, 1080, 2, 1024, 768, {3840, 2160}},             // --scale is taken as asked
      {320, 240, 3, 0, 0, {960, 720}},
  };
  for (const Case& c : cases) {
    const host::WindowSize got =
        host::PreviewWindowSize(c.width, c.height, c.scale, c.usableWidth, c.usableHeight);
    EXPECT_EQ(got.width, c.expected.width) << c.width << "x" << c.height << " on " << c.usableWidth;
    EXPECT_EQ(got.height, c.expected.height) << c.width << "x" << c.height << " on " << c.usableWidth;
  }
}

TEST(PreviewWithoutDisplayTest, SaysSoInOneLine) {
  const auto r = RunFxhost("preview mosaic --frames 3", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("no display"), std::string::npos) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

TEST(PreviewWithoutDisplayTest, BadOptionsGiveOneClearLine) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {{"--scale 0", "--scale"},
                        {"--scale 2x", "--scale"},
                        {"--press Up@none", "the frame in --press"},
                        {"--press Up@-3", "the frame in --press"},
                        {"--play-at 0", "for render"},
                        {"--clock-start 5000", "for render"}};
  for (const Case& c : cases) {
    const auto r = RunFxhost(std::string("preview mosaic ") + c.args,
                             "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
    EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}

TEST(PreviewKeysTest, SetOneScanCodes) {
  const std::pair<int, std::uint32_t> cases[] = {
      {SDL_SCANCODE_UP, 200},   {SDL_SCANCODE_DOWN, 208},  {SDL_SCANCODE_LEFT, 0xCB},
      {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_2, 0x50},
      {SDL_SCANCODE_A, 0x1E},   {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_KP_ENTER, 0x9C},
      {SDL_SCANCODE_F12, 0x58}, {SDL_SCANCODE_F13, 0},      {SDL_SCANCODE_UNKNOWN, 0},
  };
  for (const auto& [key, code] : cases) EXPECT_EQ(host::SetOneScanCode(key), code) << "SDL scancode " << key;
}

}  // namespace
}  // namespace lw::test
