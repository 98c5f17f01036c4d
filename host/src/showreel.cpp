// fxhost showreel: the test pattern through every plug-in found, a few seconds each
// with a few scripted key presses and its name burned in, into one video.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "lw/host/commands.h"
#include "lw/host/io.h"
#include "lw/host/plugin_library.h"
#include "lw/host/plugin_search.h"
#include "lw/host/render.h"
#include "lw/plugin/thumbnail.h"
#include "text.h"

namespace lw::host {
namespace {

// Passes every frame on, keeping a copy of frame `want`: the frame of each part that the
// contact sheet shows.
class FrameTap : public FrameSink {
 public:
  FrameTap(FrameSink& inner, DisplayMode layout, int want)
      : inner_(inner), layout_(layout), want_(want) {}
  void Write(const Frame& frame) override {
    if (seen_++ == want_) kept_ = ToRgb(frame, layout_);
    inner_.Write(frame);
  }
  void Finish() override {}
  const RgbImage& kept() const { return kept_; }

 private:
  FrameSink& inner_;
  DisplayMode layout_;
  int want_;
  int seen_ = 0;
  RgbImage kept_;
};

struct SheetEntry {
  std::string name, stem;
  RgbImage thumbnail, frame;
};

// Each plug-in's thumbnail, enlarged, beside a frame of its part at full size, with its
// name: three to a row.
void WriteContactSheet(const std::string& path, const std::vector<SheetEntry>& entries) {
  constexpr int kPad = 24, kScale = 8, kColumns = 3;
  const int thumbWidth = plugin::kThumbWidth * kScale, thumbHeight = plugin::kThumbHeight * kScale;
  int frameWidth = 0, frameHeight = 0;
  for (const SheetEntry& e : entries) {
    frameWidth = std::max(frameWidth, e.frame.width);
    frameHeight = std::max(frameHeight, e.frame.height);
  }
  // A title line over each cell (name, then file name), the thumbnail left of the frame.
  const int titleHeight = RenderText("Ag", 28, true).height + 8;
  const int cellWidth = thumbWidth + kPad + frameWidth;
  const int cellHeight = titleHeight + std::max(frameHeight, thumbHeight);
  const int columns = std::min<int>(kColumns, static_cast<int>(entries.size()));
  const int rows = (static_cast<int>(entries.size()) + columns - 1) / columns;
  RgbImage sheet{kPad + columns * (cellWidth + 2 * kPad), kPad + rows * (cellHeight + kPad), {}};
  sheet.rgb.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 3, 32);
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const SheetEntry& e = entries[n];
    const int x = kPad + static_cast<int>(n % columns) * (cellWidth + 2 * kPad);
    const int y = kPad + static_cast<int>(n / columns) * (cellHeight + kPad);
    const TextMask title = RenderText(e.name, 28, true);
    BlendMask(sheet, title, x, y, Rgb{255, 255, 255});
    BlendMask(sheet, RenderText("(" + e.stem + ")", 28), x + title.width + 12, y,
              Rgb{170, 170, 170});
    if (e.thumbnail.width > 0) PasteScaled(sheet, e.thumbnail, x, y + titleHeight, kScale);
    PasteScaled(sheet, e.frame, x + thumbWidth + kPad, y + titleHeight, 1);
  }
  AtomicFile file(path);
  WritePng(file.tempPath(), sheet);
  file.Commit();
}

}  // namespace

int ShowreelCommand(const std::vector<std::string>& args) {
  // The render options apply to every part; --frames is per plug-in. --sheet is the
  // showreel's own: the contact sheet.
  std::vector<std::string> rest;
  std::string sheetPath;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--sheet") {
      if (i + 1 >= args.size()) throw std::invalid_argument("--sheet needs a value");
      sheetPath = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  RenderOptions base = ParseRenderOptions({"--frames", "100", "--output", "showreel/showreel.mp4"});
  const RenderOptions given = ParseRenderOptions(rest);
  bool inputGiven = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--frames") base.frames = given.frames;
    if (rest[i] == "--output") base.output = given.output;
    if (rest[i] == "--input") inputGiven = true;
    if (rest[i] == "--label" || rest[i] == "--realtime" || rest[i] == "--frame-numbers")
      throw std::invalid_argument(rest[i] + " is for render, not showreel");
  }
  const int frames = base.frames;
  // By default the moving, detailed scene, where every effect's character shows.
  base.input = inputGiven ? given.input : "testscene";
  base.input2 = given.input2;
  base.fps = given.fps;
  base.width = given.width;
  base.height = given.height;
  base.layout = given.layout;
  base.playAt = given.playAt;
  base.clockStart = given.clockStart;
  base.keys = given.keys;
  base.crf = given.crf;
  base.autorotate = given.autorotate;
  ResolveInputDefaults(base);
  base.frames = frames;
  CheckEventsFallInside(base);
  CheckOutputIsNotAnInput(base);
  if (base.keys.empty())  // up twice, then down, spread over the part
    base.keys = ParseKeys("up@" + std::to_string(frames / 4) + ",up@" + std::to_string(frames / 2) +
                          ",down@" + std::to_string(frames * 3 / 4));

  const auto plugins = ListPlugins();
  if (plugins.empty()) throw NoPluginsFound();
  StreamFormat format{base.width, base.height, base.layout, base.fps, base.autorotate};
  OutputSettings settings;
  settings.crf = base.crf;
  settings.aspectNum = base.aspectNum;
  settings.aspectDen = base.aspectDen;
  settings.colour = base.colour;
  auto output = OpenSink(base.output, format, settings);
  Progress progress(frames * static_cast<int>(plugins.size()), given.progress);
  int parts = 0, written = 0;
  std::vector<SheetEntry> sheet;
  for (const auto& path : plugins) {
    RenderOptions part = base;
    part.plugin = path.string();
    try {
      const std::string name = PluginLibrary(path).Name();
      part.label = name + " (" + path.stem().string() + ")";
      // The sheet's frame: after the second press, where the effect has moved.
      FrameTap tap(*output, base.layout, frames * 5 / 8);
      written += RenderInto(part, tap, progress, written).frames;
      ++parts;
      if (!sheetPath.empty())
        sheet.push_back({name, path.stem().string(), ThumbnailImage(path.string()), tap.kept()});
    } catch (const std::exception& e) {
      // A plug-in that cannot run here is left out; the others still make the reel.
      std::cerr << "fxhost showreel: skipping " << path.stem().string() << ": " << e.what() << "\n";
    }
  }
  if (parts == 0) throw std::runtime_error("no plug-in could be rendered");
  output->Finish();
  progress.Done();
  std::cout << "wrote " << parts << " plug-ins, " << written << " frames, to " << base.output << "\n";
  if (!sheetPath.empty()) {
    WriteContactSheet(sheetPath, sheet);
    std::cout << "wrote a frame of each, beside its thumbnail, to " << sheetPath << "\n";
  }
  return 0;
}

}  // namespace lw::host
