// What a render settles before it reads or writes anything: the size, rate and length it
// takes from its input, and that its output is none of its inputs.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "lw/host/io.h"
#include "lw/host/media.h"
#include "lw/host/render.h"

namespace lw::host {

bool IsImage(const std::string& input) {
  std::string ext = std::filesystem::path(input).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png";
}

bool IsBuiltIn(const std::string& input) { return input == "testsrc" || input == "testscene"; }

bool IsVideoFile(const std::string& input) {
  return !IsBuiltIn(input) && !input.starts_with("raw:") && !IsImage(input);
}

namespace {


std::string FilePart(const std::string& input) {
  return input.starts_with("raw:") ? input.substr(4) : input;
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat x {}, y {};
  const auto folder = [](const std::filesystem::path& p) {
    return p.parent_path().empty() ? std::string(".") : p.parent_path().string();
  };
  return ::stat(folder(a).c_str(), &x) == 0 && ::stat(folder(b).c_str(), &y) == 0 &&
         x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Whether `name` is one of the names a sequence's pattern ("s%d.png", "s%05d.png") gives.
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  const std::size_t at = pattern.find('%');
  const std::size_t end = pattern.find('d', at);
  const std::string head = pattern.substr(0, at), tail = pattern.substr(end + 1);
  return name.size() > head.size() + tail.size() && name.starts_with(head) &&
         name.ends_with(tail) &&
         name.substr(head.size(), name.size() - head.size() - tail.size())
                 .find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

void ResolveInputDefaults(RenderOptions& o) {
  const bool sizeGiven = o.width > 0 && o.height > 0;
  int width = kPatternWidth, height = kPatternHeight, frames = kStillFrames;
  double fps = kStillFps;
  if (o.input.starts_with("raw:")) {
    if (!sizeGiven)
      throw std::invalid_argument("a raw input has no header: give its size with --size WxH");
  } else if (IsSequenceInput(o.input)) {
    // A sequence has no rate of its own: --fps's, else 25; it lasts as many frames as
    // it has images.
    const SequenceFiles files = FindSequence(o.input);
    if (files.count == 0) throw std::runtime_error("no input file " + o.input);
    frames = files.count;
    if (!sizeGiven) {
      const RgbImage image = ReadPng(SequenceName(o.input, files.first));
      width = image.width;
      height = image.height;
    }
  } else if (!IsBuiltIn(o.input)) {
    if (!std::filesystem::exists(o.input)) throw std::runtime_error("no input file " + o.input);
    if (IsImage(o.input)) {
      if (!sizeGiven) {
        const RgbImage image = ReadPng(o.input);
        width = image.width;
        height = image.height;
      }
    } else {
      const VideoProbe probe = Media().probeVideo(o.input);
      width = probe.width;
      height = probe.height;
      o.colour = probe.colour;
      o.aspectNum = probe.aspectNum;
      o.aspectDen = probe.aspectDen;
      if (o.autorotate && (probe.rotation == 90 || probe.rotation == 270)) {
        // Shown upright: a quarter turn swaps the sides and the pixels' shape.
        std::swap(width, height);
        std::swap(o.aspectNum, o.aspectDen);
      }
      if (o.autorotate && probe.rotation % 90 != 0)
        std::cerr << "fxhost: " << o.input << " is to be shown turned " << probe.rotation
                  << " degrees clockwise, which fxhost does not do: it keeps the stored "
                     "orientation\n";
      fps = probe.fps;
      frames = probe.frames;
      if (probe.variableRate && o.fps == 0)
        std::cerr << "fxhost: " << o.input << " has a variable frame rate; rendering at its average, "
                  << fps << " fps\n";
      // At another rate the same length of time.
      if (o.fps > 0) frames = std::max(1, static_cast<int>(std::lround(frames * o.fps / fps)));
    }
  }
  if (!sizeGiven) {
    o.width = width;
    o.height = height;
  } else if (o.width != width || o.height != height) {
    o.aspectNum = o.aspectDen = 1;  // another size: square pixels, as before
  }
  if (o.fps == 0) o.fps = fps;
  if (o.frames == 0) o.frames = frames;
}

void CheckEventsFallInside(const RenderOptions& o) {
  const std::string range = std::to_string(o.frames) + " frames, 0 to " +
                            std::to_string(o.frames - 1);
  for (const KeyPress& key : o.keys) {
    if (key.frame < o.frames) continue;
    std::string name = std::to_string(key.code);
    for (const KeyName& k : kKeyNames)
      if (k.code == key.code) name = k.name;
    throw std::invalid_argument("--keys " + name + "@" + std::to_string(key.frame) +
                                " is past the render's last frame (it draws " + range + ")");
  }
  for (int at : o.playAt)
    if (at >= o.frames)
      throw std::invalid_argument("--play-at " + std::to_string(at) +
                                  " is past the render's last frame (it draws " + range + ")");
}

void CheckOutputIsNotAnInput(const RenderOptions& o) {
  namespace fs = std::filesystem;
  std::vector<std::string> inputs;
  for (const std::string& input : {o.input, o.input2}) {
    if (input.empty() || IsBuiltIn(input)) continue;
    if (IsSequenceInput(input)) {  // its first file stands for the sequence
      const SequenceFiles files = FindSequence(input);
      if (files.count > 0) inputs.push_back(SequenceName(input, files.first));
      continue;
    }
    inputs.push_back(FilePart(input));
  }
  const bool sequence = IsSequencePattern(o.output);
  struct stat out {};
  const bool outputExists = !sequence && ::stat(o.output.c_str(), &out) == 0;
  for (const std::string& input : inputs) {
    struct stat in {};
    if (::stat(input.c_str(), &in) != 0) continue;  // reading it will say what is wrong
    if (outputExists && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw std::invalid_argument("the output " + o.output + " is the input " + input +
                                  ": it would be written over");
    if (!sequence) continue;
    // A sequence replaces every file its pattern names in its folder: the input may not
    // be one of them, by the name given or through its links.
    std::error_code error;
    for (const fs::path& path : {fs::path(input), fs::canonical(input, error)})
      if (!path.empty() && SameFolder(path, fs::path(o.output)) &&
          MatchesPattern(path.filename().string(), fs::path(o.output).filename().string()))
        throw std::invalid_argument("the sequence " + o.output + " would replace its input " +
                                    input);
  }
}

}  // namespace lw::host
