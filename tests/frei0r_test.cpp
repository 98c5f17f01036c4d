// The frei0r modules: the parameter rule, the entry points called in any
// order inside this process, and every module inside the real ffmpeg, melt and
// gst-launch-1.0 compared with fxhost render on the same frames.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "frei0r_instance.h"
#include "harness.h"
#include "lw/host/frames.h"
#include "lw/host/io.h"
#include "lw/hosting/plugin_record.h"
#include "ordered_stream.h"

namespace lw::test {
namespace {

namespace fs = std::filesystem;
using frei0r::EventCounter;

// --- The rules, on their own ---

TEST(Frei0rParams, CountEventsInHundredths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Step {
    double value;
    int due;
  };
  const Step steps[] = {
      {0.02, 2},   // filter_params=0.02: two presses before the first frame
      {0.02, 0},   // unchanged: nothing more
      {0.05, 3},   // grows by three hundredths
      {0.01, 0},   // falls: no presses, the count goes down
      {0.02, 1},   // and grows again from there
      {1.5, 98},   // clamped to 1
      {nan, 0},    // ignored
      {-4, 0},     // clamped to 0
      {0.004, 0},  // below half a hundredth
      {0.006, 1},
  };
  EventCounter counter;
  for (const Step& s : steps) {
    counter.Set(s.value);
    EXPECT_EQ(counter.TakeDue(), s.due) << "value " << s.value;
  }
  EXPECT_DOUBLE_EQ(counter.value(), 0.006);
}

// The order in which frames of a stream rendered on several threads are drawn.
TEST(Frei0rOrder, EachFrameWaitsForTheOnesBeforeIt) {
  using frei0r::OrderState;
  using frei0r::Turn;
  const double none = std::numeric_limits<double>::quiet_NaN();
  const OrderState fresh{};
  const OrderState running{true, 400, 40, 2, 2};  // two members, both here
  OrderState oneAway = running;
  oneAway.inside = 1;
  const OrderState secondFrame{true, 0, 0, 2, 2};
  OrderState secondFrameOneAway = secondFrame;
  secondFrameOneAway.inside = 1;
  struct Case {
    const char* what;
    OrderState state;
    double timeMs, nextMs;
    bool timedOut;
    Turn turn;
  };
  const Case cases[] = {
      {"the first frame at time 0 goes", fresh, 0, 40, false, Turn::Go},
      {"a first frame later waits for earlier ones", fresh, 80, none, false, Turn::Wait},
      {"... for its grace", fresh, 80, none, true, Turn::Go},
      {"the next frame goes", running, 440, none, false, Turn::Go},
      {"after a gap, while a member is away, it waits", oneAway, 480, none, false, Turn::Wait},
      {"... for its grace", oneAway, 480, none, true, Turn::GoAfterGap},
      {"after a gap with every member here, nothing can fill it", running, 480, none, false,
       Turn::GoAfterGap},
      {"a repeated frame goes", running, 400, none, false, Turn::Go},
      {"a frame that lost the race goes late", running, 360, none, false, Turn::GoLate},
      {"a seek back goes", running, 0, none, false, Turn::Go},
      {"the second frame, with no step known, waits", secondFrame, 80, none, false, Turn::Wait},
      {"... unless one waiting after it shows the frames are that far apart", secondFrame, 40, 80,
       false, Turn::Go},
      {"... which one closer does not (a frame between is missing)", secondFrame, 80, 120, false,
       Turn::Wait},
      {"... nor while a member is away", secondFrameOneAway, 40, 80, false, Turn::Wait},
      {"... for its grace", secondFrameOneAway, 40, 80, true, Turn::Go},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frei0r::DecideTurn(c.state, c.timeMs, c.nextMs, c.timedOut), c.turn) << c.what;
}

// --- The modules' entry points in this process ---

struct Module {
  void* handle = nullptr;
  int (*init)() = nullptr;
  void (*info)(f0r_plugin_info_t*) = nullptr;
  void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                  uint32_t*) = nullptr;

  explicit Module(const std::string& deliverable) {
    const fs::path file = fs::path(LW_TEST_FREI0R_DIR) / ("lumaweave_" + deliverable + ".so");
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    auto bind = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
      if (slot == nullptr) throw std::runtime_error(std::string("no ") + name);
    };
    bind(init, "f0r_init");
    bind(info, "f0r_get_plugin_info");
    bind(paramInfo, "f0r_get_param_info");
    bind(construct, "f0r_construct");
    bind(destruct, "f0r_destruct");
    bind(setParam, "f0r_set_param_value");
    bind(getParam, "f0r_get_param_value");
    bind(update, "f0r_update");
    bind(update2, "f0r_update2");
  }
  ~Module() { dlclose(handle); }
  void Set(f0r_instance_t i, int index, double value) { setParam(i, &value, index); }
  double Get(f0r_instance_t i, int index) {
    double v = -1;
    getParam(i, &v, index);
    return v;
  }
};

// RGBA frames of the test pattern with an alpha ramp, so that alpha shows.
std::vector<std::uint32_t> PatternRgba(int width, int height, int index, int variant = 0) {
  const host::RgbImage rgb = host::TestPattern(width, height, index / 25.0, variant);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = rgb.rgb[3 * i] | (rgb.rgb[3 * i + 1] << 8) | (rgb.rgb[3 * i + 2] << 16) |
             (static_cast<std::uint32_t>((i * 7 + index) & 0xFF) << 24);
  return out;
}

bool AlphaKept(const std::vector<std::uint32_t>& in, const std::vector<std::uint32_t>& out) {
  for (std::size_t i = 0; i < in.size(); ++i)
    if ((in[i] >> 24) != (out[i] >> 24)) return false;
  return true;
}

TEST(Frei0rModule, DescribesItselfAsTheHostsShowIt) {
  for (const std::string& deliverable : BuiltPlugins()) {
    SCOPED_TRACE(deliverable);
    Module m(deliverable);
    // MLT reads the description before any f0r_init.
    f0r_plugin_info_t info{};
    m.info(&info);
    ASSERT_EQ(m.init(), 1);
    EXPECT_EQ(std::string(info.name), "lumaweave_" + deliverable);
    EXPECT_EQ(info.plugin_type, deliverable == "interlaced_composition" ? F0R_PLUGIN_TYPE_MIXER2
                                                                        : F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.num_params, 5);
    EXPECT_NE(std::string(info.explanation).find("at its own size"), std::string::npos);
    // Scripts and projects pass parameters by position: the 16-bit setting came last.
    const char* names[] = {"up", "down", "play", "rgb555", "sixteen_bit"};
    for (int i = 0; i < 5; ++i) {
      f0r_param_info_t p{};
      m.paramInfo(&p, i);
      EXPECT_STREQ(p.name, names[i]);
      EXPECT_EQ(p.type, i >= 3 ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE);
    }
  }
}

// What GStreamer's registry scan and careless hosts do: construct at 640x480, update
// with no input, destruct without a frame, parameters out of range, impossible sizes.
TEST(Frei0rModule, SurvivesAnyOrderOfCalls) {
  for (const char* deliverable : {"mosaic", "gl_room", "feedback", "interlaced_composition"}) {
    SCOPED_TRACE(deliverable);
    Module m(deliverable);
    ASSERT_EQ(m.init(), 1);
    m.destruct(m.construct(640, 480));  // no frame at all

    f0r_instance_t i = m.construct(640, 480);
    ASSERT_NE(i, nullptr);
    std::vector<std::uint32_t> out(640 * 480, 0xDEADBEEF);
    m.update(i, 0, nullptr, out.data());  // no input: a cleared frame
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out.back(), 0u);
    m.update(i, 0, out.data(), nullptr);  // no output: nothing
    m.update2(i, 0.04, nullptr, nullptr, nullptr, out.data());

    m.Set(i, 0, 7.0);
    EXPECT_EQ(m.Get(i, 0), 1.0);
    m.Set(i, 1, -3.0);
    EXPECT_EQ(m.Get(i, 1), 0.0);
    m.Set(i, 2, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(m.Get(i, 2), 0.0);
    m.Set(i, 3, 1.0);
    EXPECT_EQ(m.Get(i, 3), 1.0);
    m.Set(i, 9, 0.5);  // no such parameter
    m.setParam(i, nullptr, 0);
    m.getParam(i, nullptr, 0);
    m.getParam(nullptr, nullptr, 0);

    // A frame after all that, then the pixel format changes under a running plug-in.
    const auto in = PatternRgba(640, 480, 0);
    m.update2(i, 0.04, in.data(), in.data(), nullptr, out.data());
    EXPECT_TRUE(AlphaKept(in, out));
    m.Set(i, 3, 0.0);
    m.update2(i, 0.08, in.data(), in.data(), nullptr, out.data());
    m.destruct(i);

    testing::internal::CaptureStderr();
    EXPECT_EQ(m.construct(0, 480), nullptr);
    EXPECT_EQ(m.construct(1 << 20, 1 << 20), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not supported"), std::string::npos);
    m.destruct(nullptr);
    m.update(nullptr, 0, in.data(), out.data());
  }
}

// Frames of any size: every plug-in works on them at their own size; alpha always comes
// from the input.
TEST(Frei0rModule, TakesFramesOfAnySize) {
  struct Case {
    const char* deliverable;
    int width, height;
  };
  for (const Case c : {Case{"mosaic", 321, 241}, Case{"mosaic", 1, 1}, Case{"gl_room", 321, 241},
                       Case{"gl_room", 1920, 1080}, Case{"h_wrapped_slide", 7, 3}}) {
    SCOPED_TRACE(std::string(c.deliverable) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    Module m(c.deliverable);
    ASSERT_EQ(m.init(), 1);
    f0r_instance_t i = m.construct(c.width, c.height);
    ASSERT_NE(i, nullptr);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(c.width) * c.height);
    for (int k = 0; k < 3; ++k) {
      const auto in = PatternRgba(c.width, c.height, k);
      m.update(i, k * 0.04, in.data(), out.data());
      EXPECT_TRUE(AlphaKept(in, out));
    }
    m.destruct(i);
  }
  // The mosaic at 321x241 draws the 320x240 picture's cells enlarged: 8 x 321 / 320
  // columns by 8 x 241 / 240 rows, each coloured by its top-left pixel (the cell of
  // column 320 starts at 313, that of row 240 at 233), in full colour: the input's own.
  Module m("mosaic");
  f0r_instance_t i = m.construct(321, 241);
  const auto in = PatternRgba(321, 241, 0);
  std::vector<std::uint32_t> out(in.size());
  m.update(i, 0, in.data(), out.data());
  for (const auto& [y, top] : {std::pair{0, 0}, std::pair{7, 0}, std::pair{240, 233}})
    for (const auto& [x, left] :
         {std::pair{0, 0}, std::pair{7, 0}, std::pair{8, 8}, std::pair{320, 313}}) {
      EXPECT_EQ(out[y * 321 + x] & 0xFFFFFF, in[top * 321 + left] & 0xFFFFFF) << x << "," << y;
    }
  m.destruct(i);
}

// Two instances of one module keep their own plug-in state: each gives what it gives
// alone, whatever the other does in between.
TEST(Frei0rModule, InstancesShareNoState) {
  for (const char* deliverable : {"mosaic", "v_slide", "gl_planes"}) {
    SCOPED_TRACE(deliverable);
    Module m(deliverable);
    // Each instance gets its own arrow: two presses of up, or three of down.
    auto run = [&](std::vector<f0r_instance_t> instances, std::vector<int> arrows) {
      for (std::size_t k = 0; k < instances.size(); ++k)
        m.Set(instances[k], arrows[k], arrows[k] == 0 ? 0.02 : 0.03);
      std::vector<std::vector<std::uint32_t>> last(instances.size(),
                                                   std::vector<std::uint32_t>(320 * 240));
      for (int frame = 0; frame < 4; ++frame) {
        const auto in = PatternRgba(320, 240, frame);
        for (std::size_t k = 0; k < instances.size(); ++k)
          m.update(instances[k], frame * 0.04, in.data(), last[k].data());
      }
      return last;
    };
    f0r_instance_t a = m.construct(320, 240), b = m.construct(320, 240);
    const auto together = run({a, b}, {0, 1});
    m.destruct(a);
    m.destruct(b);
    f0r_instance_t alone = m.construct(320, 240);
    const auto first = run({alone}, {0});
    m.destruct(alone);
    alone = m.construct(320, 240);
    const auto second = run({alone}, {1});
    m.destruct(alone);
    EXPECT_EQ(together[0], first[0]);
    EXPECT_EQ(together[1], second[0]);
    EXPECT_NE(together[0], together[1]);
  }
}

// A host that goes back to the stream's first frame after later ones (GStreamer
// prerolls, then seeks to the start) starts over: the same frames again, not frames of
// a plug-in that has run on. Elsewhere a step back is one more frame.
TEST(Frei0rModule, GoingBackToTheStartStartsOver) {
  Module m("h_slide");
  f0r_instance_t i = m.construct(320, 240);
  m.Set(i, 1, 0.01);  // one down press before the first frame
  std::vector<std::vector<std::uint32_t>> outs;
  for (double t : {0.0, 0.04, 0.08, 0.12, 0.0, 0.04, 0.08, 0.04}) {
    const auto in = PatternRgba(320, 240, 0);
    outs.emplace_back(320 * 240);
    m.update(i, t, in.data(), outs.back().data());
  }
  m.destruct(i);
  EXPECT_EQ(outs[4], outs[0]);
  EXPECT_EQ(outs[5], outs[1]);
  EXPECT_EQ(outs[6], outs[2]);
  EXPECT_NE(outs[7], outs[5]);  // back to 0.04, not the start: the slide moves on
}

// --- Inside the real programs, against fxhost render ---

struct Clip {
  int width = 320, height = 240, frames = 10;
  double fps = 25;
};

// The input as the frei0r hosts read it (RGBA) and as fxhost reads it (the same
// pixels reduced to 16 bits by truncation).
void WriteInput(const fs::path& rgbaFile, const fs::path& rawFile, const Clip& clip, int variant,
                DisplayMode layout) {
  std::ofstream rgba(rgbaFile, std::ios::binary);
  std::vector<std::vector<std::uint16_t>> frames;
  for (int k = 0; k < clip.frames; ++k) {
    const auto frame = PatternRgba(clip.width, clip.height, k, variant);
    rgba.write(reinterpret_cast<const char*>(frame.data()), frame.size() * 4);
    std::vector<std::uint16_t> packed(frame.size());
    host::PackPixels(reinterpret_cast<const std::uint8_t*>(frame.data()), 4, packed.data(),
                     packed.size(), layout);
    frames.push_back(std::move(packed));
  }
  WriteRaw(rawFile, frames);
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::string Script() {
  return "bash " + std::string(LW_TEST_SOURCE_DIR) + "/scripts/frei0r.sh";
}

// Under the sanitizers the module carries the sanitizer runtime, which must come first
// in a program that was not built with it.
std::string HostEnvironment() {
  std::string env = "FREI0R_PATH=" + std::string(LW_TEST_FREI0R_DIR) +
                    " GST_REGISTRY=" + std::string(LW_TEST_GST_REGISTRY);
#ifdef LW_TEST_SANITIZER_RUNTIME
  env += " FREI0R_HOST_PRELOAD=" LW_TEST_SANITIZER_RUNTIME;
#endif
  return env;
}

bool Sanitized() {
#ifdef LW_TEST_SANITIZER_RUNTIME
  return true;
#else
  return false;
#endif
}

struct Comparison {
  int frames = 0;
  std::vector<int> differing;  // pixels per frame whose 16-bit values differ
  bool alphaKept = true;
};

// The host's RGBA output reduced to 16 bits, against fxhost's 16-bit frames.
Comparison Compare(const std::vector<std::uint8_t>& rgba,
                   const std::vector<std::uint16_t>& reference,
                   const std::vector<std::uint8_t>& input, int pixelsPerFrame, DisplayMode layout,
                   std::size_t referenceOffset = 0, std::size_t referenceStride = 0) {
  Comparison c;
  const std::size_t framePixels = pixelsPerFrame;
  if (referenceStride == 0) referenceStride = framePixels;
  c.frames = static_cast<int>(rgba.size() / (framePixels * 4));
  std::vector<std::uint16_t> packed(framePixels);
  for (int k = 0; k < c.frames; ++k) {
    const std::uint8_t* frame = rgba.data() + k * framePixels * 4;
    host::PackPixels(frame, 4, packed.data(), framePixels, layout);
    int differing = 0;
    for (std::size_t i = 0; i < framePixels; ++i) {
      const std::size_t at = k * referenceStride + referenceOffset + i;
      if (at >= reference.size() || packed[i] != reference[at]) ++differing;
      if (!input.empty() && frame[4 * i + 3] != input[k * framePixels * 4 + 4 * i + 3])
        c.alphaKept = false;
    }
    c.differing.push_back(differing);
  }
  return c;
}

// The host's RGBA output against fxhost's full-colour frames (4 bytes a pixel, the
// fourth unused): red, green and blue exactly.
Comparison CompareFullColour(const std::vector<std::uint8_t>& rgba,
                             const std::vector<std::uint8_t>& reference,
                             const std::vector<std::uint8_t>& input, int pixelsPerFrame) {
  Comparison c;
  const std::size_t frameBytes = std::size_t(pixelsPerFrame) * 4;
  c.frames = static_cast<int>(rgba.size() / frameBytes);
  for (int k = 0; k < c.frames; ++k) {
    int differing = 0;
    for (std::size_t i = 0; i < std::size_t(pixelsPerFrame); ++i) {
      const std::size_t at = k * frameBytes + 4 * i;
      if (at + 3 >= reference.size() || std::memcmp(&rgba[at], &reference[at], 3) != 0) ++differing;
      if (!input.empty() && rgba[at + 3] != input[at + 3]) c.alphaKept = false;
    }
    c.differing.push_back(differing);
  }
  return c;
}

// Distinct values of each of red, green and blue in RGBA frames.
std::array<int, 3> LevelsPerChannel(const std::vector<std::uint8_t>& rgba) {
  std::array<int, 3> levels{};
  for (int c = 0; c < 3; ++c) {
    std::array<bool, 256> seen{};
    for (std::size_t i = c; i < rgba.size(); i += 4) seen[rgba[i]] = true;
    levels[c] = static_cast<int>(std::count(seen.begin(), seen.end(), true));
  }
  return levels;
}

struct HostCase {
  std::string host;
  std::string deliverable;
};

std::string CaseName(const testing::TestParamInfo<HostCase>& info) {
  return info.param.host + "_" + info.param.deliverable;
}

class HostRun : public testing::Test {
 protected:
  void SetUp() override { dir_ = TempDir(); }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }

  // Runs the module through the host and fxhost on the same frames; returns the
  // comparison of every frame. `layout` is fxhost's pixel format: RGB888 (full colour)
  // compares the frames as they are, the 16-bit ones as both reduced to 16 bits.
  Comparison Run(const std::string& host, const std::string& deliverable, const Clip& clip,
                 const std::string& params, const std::string& fxhostKeys,
                 DisplayMode layout = DisplayMode::Rgb565) {
    const bool composition = deliverable == "interlaced_composition";
    const bool full = layout == DisplayMode::Rgb888;
    WriteInput(dir_ / "in.rgba", dir_ / "in.raw", clip, 0, full ? DisplayMode::Rgb565 : layout);
    if (composition)
      WriteInput(dir_ / "in2.rgba", dir_ / "in2.raw", clip, 1, full ? DisplayMode::Rgb565 : layout);
    if (full) {  // fxhost reads the RGBA frames as they are: RGB888's bytes and alpha
      fs::copy_file(dir_ / "in.rgba", dir_ / "in.raw", fs::copy_options::overwrite_existing);
      if (composition)
        fs::copy_file(dir_ / "in2.rgba", dir_ / "in2.raw", fs::copy_options::overwrite_existing);
    }
    const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
    const std::string fps = std::to_string(static_cast<int>(clip.fps));

    std::string reference = "render " + deliverable + " --input raw:" + (dir_ / "in.raw").string() +
                            " --output " + (dir_ / "ref.raw").string() + " --frames " +
                            std::to_string(clip.frames) + " --fps " + fps + " --size " + size +
                            " --no-progress";
    if (composition) reference += " --input2 raw:" + (dir_ / "in2.raw").string();
    if (!fxhostKeys.empty()) reference += " --keys " + fxhostKeys;
    if (layout == DisplayMode::Rgb555) reference += " --pixel-format rgb555";
    if (layout == DisplayMode::Rgb565) reference += " --pixel-format rgb565";
    if (full) reference += " --pixel-format rgb888";
    const FxhostResult fx = RunFxhost(reference);
    EXPECT_EQ(fx.exitCode, 0) << fx.output;

    std::string command = HostEnvironment() + " " + Script() + " " + host + " --module lumaweave_" +
                          deliverable + " --size " + size + " --fps " + fps + " --input " +
                          (dir_ / "in.rgba").string() + " --output " +
                          (dir_ / "out.rgba").string() + " --params '" + params + "'";
    if (composition) command += " --input2 " + (dir_ / "in2.rgba").string();
    const FxhostResult run = RunCommand(command);
    EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.output;
    if (full)
      return CompareFullColour(ReadBytes(dir_ / "out.rgba"), ReadBytes(dir_ / "ref.raw"),
                               ReadBytes(dir_ / "in.rgba"), clip.width * clip.height);
    return Compare(ReadBytes(dir_ / "out.rgba"), ReadRaw(dir_ / "ref.raw"),
                   ReadBytes(dir_ / "in.rgba"), clip.width * clip.height, layout);
  }

  fs::path dir_;
};

class Frei0rHosts : public HostRun, public testing::WithParamInterface<HostCase> {
 protected:
  void SetUp() override {
    if (Sanitized() && GetParam().host != "ffmpeg")
      GTEST_SKIP() << "under the sanitizers only ffmpeg runs the modules";
    HostRun::SetUp();
  }
};

std::vector<HostCase> EveryModuleInEveryHost() {
  std::vector<HostCase> cases;
  for (const char* host : {"ffmpeg", "melt", "gst"})
    for (const std::string& deliverable : BuiltPlugins())
      // ffmpeg's frei0r filter takes one input: no mixers.
      if (!(std::string(host) == "ffmpeg" && deliverable == "interlaced_composition"))
        cases.push_back({host, deliverable});
  return cases;
}

// Each module renders a short clip with two up presses before the first frame, as
// fxhost does; the slides run for a second, across the vertical slide's wrap, so that
// their offsets per frame show the clock keeping the video's speed. By default in full
// colour, as fxhost --pixel-format rgb888 renders. Pixel plug-ins match exactly; the GL
// ones may differ in at most 0.5 % of a frame's pixels (rasterisation is the same
// llvmpipe in both processes, so in practice they match too).
TEST_P(Frei0rHosts, RendersAsFxhostDoes) {
  const HostCase& c = GetParam();
  Clip clip;
  if (c.deliverable.find("slide") != std::string::npos) clip.frames = 25;
  const Comparison r =
      Run(c.host, c.deliverable, clip, "0.02|0|0|0", "up@0,up@0", DisplayMode::Rgb888);
  ASSERT_EQ(r.frames, clip.frames);
  const bool gl = IsGl(c.deliverable);
  const int allowed = gl ? clip.width * clip.height / 200 : 0;
  for (int k = 0; k < r.frames; ++k) EXPECT_LE(r.differing[k], allowed) << "frame " << k;
  EXPECT_TRUE(r.alphaKept);
}

INSTANTIATE_TEST_SUITE_P(All, Frei0rHosts, testing::ValuesIn(EveryModuleInEveryHost()), CaseName);

// The pixel effects at 1920x1080, where a frei0r host hands them its frames as they
// are: each module gives fxhost render --size 1920x1080's frames exactly (the picture of
// the 320x240 frame drawn at that size; nothing scaled to 320x240 and back), across
// the slides' first eighth of a sweep with two presses.
class Frei0rHostsAt1080p : public Frei0rHosts {};

TEST_P(Frei0rHostsAt1080p, RendersAsFxhostDoesAtThatSize) {
  const HostCase& c = GetParam();
  const Clip clip{1920, 1080, 8, 25};
  const Comparison r =
      Run(c.host, c.deliverable, clip, "0.02|0|0|0", "up@0,up@0", DisplayMode::Rgb888);
  ASSERT_EQ(r.frames, clip.frames);
  for (int k = 0; k < r.frames; ++k) EXPECT_EQ(r.differing[k], 0) << "frame " << k;
  EXPECT_TRUE(r.alphaKept);
}

std::vector<HostCase> PixelModulesInEveryHost() {
  std::vector<HostCase> cases;
  for (const HostCase& c : EveryModuleInEveryHost())
    if (!IsGl(c.deliverable)) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pixel, Frei0rHostsAt1080p, testing::ValuesIn(PixelModulesInEveryHost()),
                         CaseName);

// The 16-bit setting (the fifth parameter) brings back the 16-bit picture in every
// host: fxhost's RGB565 frames, or RGB555 ones with the fourth, exactly for the pixel
// plug-ins, within the GL tolerance for the GL ones.
class Frei0rHostsSixteenBit : public Frei0rHosts {};

TEST_P(Frei0rHostsSixteenBit, SettingGivesThe16BitPicture) {
  const HostCase& c = GetParam();
  for (const bool rgb555 : {false, true}) {
    SCOPED_TRACE(rgb555 ? "rgb555" : "rgb565");
    Clip clip;
    clip.frames = 6;
    const Comparison r = Run(c.host, c.deliverable, clip, rgb555 ? "0.01|0|0|1|1" : "0.01|0|0|0|1",
                             "up@0", rgb555 ? DisplayMode::Rgb555 : DisplayMode::Rgb565);
    ASSERT_EQ(r.frames, clip.frames);
    const int allowed = IsGl(c.deliverable) ? clip.width * clip.height / 200 : 0;
    for (int k = 0; k < r.frames; ++k) EXPECT_LE(r.differing[k], allowed) << "frame " << k;
    EXPECT_TRUE(r.alphaKept);
  }
}

std::vector<HostCase> SomeModulesInEveryHost() {
  std::vector<HostCase> cases;
  for (const HostCase& c : EveryModuleInEveryHost())
    if (c.deliverable == "mosaic" || c.deliverable == "feedback" || c.deliverable == "gl_room" ||
        c.deliverable == "interlaced_composition")
      cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Some, Frei0rHostsSixteenBit, testing::ValuesIn(SomeModulesInEveryHost()),
                         CaseName);

// A smooth 1920x1080 grey ramp (193 levels) through the horizontal slide at rest, with
// no parameter set: every host gives all 193 levels of each channel back; with the
// 16-bit setting, 25 of red and blue and 49 of green, as 16 bits hold.
class Frei0rHostsRamp : public Frei0rHosts {};

TEST_P(Frei0rHostsRamp, DefaultIsFullColour) {
  const HostCase& c = GetParam();
  const int width = 1920, height = 1080;
  std::vector<std::uint8_t> ramp(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &ramp[(std::size_t(y) * width + x) * 4];
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(32 + x * 193 / width);
      p[3] = 255;
    }
  std::ofstream(dir_ / "ramp.rgba", std::ios::binary)
      .write(reinterpret_cast<const char*>(ramp.data()), std::streamsize(ramp.size()));
  for (const char* params : {"0|0|0|0", "0|0|0|0|1"}) {
    SCOPED_TRACE(params);
    const std::string command = HostEnvironment() + " " + Script() + " " + c.host +
                                " --module lumaweave_" + c.deliverable + " --size 1920x1080 --fps 25 --input " +
                                (dir_ / "ramp.rgba").string() + " --output " +
                                (dir_ / "out.rgba").string() + " --params '" + params + "'";
    const FxhostResult run = RunCommand(command);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::array<int, 3> levels = LevelsPerChannel(ReadBytes(dir_ / "out.rgba"));
    if (std::string(params) == "0|0|0|0")
      EXPECT_EQ(levels, (std::array<int, 3>{193, 193, 193}));
    else
      EXPECT_EQ(levels, (std::array<int, 3>{25, 49, 25}));
  }
}

std::vector<HostCase> TheSlideInEveryHost() {
  return {{"ffmpeg", "h_slide"}, {"melt", "h_slide"}, {"gst", "h_slide"}};
}

INSTANTIATE_TEST_SUITE_P(Slide, Frei0rHostsRamp, testing::ValuesIn(TheSlideInEveryHost()),
                         CaseName);

// A parameter that changes during the clip: an MLT keyframe stepping from 0 at frame 3
// to 0.01 at frame 4 gives one press before frame 4 (melt interpolates between
// keyframes, so the step is one frame long); RGB555 surfaces.
TEST(Frei0rHostsMelt, KeyframesPressKeysWhereTheyStep) {
  if (Sanitized()) GTEST_SKIP() << "under the sanitizers only ffmpeg runs the modules";
  const fs::path dir = TempDir();
  Clip clip;
  WriteInput(dir / "in.rgba", dir / "in.raw", clip, 0, DisplayMode::Rgb555);
  const FxhostResult fx = RunFxhost("render h_slide --input raw:" + (dir / "in.raw").string() +
                                    " --output " + (dir / "ref.raw").string() +
                                    " --frames 10 --keys up@4 --size 320x240 --pixel-format rgb555 --no-progress");
  ASSERT_EQ(fx.exitCode, 0) << fx.output;
  const std::string command = HostEnvironment() + " " + Script() +
                              " melt --module lumaweave_h_slide --size 320x240 --fps 25 --input " +
                              (dir / "in.rgba").string() + " --output " +
                              (dir / "out.rgba").string() + " --params '0=0;3=0;4=0.01|0|0|1|1'";
  const FxhostResult run = RunCommand(command);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Comparison r = Compare(ReadBytes(dir / "out.rgba"), ReadRaw(dir / "ref.raw"), {}, 320 * 240,
                               DisplayMode::Rgb555);
  ASSERT_EQ(r.frames, 10);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(r.differing[k], 0) << "frame " << k;
  fs::remove_all(dir);
}

using Frei0rHostsFfmpeg = HostRun;

// Two instances of one module in one filter graph, with different keys, each equal to
// its own fxhost run.
TEST_F(Frei0rHostsFfmpeg, TwoInstancesInOneGraphAreIndependent) {
  for (const char* deliverable : {"mosaic", "v_slide", "gl_flat_move"}) {
    SCOPED_TRACE(deliverable);
    Clip clip;
    WriteInput(dir_ / "in.rgba", dir_ / "in.raw", clip, 0, DisplayMode::Rgb565);
    for (const auto& [name, keys] :
         {std::pair{"top", "up@0"}, std::pair{"bottom", "down@0,down@0,down@0"}}) {
      const FxhostResult fx = RunFxhost(
          "render " + std::string(deliverable) + " --input raw:" + (dir_ / "in.raw").string() +
          " --output " + (dir_ / (std::string(name) + ".raw")).string() + " --frames 10 --keys " +
          keys + " --original-host --no-progress");
      ASSERT_EQ(fx.exitCode, 0) << fx.output;
    }
    const std::string module = std::string("lumaweave_") + deliverable;
    const std::string graph = "[0:v]split[a][b];[a]frei0r=" + module +
                              ":0.01|0|0|n[x];[b]frei0r=" + module + ":0|0.03|0|n[y];[x][y]vstack";
    const std::string command = HostEnvironment() + " " + Script() +
                                " ffmpeg --size 320x240 --fps 25 --input " +
                                (dir_ / "in.rgba").string() + " --output " +
                                (dir_ / "out.rgba").string() + " --filter '" + graph + "'";
    const FxhostResult run = RunCommand(command);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The stacked output is 320x480: the top half from the first instance.
    const auto out = ReadBytes(dir_ / "out.rgba");
    ASSERT_EQ(out.size(), 10u * 320 * 480 * 4);
    std::vector<std::uint8_t> top, bottom;
    for (int k = 0; k < 10; ++k) {
      const auto* frame = out.data() + std::size_t(k) * 320 * 480 * 4;
      top.insert(top.end(), frame, frame + 320 * 240 * 4);
      bottom.insert(bottom.end(), frame + 320 * 240 * 4, frame + 320 * 480 * 4);
    }
    const bool gl = IsGl(deliverable);
    const Comparison a =
        Compare(top, ReadRaw(dir_ / "top.raw"), {}, 320 * 240, DisplayMode::Rgb565);
    const Comparison b =
        Compare(bottom, ReadRaw(dir_ / "bottom.raw"), {}, 320 * 240, DisplayMode::Rgb565);
    for (int k = 0; k < 10; ++k) {
      EXPECT_LE(a.differing[k], gl ? 384 : 0) << "top, frame " << k;
      EXPECT_LE(b.differing[k], gl ? 384 : 0) << "bottom, frame " << k;
    }
    EXPECT_NE(top, bottom);
  }
}

// Odd and large frames, frame-exact at that size (every plug-in draws at the frame's
// size); a parameter far out of range is taken as 1 (a hundred presses).
// ffmpeg's frei0r filter hands over its frames without their row padding, which it
// adds where a row of RGBA is not a multiple of 64 bytes: there an odd width is
// checked only for running, and exactness with melt and GStreamer, which pack rows.
TEST_F(Frei0rHostsFfmpeg, OddAndLargeSizesAndParametersOutOfRange) {
  struct Case {
    const char* host;
    const char* deliverable;
    Clip clip;
    const char* params;
    std::string keys;
  };
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += (i ? ",up@0" : "up@0");
  std::vector<Case> cases = {
      {"ffmpeg", "mosaic", {336, 241, 6, 25}, "0.01|0|0|0", "up@0"},
      {"ffmpeg", "mosaic", {1920, 1080, 3, 25}, "0|0.02|0|0", "down@0,down@0"},
      {"ffmpeg", "mosaic", {320, 240, 3, 25}, "5|-3|0|0", hundred},
  };
  // The GL plug-ins draw at the frame's own size, as fxhost does with --size.
  cases.push_back({"ffmpeg", "gl_room", {1920, 1080, 4, 25}, "0.02|0|0|0", "up@0,up@0"});
  if (!Sanitized()) {
    cases.push_back({"gst", "mosaic", {321, 241, 6, 25}, "0.01|0|0|0", "up@0"});
    cases.push_back({"melt", "h_slide", {321, 241, 12, 25}, "0|0.01|0|0", "down@0"});
    cases.push_back({"melt", "gl_room", {1920, 1080, 4, 25}, "0.02|0|0|0", "up@0,up@0"});
    cases.push_back({"melt", "gl_mulch_cylinder", {640, 480, 6, 25}, "0.01|0|0|0", "up@0"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.deliverable + " " + std::to_string(c.clip.width) +
                 "x" + std::to_string(c.clip.height) + " " + c.params);
    const Comparison r = Run(c.host, c.deliverable, c.clip, c.params, c.keys, DisplayMode::Rgb888);
    ASSERT_EQ(r.frames, c.clip.frames);
    const bool gl = IsGl(c.deliverable);
    const int allowed = gl ? c.clip.width * c.clip.height / 200 : 0;
    for (int k = 0; k < r.frames; ++k) EXPECT_LE(r.differing[k], allowed) << "frame " << k;
    EXPECT_TRUE(r.alphaKept);
  }
  // Running only: a width ffmpeg pads, on a pixel and a GL plug-in, and a 1080p GL
  // frame, which come back at their size with their alpha.
  struct Size {
    const char* deliverable;
    Clip clip;
  };
  for (const Size s : {Size{"mosaic", {321, 241, 3, 25}}, Size{"gl_room", {321, 241, 3, 25}},
                       Size{"gl_room", {1920, 1080, 2, 25}}}) {
    SCOPED_TRACE(std::string(s.deliverable) + " " + std::to_string(s.clip.width));
    WriteInput(dir_ / "in.rgba", dir_ / "in.raw", s.clip, 0, DisplayMode::Rgb565);
    const std::string command = HostEnvironment() + " " + Script() + " ffmpeg --module lumaweave_" +
                                s.deliverable + " --size " + std::to_string(s.clip.width) + "x" +
                                std::to_string(s.clip.height) + " --fps 25 --input " +
                                (dir_ / "in.rgba").string() + " --output " +
                                (dir_ / "out.rgba").string();
    const FxhostResult run = RunCommand(command);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto out = ReadBytes(dir_ / "out.rgba");
    const auto in = ReadBytes(dir_ / "in.rgba");
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NE(out, in);
    if (s.clip.width % 16 == 0) {
      bool alpha = true;
      for (std::size_t i = 3; i < in.size(); i += 4) alpha = alpha && in[i] == out[i];
      EXPECT_TRUE(alpha);
    }
  }
}

// GStreamer names each element after the module's own name and scans every module
// (constructing each, updating some with no input) before anything runs: every one
// must come through the scan.
TEST(Frei0rHostsGst, EveryModuleIsAnElement) {
  if (Sanitized()) GTEST_SKIP() << "under the sanitizers only ffmpeg runs the modules";
  const fs::path dir = TempDir();
  const FxhostResult r =
      RunCommand("FREI0R_PATH=" + std::string(LW_TEST_FREI0R_DIR) +
                 " GST_REGISTRY=" + (dir / "registry.bin").string() + " gst-inspect-1.0 frei0r");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const std::string& deliverable : BuiltPlugins()) {
    std::string element = "lumaweave-" + deliverable;
    std::replace(element.begin(), element.end(), '_', '-');
    const std::string kind = deliverable == "interlaced_composition" ? "mixer" : "filter";
    EXPECT_NE(r.output.find("frei0r-" + kind + "-" + element + ":"), std::string::npos) << element;
  }
  fs::remove_all(dir);
}

// A GL module with no OpenGL driver to be had: the frames carry the plug-in's failure
// notice, and ffmpeg's log gets one line saying so, once.
TEST(Frei0rLogTest, APluginThatCannotDrawSaysSoOnceInTheLog) {
  std::string preload;  // ffmpeg was not built with the sanitizers: their runtime first
#ifdef LW_TEST_SANITIZER_RUNTIME
  preload = "LD_PRELOAD=" LW_TEST_SANITIZER_RUNTIME " ASAN_OPTIONS=detect_leaks=0 ";
#endif
  const FxhostResult r = RunCommand(
      preload + "FREI0R_PATH=" + std::string(LW_TEST_FREI0R_DIR) +
      " LIBGL_DRIVERS_PATH=/nonexistent EGL_LOG_LEVEL=fatal ffmpeg -v error -f lavfi -i "
      "testsrc2=size=64x48:rate=25:duration=0.4 -vf frei0r=lumaweave_gl_room -f null -");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string line = "lumaweave_gl_room: the plug-in could not draw";
  const auto at = r.output.find(line);
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << r.output;
}

// --- The editors' projects, rendered by their engines ---

// fxhost render of each effect in turn on the frames of the one before: what a chain
// of effects on one clip gives.
struct ChainStep {
  const char* deliverable;
  const char* keys;
};
std::vector<std::uint16_t> RenderChain(const fs::path& dir, const Clip& clip,
                                       const std::vector<ChainStep>& chain) {
  fs::path input = dir / "in.raw";
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const fs::path output = dir / ("chain" + std::to_string(k) + ".raw");
    const FxhostResult fx =
        RunFxhost("render " + std::string(chain[k].deliverable) + " --input raw:" + input.string() +
                  " --output " + output.string() + " --frames " + std::to_string(clip.frames) +
                  " --keys " + chain[k].keys + " --original-host --no-progress");
    EXPECT_EQ(fx.exitCode, 0) << fx.output;
    input = output;
  }
  return ReadRaw(input);
}

std::string RunProject(const std::string& host, const std::string& project, const fs::path& dir,
                       int threads) {
  const std::string command = HostEnvironment() + " " + Script() + " " + host + " --project " +
                              std::string(LW_TEST_SOURCE_DIR) + "/tests/editors/" + project +
                              " --size 320x240 --fps 25 --input " + (dir / "in.rgba").string() +
                              " --output " + (dir / "out.rgba").string() + " --threads " +
                              std::to_string(threads);
  const FxhostResult run = RunCommand(command);
  EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.output;
  return run.output;
}

// A Kdenlive 22.12 project (kdenlive_id, discrete keyframes on the presses in clock
// values) and a Shotcut 22.12 project, each a clip with two effects whose picture
// depends on earlier presses and time, exported by melt with one, two and four render
// threads: every frame as fxhost gives it (the GL effect last in each chain, within the
// host tests' tolerance), whatever the number of threads.
TEST_F(Frei0rHostsFfmpeg, EditorProjectsRenderAsFxhostWithAnyNumberOfThreads) {
  if (Sanitized()) GTEST_SKIP() << "under the sanitizers only ffmpeg runs the modules";
  struct Case {
    const char* project;
    std::vector<ChainStep> chain;
  };
  const Case cases[] = {
      {"kdenlive_22_12.mlt", {{"h_wrapped_slide", "up@10"}, {"gl_flat_move", "up@20"}}},
      {"shotcut_22_12.mlt", {{"v_slide", "up@5"}, {"gl_room", "down@15,down@16"}}},
  };
  Clip clip;
  clip.frames = 30;
  WriteInput(dir_ / "in.rgba", dir_ / "in.raw", clip, 0, DisplayMode::Rgb565);
  for (const Case& c : cases) {
    const std::vector<std::uint16_t> reference = RenderChain(dir_, clip, c.chain);
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(std::string(c.project) + ", " + std::to_string(threads) + " threads");
      RunProject("melt", c.project, dir_, threads);
      const Comparison r =
          Compare(ReadBytes(dir_ / "out.rgba"), reference, {}, 320 * 240, DisplayMode::Rgb565);
      ASSERT_EQ(r.frames, clip.frames);
      for (int k = 0; k < r.frames; ++k)
        EXPECT_LE(r.differing[k], 320 * 240 / 200) << "frame " << k;
    }
  }
}

// Two tracks, each with an effect of its own, exported by melt with two render threads:
// the two effects' instances draw on both threads at once (each with its own host
// context), and every frame is exactly the frame one thread gives.
TEST_F(Frei0rHostsFfmpeg, TwoEffectsOnTwoTracksGiveOneThreadsFramesWithTwoThreads) {
  if (Sanitized()) GTEST_SKIP() << "under the sanitizers only ffmpeg runs the modules";
  Clip clip;
  clip.frames = 30;
  WriteInput(dir_ / "in.rgba", dir_ / "in.raw", clip, 0, DisplayMode::Rgb565);
  RunProject("melt", "two_tracks.mlt", dir_, 1);
  const std::vector<std::uint8_t> one = ReadBytes(dir_ / "out.rgba");
  ASSERT_EQ(one.size(), std::size_t(320) * 240 * 4 * clip.frames);
  EXPECT_NE(one, ReadBytes(dir_ / "in.rgba"));
  RunProject("melt", "two_tracks.mlt", dir_, 2);
  const std::vector<std::uint8_t> two = ReadBytes(dir_ / "out.rgba");
  ASSERT_EQ(two.size(), one.size());
  const std::size_t frameBytes = std::size_t(320) * 240 * 4;
  for (int k = 0; k < clip.frames; ++k)
    EXPECT_TRUE(std::equal(one.begin() + k * frameBytes, one.begin() + (k + 1) * frameBytes,
                           two.begin() + k * frameBytes))
        << "frame " << k;
}

// The peak signal-to-noise ratio of a host's RGBA frame against fxhost's 16-bit one, on
// the 8-bit values fxhost would show.
double Psnr(const std::uint8_t* rgba, const std::uint16_t* reference, int pixels) {
  double sum = 0;
  for (int i = 0; i < pixels; ++i) {
    std::uint8_t rgb[3];
    host::UnpackRgb(reference[i], DisplayMode::Rgb565, rgb);
    for (int c = 0; c < 3; ++c) sum += std::pow(double(rgba[4 * i + c]) - rgb[c], 2);
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * 3 * pixels / sum);
}

// A Pitivi 2022.06 project (GES's XML: the horizontal slide with one down press, then
// the mosaic with two up presses; GES applies the lower effect first) rendered by
// ges-launch-1.0, Pitivi's engine: within 30 dB of fxhost's frames. GES prerolls a few frames and
// then seeks back to the start, which the modules take as a fresh start. Its compositor now and
// then shows a frame in place of the one before (seen once in 30 frames in most runs, with or
// without our effects in the clip): such a frame must match the next one.
TEST_F(Frei0rHostsFfmpeg, PitiviProjectRendersThroughGes) {
  if (Sanitized()) GTEST_SKIP() << "under the sanitizers only ffmpeg runs the modules";
  Clip clip;
  clip.frames = 30;
  WriteInput(dir_ / "in.rgba", dir_ / "in.raw", clip, 0, DisplayMode::Rgb565);
  // Opaque: GES composites the clip over black by its alpha.
  std::vector<std::uint8_t> opaque = ReadBytes(dir_ / "in.rgba");
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  std::ofstream(dir_ / "in.rgba", std::ios::binary)
      .write(reinterpret_cast<const char*>(opaque.data()), std::streamsize(opaque.size()));
  const std::vector<std::uint16_t> reference =
      RenderChain(dir_, clip, {{"h_slide", "down@0"}, {"mosaic", "up@0,up@0"}});
  RunProject("ges", "pitivi_2022_06.xges", dir_, 1);
  const std::vector<std::uint8_t> out = ReadBytes(dir_ / "out.rgba");
  const int pixels = 320 * 240;
  ASSERT_EQ(out.size(), std::size_t(clip.frames) * pixels * 4);
  ASSERT_EQ(reference.size(), std::size_t(clip.frames) * pixels);
  int shown = 0;
  for (int k = 0; k < clip.frames; ++k) {
    const double same = Psnr(out.data() + std::size_t(k) * pixels * 4,
                             reference.data() + std::size_t(k) * pixels, pixels);
    if (same >= 30) continue;
    const double next = k + 1 < clip.frames
                            ? Psnr(out.data() + std::size_t(k) * pixels * 4,
                                   reference.data() + std::size_t(k + 1) * pixels, pixels)
                            : 0;
    EXPECT_GE(next, 30) << "frame " << k << ": " << same << " dB";
    ++shown;
  }
  EXPECT_LE(shown, 2);
}

}  // namespace
}  // namespace lw::test
