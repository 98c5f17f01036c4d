// fxhost: runs the plug-ins on video, a test pattern or a live window.
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lw/host/commands.h"

namespace {

// The top-level help, printed when there are no arguments or help is asked for. Each command's own
// --help text comes from CommandHelp instead.
constexpr const char* kUsage =
    "usage:\n"
    "  fxhost list                                  the plug-ins found\n"
    "  fxhost info PLUGIN                           identity, exports, thumbnail\n"
    "  fxhost render PLUGIN [options]               offline render\n"
    "  fxhost preview PLUGIN [options]              live window\n"
    "  fxhost thumbnails --output sheet.png         every thumbnail, enlarged\n"
    "  fxhost showreel [options]                    every plug-in into one video\n"
    "  fxhost --version                             release, OpenGL driver, FFmpeg\n"
    "render options (fxhost COMMAND --help for each command's; --option=value works too):\n"
    "  --input SRC --input2 SRC --output OUT --frames N --fps F --size WxH\n"
    "  --pixel-format rgb888|rgb565|rgb555 --original-host --keys up@10,down@12,200@30\n"
    "  --play-at 0,50|none --clock-start MS --frame-numbers 0,1,3,4 --realtime --label TEXT\n"
    "  --crf N --no-audio --no-progress\n"
    "  defaults from the input: its size, rate, length and sound, in full colour\n"
    "  (testsrc: 1280x720, 25 fps, 150 frames); --original-host: 320x240 RGB565\n"
    "  outputs: .mp4 .mkv .webm .gif .mov .avi .png (%d or %0Nd for a sequence) .raw\n"
    "preview keys: arrows and other keys go to the plug-in, space plays, Tab/PageDown next,\n"
    "  Shift+Tab/PageUp previous, Esc quits; options as render but for --output, --play-at,\n"
    "  --clock-start, --realtime and --label; and --scale N --frames N --press Up@10,Escape@50\n"
    "  --screenshot FILE.png\n"
    "showreel options: as render (--input default testscene; --frames per plug-in,\n"
    "  default 100; --output default showreel/showreel.mp4; --sheet FILE.png)\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsage;
    // Asking for help exits 0. Running with no arguments prints the same text but exits 2, as a
    // usage error.
    return args.empty() ? 2 : 0;
  }
  // Only checked as the first argument; after a command, --version is passed along as an ordinary
  // argument.
  if (args[0] == "--version") {
    std::cout << lw::host::VersionReport();
    return 0;
  }
  const std::string command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Each exception from a command becomes one stderr line, prefixed with the command's name.
  try {
    return lw::host::RunCommand(command, rest);
  } catch (const std::invalid_argument& e) {
    std::cerr << "fxhost " << command << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "fxhost " << command << ": " << e.what() << "\n";
    return 1;
  }
}
