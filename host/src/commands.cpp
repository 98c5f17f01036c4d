/*
 * Implements the host's subcommands. RunCommand first passes the arguments through
 * SplitOptionValues, answers --help from CommandHelp, and then dispatches by name to list, info,
 * render, preview, thumbnails or showreel. List and info load plug-ins through PluginLibrary
 * inside an RGB565 HostEnvironment and print what each plug-in's own calls report. Render parses
 * its options, hands them to Render, and reports either the frames written or why nothing was
 * written. Failures travel as exceptions: std::invalid_argument marks a usage mistake, and any
 * other exception a runtime failure, which main turns into exit codes 2 and 1.
 */
#include "lw/host/commands.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#include "lw/glcontext.h"
#include "lw/host/elf_sections.h"
#include "lw/host/host_environment.h"
#include "lw/host/media.h"
#include "lw/host/plugin_library.h"
#include "lw/host/plugin_search.h"
#include "lw/host/render.h"
#include "lw/plugin/thumbnail.h"

namespace lw::host {
namespace {

const char* TypeName(std::int32_t type) {
  // Only type codes 1 and 2 have names; every other value, zero or negative included, prints as
  // unknown.
  return type == 1 ? "composition" : type == 2 ? "effect" : "unknown";
}

}  // namespace

// The first argument must be the plug-in. An empty list, or one that opens with an option (as in
// "render --input x"), throws invalid_argument, so main exits 2. The name comes back as given,
// unresolved; callers decide whether to pass it to FindPlugin.
std::string NeedPlugin(const std::vector<std::string>& args, const char* command) {
  if (args.empty() || args[0].starts_with("--"))
    throw std::invalid_argument(std::string("usage: fxhost ") + command + " PLUGIN");
  return args[0];
}

int ListCommand(const std::vector<std::string>&) {
  // The environment is built before any library loads and lives until the listing ends, so every
  // PluginLibrary below is created and destroyed inside it.
  HostEnvironment host(DisplayMode::Rgb565);
  const auto plugins = ListPlugins();
  // Finding no plug-ins at all is an error, not an empty table.
  if (plugins.empty()) throw NoPluginsFound();
  // The header widths 24, 34 and 13, plus the two spaces after VERSION and CAPABILITY (9 and 12
  // columns), match the setw calls in each row. A longer value pushes the later columns right
  // rather than being cut.
  std::cout << std::left << std::setw(24) << "PLUGIN" << std::setw(34) << "NAME" << std::setw(13)
            << "TYPE" << "VERSION  CAPABILITY  CHECKDLL\n";
  std::vector<std::string> skipped;
  for (const auto& path : plugins) {
    try {
      // A plug-in that throws while loading or being queried is recorded and skipped, so one
      // broken file does not end the listing.
      PluginLibrary lib(path);
      const auto& c = lib.calls();
      std::cout << std::left << std::setw(24) << path.stem().string() << std::setw(34) << lib.Name()
                << std::setw(13) << TypeName(c.GetPluginType()) << std::setw(9)
                << c.GetPluginVersion() << std::setw(12) << c.GetCapabilitySurfaceSize()
                << c.CheckDll() << "\n";
    } catch (const std::exception& e) {
      skipped.push_back(e.what());
    }
  }
  // The plug-ins that cannot run here, after the ones that can: one line each, saying why.
  for (const std::string& why : skipped) std::cerr << "fxhost list: skipped: " << why << "\n";
  // Skipped plug-ins never change the status: once any plug-in was found, the command returns 0.
  return 0;
}

int InfoCommand(const std::vector<std::string>& args) {
  // The path is resolved first; the environment is then set up before the library is loaded.
  const auto path = FindPlugin(NeedPlugin(args, "info"));
  HostEnvironment host(DisplayMode::Rgb565);
  PluginLibrary lib(path);
  const auto& c = lib.calls();
  const char* name = nullptr;
  std::uint32_t size = 0;
  // The name is queried directly, rather than through lib.Name(), so the raw result code and
  // reported size can be printed. A null pointer prints as an empty name.
  const int nameResult = c.GetPluginName(&name, &size);
  std::cout << "file:        " << path.string() << "\n"
            << "name:        " << (name ? name : "") << " (size " << size << ", result "
            << nameResult << ")\n"
            << "type:        " << c.GetPluginType() << " (" << TypeName(c.GetPluginType()) << ")\n"
            << "version:     " << c.GetPluginVersion() << "\n"
            << "capability:  " << c.GetCapabilitySurfaceSize() << "\n"
            << "CheckDll:    " << c.CheckDll() << "\n";
  // Where a GL effect draws: the display of a thread's first contexts, and the one the
  // instances started on a second thread take.
  const auto displays = DescribeGLDisplays();
  // A missing EGL display is only reported, so info still completes on a machine without GL.
  if (displays.empty()) std::cout << "GL draws on: unavailable (EGL offers no display)\n";
  // The first display gets the heading. Any later ones are indented beneath it and marked as the
  // second thread's display.
  for (std::size_t i = 0; i < displays.size(); ++i)
    std::cout << (i == 0 ? "GL draws on: " : "             ") << displays[i].renderer << " on "
              << displays[i].display << (i == 0 ? "" : " (instances started on a second thread)")
              << "\n";
  // The section need not end in a zero byte. strnlen stops at the first zero or at the section's
  // end, whichever comes first: a 16-byte section holding "fx" and then zeros prints fx. A file
  // without the section prints (none).
  auto module = ReadElfSection(path.string(), std::string(plugin::kModuleSection));
  std::cout << "module name: "
            << (module ? std::string(reinterpret_cast<const char*>(module->data()),
                                     strnlen(reinterpret_cast<const char*>(module->data()), module->size()))
                       : std::string("(none)"))
            << "\nexports:    ";
  // These names come from the host's own table; they are not read from the plug-in file.
  for (const auto& entry : kEntryPointNames) std::cout << " " << entry;
  std::cout << "\nthumbnail:   " << plugin::kThumbnailName << " (RT_BITMAP, language "
            << plugin::kResourceLanguage << ")\n";
  // The plug-in's thumbnail, drawn as text lines, each indented by two spaces.
  for (const auto& line : ThumbnailArt(path.string())) std::cout << "  " << line << "\n";
  return 0;
}

int RenderCommand(const std::vector<std::string>& args) {
  // NeedPlugin has already rejected an empty list, so args.begin() + 1 below is valid. The plug-in
  // is stored after parsing, so no option can override it.
  const std::string plugin = NeedPlugin(args, "render");
  RenderOptions options = ParseRenderOptions({args.begin() + 1, args.end()});
  options.plugin = plugin;
  RenderResult result = Render(options);
  if (result.written) {
    std::cout << "wrote " << result.frames << " frames to " << options.output << "\n";
    return 0;
  }
  // Nothing was written: an earlier file of the output's name stands as it was.
  const std::string driver = OpenGLDriver();
  std::cerr << "fxhost render: " << result.failedFrames << " of " << result.frames
            << " frames were not drawn by " << plugin << " (it returned 0"
            << (driver.starts_with("unavailable") ? "; OpenGL is " + driver : std::string())
            << "); nothing was written to " << options.output << "\n";
  // A render that wrote nothing exits 1, the same as a runtime failure caught in main, and apart
  // from usage errors, which exit 2.
  return 1;
}

namespace {

// An options text without the entries of `options` (an entry: its "  --name" line and
// the lines under it, indented further).
std::string WithoutOptions(const std::string& text, std::initializer_list<const char*> options) {
  // Lines are copied in order, and a dropped entry's lines are simply not appended.
  std::string out;
  // Set at an option header that matches, cleared at the next header of any kind, and kept across
  // the indented continuation lines in between.
  bool dropping = false;
  for (std::size_t at = 0; at < text.size();) {
    // The end of the current line, newline included. When no newline follows, min yields size() -
    // 1, so the last line is still taken whole. For "ab\ncd", the lines are "ab\n" (end 3) and
    // then "cd" (end 5).
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    const std::string line = text.substr(at, end - at);
    at = end;
    if (line.starts_with("  --")) {
      dropping = false;
      for (const char* option : options)
        if (line.starts_with("  " + std::string(option) + " ")) dropping = true;
    }
    if (!dropping) out += line;
  }
  return out;
}

}  // namespace

// Returns a command's help text, or an empty string when the command has none. RunCommand treats
// an empty result as "no help here".
std::string CommandHelp(const std::string& command) {
  // Static, so the shared blocks are built once and then reused by render, preview and showreel.
  static const std::string renderOptions =
      "  --input SRC          testsrc (the built-in pattern), testscene (a moving, detailed\n"
      "                       picture), an image (.png), a PNG sequence (s_%03d.png, at\n"
      "                       --fps), a video file, or raw:FILE (default testsrc)\n"
      "  --no-autorotate      keep a video's stored orientation (default: turned upright\n"
      "                       as its display matrix says)\n"
      "  --input2 SRC         a composition's second source, scaled to the first's size\n"
      "                       (default: the second built-in pattern)\n"
      "  --size WxH           the surface size (default: the input's; 1280x720 for a\n"
      "                       built-in pattern; a raw input needs it)\n"
      "  --fps F              frame rate, also the virtual clock's pace (default: the\n"
      "                       input's; 25 for an image or a pattern)\n"
      "  --frames N           frames to render (default: the input's length; 150 for an\n"
      "                       image or a pattern)\n"
      "  --pixel-format rgb888|rgb565|rgb555\n"
      "                       full colour, or the original host's 16-bit layouts\n"
      "                       (default rgb888)\n"
      "  --original-host      the original host's surfaces: --size 320x240 --pixel-format\n"
      "                       rgb565 (either still set on its own)\n"
      "  --keys LIST          key presses before frames: up@10,down@12,200@30 (names: up,\n"
      "                       down, left, right; or a key code)\n";
  static const std::string clockOptions =
      "  --play-at LIST       play notifications before frames (default 0; none)\n"
      "  --clock-start MS     the virtual clock at the start (default 1000)\n"
      "  --frame-numbers LIST the stream's frame number of each frame drawn\n"
      "  --realtime           the wall clock instead of the virtual one\n"
      "  --label TEXT         a caption burned into the frames\n"
      "  --no-progress        no progress bar\n";
  static const std::string outputOptions =
      "  --output OUT         .mp4 .mkv .mov .webm .gif .avi (video), .png (the last frame,\n"
      "                       or a sequence: %d or %0Nd in the name), .raw (default out.mp4);\n"
      "                       never one of the inputs; written whole or not at all\n"
      "  --crf N              constant quality, lower is better (default 18 for H.264,\n"
      "                       24 for VP9)\n"
      "  --no-audio           leave a video input's sound out\n";
  if (command == "render")
    return "usage: fxhost render PLUGIN [options]   (--option=value works too)\n" + renderOptions +
           outputOptions + clockOptions;
  if (command == "preview")
    return "usage: fxhost preview PLUGIN [options]\n"
           "  in the window: arrows and other keys go to the plug-in, space plays, Tab or\n"
           "  PageDown the next plug-in, Shift+Tab or PageUp the previous, Esc quits\n" +
           renderOptions +
           "  --scale N            window size in multiples of the surface\n"
           "  --frames N           close after N frames\n"
           "  --virtual-clock      the render's virtual clock instead of the wall clock\n"
           "  --press LIST         scripted key presses with SDL names: Up@10,Escape@50\n"
           "  --screenshot FILE    the last frame shown, as PNG\n";
  if (command == "showreel")
    // The render's options, the showreel's own defaults in place of the render's.
    return "usage: fxhost showreel [options]\n"
           "  every plug-in in turn, its name burned in, into one video\n"
           "  --input SRC          as render's (default testscene)\n"
           "  --frames N           frames for each plug-in (default 100)\n"
           "  --output OUT         as render's (default showreel/showreel.mp4)\n"
           "  --sheet FILE.png     a contact sheet: a frame of each effect at full size beside\n"
           "                       its thumbnail\n" +
           WithoutOptions(renderOptions + outputOptions, {"--input", "--frames", "--output"});
  if (command == "thumbnails")
    return "usage: fxhost thumbnails --output sheet.png\n"
           "  every plug-in's thumbnail, enlarged and labelled\n";
  if (command == "list") return "usage: fxhost list\n  the plug-ins found, and any skipped\n";
  if (command == "info")
    return "usage: fxhost info PLUGIN\n  identity, exports and thumbnail of one plug-in\n";
  // With no help text, --help is not answered, and RunCommand goes on to its own dispatch or
  // error.
  return "";
}

int RunCommand(const std::string& command, const std::vector<std::string>& given) {
  // Arguments are normalised before anything else, so help detection and every command see the
  // same list.
  const std::vector<std::string> args = SplitOptionValues(given);
  // --help or -h anywhere in the list wins over the other arguments, but only for a command that
  // has help text. For an unknown command, the flag is ignored and the unknown-command error
  // follows.
  for (const std::string& a : args)
    if ((a == "--help" || a == "-h") && !CommandHelp(command).empty()) {
      std::cout << CommandHelp(command);
      return 0;
    }
  if (command == "list") return ListCommand(args);
  if (command == "info") return InfoCommand(args);
  if (command == "render") return RenderCommand(args);
  if (command == "preview") return Media().previewCommand(args);
  if (command == "thumbnails") return ThumbnailsCommand(args);
  if (command == "showreel") return ShowreelCommand(args);
  // Thrown as invalid_argument, so main reports it as a usage error with exit status 2.
  throw std::invalid_argument("unknown command '" + command + "' (see fxhost --help)");
}

}  // namespace lw::host
