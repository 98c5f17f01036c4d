/*
 * Turns command-line words into RenderOptions. SplitOptionValues first splits each "--name=value"
 * into two words; ParseRenderOptions then walks the words, taking each option's value from the
 * following word and checking every number against a range through ParseWholeNumber. Key and frame
 * lists are comma-separated and parsed item by item. Only after the walk are the --original-host
 * surfaces filled in where not given, and clashes between the virtual-clock options and --realtime
 * rejected, so option order does not matter. Every bad input throws std::invalid_argument naming
 * the option and the offending text.
 */
#include <cmath>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "lw/host/render.h"

namespace lw::host {
namespace {

// The cast cannot lose value because every caller passes bounds that fit an int.
int ParseInt(const std::string& text, const std::string& what, int min, int max) {
  return static_cast<int>(ParseWholeNumber(text, what, min, max));
}

// getline drops only a final empty item: "a,b," gives {"a","b"}, while "a,,b" keeps an empty
// middle item and an empty text gives no items.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

}  // namespace

// Linear search of kKeyNames; the first entry whose name matches exactly wins, and no match gives
// nullopt.
std::optional<std::uint32_t> KeyCode(const std::string& name) {
  for (const KeyName& k : kKeyNames)
    if (name == k.name) return k.code;
  return std::nullopt;
}

std::vector<std::string> SplitOptionValues(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    const auto eq = a.find('=');
    // eq > 2 requires a name after the dashes, so "--fps=30" becomes "--fps","30" while "--=x" and
    // "-f=1" pass through whole; only the first '=' splits, so "--label=a=b" gives the value
    // "a=b".
    if (a.starts_with("--") && eq != std::string::npos && eq > 2) {
      out.push_back(a.substr(0, eq));
      out.push_back(a.substr(eq + 1));
    } else {
      out.push_back(a);
    }
  }
  return out;
}

std::int64_t ParseWholeNumber(const std::string& text, const std::string& what, std::int64_t min,
                              std::int64_t max) {
  std::size_t used = 0;
  long long value = 0;
  try {
    // stoll throws when there are no digits or on overflow, which the catch turns into used = 0;
    // trailing text leaves used short of the size, so "12x" and "" are both rejected.
    value = std::stoll(text, &used, 10);
  } catch (...) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < min || value > max)
    throw std::invalid_argument(what + " must be a whole number from " + std::to_string(min) +
                                " to " + std::to_string(max) + ", not '" + text + "'");
  return value;
}

std::vector<KeyPress> ParseKeys(const std::string& list) {
  std::vector<KeyPress> keys;
  for (const std::string& item : Split(list, ',')) {
    // The first '@' splits the item: "up@10" gives key "up" and frame 10; an empty item from
    // "a,,b" is rejected.
    const auto at = item.find('@');
    if (item.empty() || at == std::string::npos)
      throw std::invalid_argument("--keys wants KEY@FRAME items such as up@10, not '" + item + "'");
    const std::string key = item.substr(0, at);
    KeyPress press;
    press.frame = ParseInt(item.substr(at + 1), "the frame in --keys", 0, 1 << 30);
    // A known name is tried first; only an all-digit key falls back to a numeric code, and an
    // empty key such as "@5" reaches the error.
    if (const auto code = KeyCode(key)) {
      press.code = *code;
    } else if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
      // Any 32-bit value, as OnKeyTrigered takes it: the plug-ins read its low byte.
      press.code =
          static_cast<std::uint32_t>(ParseWholeNumber(key, "a key code in --keys", 0, 0xFFFFFFFF));
    } else {
      std::string names;
      // Lists every known name, comma-separated, for the error message.
      for (const KeyName& k : kKeyNames) names += std::string(names.empty() ? "" : ", ") + k.name;
      throw std::invalid_argument("--keys: no key is named '" + key + "'; the names are " + names +
                                  ", or a key code from 0 to 4294967295");
    }
    keys.push_back(press);
  }
  return keys;
}

std::vector<int> ParseFrameList(const std::string& list) {
  std::vector<int> frames;
  // An empty list or "none" clears the frames, since this result replaces any earlier --play-at.
  if (list.empty() || list == "none") return frames;
  for (const std::string& item : Split(list, ','))
    frames.push_back(ParseInt(item, "a frame in --play-at", 0, 1 << 30));
  return frames;
}

RenderOptions ParseRenderOptions(const std::vector<std::string>& args) {
  RenderOptions o;
  bool clockStartGiven = false, framesGiven = false, sizeGiven = false, formatGiven = false,
       originalHost = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advancing i here makes the loop skip the consumed value; an option at the end of the words
    // throws instead.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--input") {
      o.input = value();
    } else if (a == "--input2") {
      o.input2 = value();
    } else if (a == "--output") {
      o.output = value();
    } else if (a == "--frames") {
      o.frames = ParseInt(value(), "--frames", 1, 10'000'000);
      framesGiven = true;
    } else if (a == "--fps") {
      const std::string& v = value();
      std::size_t used = 0;
      double fps = 0;
      try {
        fps = std::stod(v, &used);
      } catch (...) {
        used = 0;
      }
      // stod accepts "inf" and "nan", which isfinite rejects along with anything outside 0.1 to
      // 1000.
      if (used == 0 || used != v.size() || !std::isfinite(fps) || fps < 0.1 || fps > 1000)
        throw std::invalid_argument("--fps must be a number from 0.1 to 1000, not '" + v + "'");
      o.fps = fps;
    } else if (a == "--size") {
      const std::string& v = value();
      // The first 'x' splits "320x240"; "x240" leaves an empty width, which ParseInt rejects.
      const auto x = v.find('x');
      if (x == std::string::npos)
        throw std::invalid_argument("--size wants WxH such as 320x240, not '" + v + "'");
      o.width = ParseInt(v.substr(0, x), "the width in --size", 1, 8192);
      o.height = ParseInt(v.substr(x + 1), "the height in --size", 1, 8192);
      sizeGiven = true;
    } else if (a == "--original-host") {
      originalHost = true;
    } else if (a == "--pixel-format") {
      formatGiven = true;
      const std::string& v = value();
      if (v == "rgb565")
        o.layout = DisplayMode::Rgb565;
      else if (v == "rgb555")
        o.layout = DisplayMode::Rgb555;
      else if (v == "rgb888")
        o.layout = DisplayMode::Rgb888;
      else
        throw std::invalid_argument("--pixel-format is rgb565, rgb555 or rgb888, not '" + v + "'");
    } else if (a == "--keys") {
      // Repeated --keys add up, unlike --play-at and --frame-numbers, which replace earlier lists.
      auto more = ParseKeys(value());
      o.keys.insert(o.keys.end(), more.begin(), more.end());
    } else if (a == "--play-at") {
      o.playAt = ParseFrameList(value());
    } else if (a == "--clock-start") {
      o.clockStart =
          static_cast<std::uint32_t>(ParseWholeNumber(value(), "--clock-start", 0, 0xFFFFFFFF));
      clockStartGiven = true;
    } else if (a == "--frame-numbers") {
      o.frameNumbers.clear();
      for (const std::string& item : Split(value(), ',')) {
        const int n = ParseInt(item, "a frame number in --frame-numbers", 0, 1 << 30);
        // Numbers must strictly increase, so "0,5,5" fails at the second 5.
        if (!o.frameNumbers.empty() && n <= o.frameNumbers.back())
          throw std::invalid_argument("--frame-numbers must increase, not '" + item + "' after " +
                                      std::to_string(o.frameNumbers.back()));
        o.frameNumbers.push_back(n);
      }
      if (o.frameNumbers.empty()) throw std::invalid_argument("--frame-numbers needs a list");
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--label") {
      o.label = value();
    } else if (a == "--no-progress") {
      o.progress = false;
    } else if (a == "--no-audio") {
      o.audio = false;
    } else if (a == "--no-autorotate") {
      o.autorotate = false;
    } else if (a == "--crf" || a == "--quality") {
      o.crf = ParseInt(value(), a, 0, 63);
    } else {
      throw std::invalid_argument("unknown option '" + a + "'");
    }
  }
  // The surfaces of the host the plug-ins were made for, where not given otherwise.
  if (originalHost && !sizeGiven) o.width = 320, o.height = 240;
  if (originalHost && !formatGiven) o.layout = DisplayMode::Rgb565;
  // Checked after the walk so either option may come first.
  if (clockStartGiven && o.realtime)
    throw std::invalid_argument("--clock-start sets the virtual clock, which --realtime replaces");
  if (!o.frameNumbers.empty()) {
    if (o.realtime)
      throw std::invalid_argument(
          "--frame-numbers sets the virtual clock, which --realtime replaces");
    // The list fixes the frame count: "--frame-numbers 0,10,20" makes 3 frames, and an explicit
    // "--frames 4" alongside it throws.
    if (framesGiven && o.frames != int(o.frameNumbers.size()))
      throw std::invalid_argument("--frames " + std::to_string(o.frames) + " and the " +
                                  std::to_string(o.frameNumbers.size()) +
                                  " numbers of --frame-numbers disagree");
    o.frames = int(o.frameNumbers.size());
  }
  return o;
}

}  // namespace lw::host
