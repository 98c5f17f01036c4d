// fxhost preview: a plug-in in a real window on the real clock. Keys reach the plug-in
// as scan codes; space restarts play; Tab, PageDown and PageUp switch plug-ins; Esc or
// closing the window quits.
#include "preview.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "lw/host/commands.h"
#include "lw/host/io.h"
#include "lw/host/plugin_search.h"
#include "lw/host/plugin_session.h"
#include "lw/host/render.h"

namespace lw::host {
namespace {

// Pairs an SDL key position with the one-byte code the plug-in receives; SetOneScanCode searches
// kScanCodes for it linearly.
struct ScanCode {
  SDL_Scancode key;
  std::uint8_t code;
};

// Set 1 codes; the keys that send an 0xE0 prefix there carry bit 7 instead.
constexpr ScanCode kScanCodes[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},   {SDL_SCANCODE_1, 0x02},         {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},        {SDL_SCANCODE_4, 0x05},         {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},        {SDL_SCANCODE_7, 0x08},         {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},        {SDL_SCANCODE_0, 0x0B},         {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},   {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},        {SDL_SCANCODE_W, 0x11},         {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},        {SDL_SCANCODE_T, 0x14},         {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},        {SDL_SCANCODE_I, 0x17},         {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},        {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},   {SDL_SCANCODE_LCTRL, 0x1D},     {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},        {SDL_SCANCODE_D, 0x20},         {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},        {SDL_SCANCODE_H, 0x23},         {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},        {SDL_SCANCODE_L, 0x26},         {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29},   {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_Z, 0x2C},        {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},        {SDL_SCANCODE_V, 0x2F},         {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},        {SDL_SCANCODE_M, 0x32},         {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},   {SDL_SCANCODE_SLASH, 0x35},     {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38},   {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_F1, 0x3B},        {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},       {SDL_SCANCODE_F4, 0x3E},        {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},       {SDL_SCANCODE_F7, 0x41},        {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},       {SDL_SCANCODE_F10, 0x44},       {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_KP_7, 0x47},    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},     {SDL_SCANCODE_KP_MINUS, 0x4A},  {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},     {SDL_SCANCODE_KP_6, 0x4D},      {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},     {SDL_SCANCODE_KP_2, 0x50},      {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},     {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},      {SDL_SCANCODE_KP_ENTER, 0x9C},  {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_PRINTSCREEN, 0xB7}, {SDL_SCANCODE_RALT, 0xB8},
    {SDL_SCANCODE_PAUSE, 0xC5},    {SDL_SCANCODE_HOME, 0xC7},      {SDL_SCANCODE_UP, kUpKey},
    {SDL_SCANCODE_PAGEUP, 0xC9},   {SDL_SCANCODE_LEFT, 0xCB},      {SDL_SCANCODE_RIGHT, 0xCD},
    {SDL_SCANCODE_END, 0xCF},      {SDL_SCANCODE_DOWN, kDownKey},      {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2},   {SDL_SCANCODE_DELETE, 0xD3},    {SDL_SCANCODE_LGUI, 0xDB},
    {SDL_SCANCODE_RGUI, 0xDC},     {SDL_SCANCODE_APPLICATION, 0xDD},
};

// These are the options only preview takes; every other argument goes through ParseRenderOptions
// into `render`.
struct PreviewOptions {
  RenderOptions render;        // input, input2, size, pixel format, fps, scripted --keys
  std::optional<int> scale;    // the window in multiples of the surface; unset: it fits the screen
  std::optional<int> frames;   // quit after this many frames
  std::vector<std::pair<int, SDL_Scancode>> presses;  // key events queued before frames
  std::string screenshot;      // the window's last picture, saved when the preview ends
  bool virtualClock = false;   // the plug-in sees render's clock, not the real one
};

// Walks the arguments once. Preview's own options are consumed here, render-only ones are
// rejected, and the rest are passed on with their values, parsed as render parses them and given
// render's input defaults.
PreviewOptions ParsePreviewOptions(const std::vector<std::string>& args) {
  PreviewOptions p;
  std::vector<std::string> common;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // value() advances i past the option's value, so the loop's own ++i then steps beyond it. When
    // the option is the last argument, it throws instead.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--scale") {
      // 1 and 16 are passed to ParseWholeNumber as the bounds for the scale.
      p.scale = static_cast<int>(ParseWholeNumber(value(), "--scale", 1, 16));
    } else if (a == "--frames") {
      // Reuses render's parser so that --frames is read exactly as render reads it; only that one
      // field is kept.
      p.frames = ParseRenderOptions({"--frames", value()}).frames;
    } else if (a == "--virtual-clock") {
      p.virtualClock = true;
    } else if (a == "--screenshot") {
      p.screenshot = value();
    } else if (a == "--press") {
      // For example, "Up@10,Escape@40" is split at commas into Up@10 and Escape@40, and each item
      // is then split at its first '@' into an SDL key name and a frame number.
      std::stringstream list(value());
      for (std::string item; std::getline(list, item, ',');) {
        const auto at = item.find('@');
        // An item with no '@' counts as an unknown key, so it fails with the same message as a
        // misspelt name.
        const SDL_Scancode key = at == std::string::npos
                                     ? SDL_SCANCODE_UNKNOWN
                                     : SDL_GetScancodeFromName(item.substr(0, at).c_str());
        if (key == SDL_SCANCODE_UNKNOWN)
          throw std::invalid_argument("--press wants KEY@FRAME items with SDL key names such as Up@10 or Escape@40, not '" + item + "'");
        // Several presses may share a frame; Run queues them in the order given here.
        p.presses.emplace_back(static_cast<int>(ParseWholeNumber(
                                   item.substr(at + 1), "the frame in --press", 0, 1 << 30)),
                               key);
      }
    } else if (a == "--output" || a == "--realtime" || a == "--label" || a == "--play-at" ||
               a == "--clock-start" || a == "--frame-numbers") {
      // These are named explicitly so that they fail with this message instead of being passed on
      // to ParseRenderOptions.
      throw std::invalid_argument(a + " is for render, not preview");
    } else {
      common.push_back(a);
      // Only these flags stand alone. Any other unknown option is assumed to take exactly one
      // value, so a new value-less render flag must be added here or it swallows the next
      // argument.
      const bool flag = a == "--no-progress" || a == "--original-host" || a == "--no-audio" ||
                        a == "--no-autorotate";
      if (!flag && i + 1 < args.size()) common.push_back(args[++i]);
    }
  }
  p.render = ParseRenderOptions(common);
  ResolveInputDefaults(p.render);
  return p;
}

// SDL objects of the window, released in reverse order.
struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  // Null members are skipped, so a window that failed halfway through OpenWindow is still
  // released. SDL_Quit runs last, after every SDL object is gone.
  ~Window() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

// Returns the exception rather than throwing it, so callers write `throw SdlError(...)`.
// SDL_GetError supplies SDL's last error text.
std::runtime_error SdlError(const std::string& what) {
  return std::runtime_error(what + ": " + SDL_GetError());
}

// Owns the input sources, the plug-in session and the window. Each frame of Run writes the input
// into the plug-in's surface, lets the plug-in draw, reads the surface back, and presents it.
class Preview {
 public:
  // Members are initialised in declaration order, and format_ is declared before frame_ and
  // frame2_, so both frames can take their size from it. o_ is a reference, so the options must
  // outlive the Preview.
  Preview(const PreviewOptions& options, std::vector<std::filesystem::path> plugins, std::size_t first)
      : o_(options),
        plugins_(std::move(plugins)),
        current_(first),
        format_{options.render.width, options.render.height, options.render.layout, options.render.fps,
                options.render.autorotate},
        frame_{format_.width, format_.height, {}, {}},
        frame2_{format_.width, format_.height, {}, {}} {
    // Only the first input opens here; the second opens in Activate, the first time a composition
    // plug-in is shown.
    input_ = OpenSource(o_.render.input, format_, 0);
  }

  // Resetting the plug-in in the body ends its session before any member is destroyed, including
  // window_, which is declared after plugin_ and would otherwise go first.
  ~Preview() { Unload(); }

  int Run() {
    OpenWindow();
    // Activate is called with mustWork, so a first plug-in that refuses throws out of Run.
    if (!Activate(current_, 0, true)) return 1;
    const Uint64 start = SDL_GetTicks64();
    Uint64 fpsSince = start;
    int fpsFrames = 0;
    bool quit = false;
    int i = 0;
    for (; !quit && (!o_.frames || i < *o_.frames); ++i) {
      // Each due time is computed from start instead of being accumulated, so rounding never
      // drifts. At 30 fps, frame 1 is due at 33 ms, frame 2 at 67 ms and frame 3 at 100 ms.
      const Uint64 due = start + static_cast<Uint64>(std::llround(i * 1000.0 / format_.fps));
      const Uint64 now = SDL_GetTicks64();
      // A late frame gets no delay and none is skipped; the loop simply runs behind the clock.
      if (due > now) SDL_Delay(static_cast<Uint32>(due - now));
      // On the virtual clock, time moves as in a render: events of frame i at its time,
      // the frame itself at the next one, however fast the window keeps up.
      if (o_.virtualClock) SetClock(FrameTime(i, format_.fps));
      // Presses from --press are pushed through SDL's event queue, so they take HandleEvents' path
      // and can switch plug-ins or quit. Render's --keys go straight to the plug-in instead.
      for (const auto& [at, key] : o_.presses)
        if (at == i) QueueKey(key);
      for (const KeyPress& key : o_.render.keys)
        if (key.frame == i) plugin_->Key(key.code);
      quit = HandleEvents();
      // Leaving here skips ShowFrame, so a frame that ends the preview is never shown or counted.
      if (quit) break;
      if (o_.virtualClock) SetClock(FrameTime(i + 1, format_.fps));
      ShowFrame();
      ++fpsFrames;
      const Uint64 after = SDL_GetTicks64();
      // The rate is measured over at least one second. For example, 58 frames in 1016 ms gives
      // 57.1 fps.
      if (after - fpsSince >= 1000) {
        measuredFps_ = fpsFrames * 1000.0 / static_cast<double>(after - fpsSince);
        fpsSince = after;
        fpsFrames = 0;
        UpdateTitle();
      }
    }
    // This runs however the loop ended, whether by the frame limit, Esc or closing the window.
    if (!o_.screenshot.empty()) SaveScreenshot();
    std::cout << "preview closed after " << shown_ << " frames\n";
    return 0;
  }

 private:
  // The hints are set before SDL_Init and before the renderer is created, since they apply only to
  // renderers created after them.
  void OpenWindow() {
    // A software renderer by default: the plug-ins' own GL stays apart from the window's.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // Without a display SDL would fall back to drawing nowhere; say so instead.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      throw std::runtime_error("cannot open a window: no display (set DISPLAY, or run under Xvfb)");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw SdlError("cannot open a window");
    SDL_Rect usable{0, 0, 0, 0};
    // When SDL cannot report the usable area it stays 0 x 0, and PreviewWindowSize then treats the
    // area as unknown.
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, 0, 0};
    const WindowSize size = PreviewWindowSize(format_.width, format_.height, o_.scale, usable.w, usable.h);
    window_.window = SDL_CreateWindow("fxhost preview", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                      size.width, size.height, SDL_WINDOW_RESIZABLE);
    if (!window_.window) throw SdlError("cannot open a window");
    window_.renderer = SDL_CreateRenderer(window_.window, -1, 0);
    if (!window_.renderer) throw SdlError("cannot draw into the window");
    // SDL scales the surface-sized picture to whatever size the window has and keeps its shape,
    // leaving bars that Draw clears to black.
    SDL_RenderSetLogicalSize(window_.renderer, format_.width, format_.height);
    // Rgb888 is shown as RGBA32 and Rgb555 as RGB555; every other layout is treated as RGB565.
    window_.texture = SDL_CreateTexture(window_.renderer,
                                        format_.layout == DisplayMode::Rgb888   ? SDL_PIXELFORMAT_RGBA32
                                        : format_.layout == DisplayMode::Rgb555 ? SDL_PIXELFORMAT_RGB555
                                                                                : SDL_PIXELFORMAT_RGB565,
                                        SDL_TEXTUREACCESS_STREAMING, format_.width, format_.height);
    if (!window_.texture) throw SdlError("cannot make the window's picture");
  }

  void Unload() { plugin_.reset(); }

  // The virtual clock, kept here too: a plug-in switched to starts at the time it is.
  void SetClock(std::uint32_t ms) {
    clockNow_ = ms;
    // Stored before it is forwarded, so Activate can give a newly loaded plug-in the current
    // virtual time.
    plugin_->SetClock(ms);
  }

  // Loads plugins_[index] and creates it; on refusal moves on in `step`'s direction
  // (or fails when `mustWork`). Returns false when nothing could be shown.
  bool Activate(std::size_t index, int step, bool mustWork) {
    // The loop is bounded by the number of plug-ins, so a full circle of refusals ends with the
    // throw below instead of looping forever.
    for (std::size_t tries = 0; tries < plugins_.size(); ++tries) {
      // Only one session exists at a time; the previous plug-in is released before the next one
      // loads.
      Unload();
      const auto& path = plugins_[index];
      std::string why;
      try {
        plugin_ = std::make_unique<PluginSession>(path, PluginSession::Load::AsIs);
        name_ = plugin_->name();
        if (o_.virtualClock)
          plugin_->SetClock(clockNow_);
        else
          plugin_->UseRealClock();
        // A refusal and a thrown error both end up in `why`; an empty `why` means the plug-in
        // started.
        if (!plugin_->Start(format_.layout, format_.width, format_.height)) why = plugin_->refusal();
      } catch (const std::exception& e) {
        why = e.what();
      }
      if (why.empty()) {
        current_ = index;
        // Play starts with the plug-in, as a host starts playback: animations from
        // their beginning, trails and scrolls from a clean surface.
        plugin_->Play();
        // The second input opens once and stays open after switching, even to plug-ins that do not
        // compose.
        if (plugin_->composition() && !input2_)
          input2_ = OpenSource(o_.render.input2.empty() ? "testsrc" : o_.render.input2, format_, 1);
        std::cout << "showing " << name_ << " (" << path.stem().string() << ")" << std::endl;
        UpdateTitle();
        return true;
      }
      plugin_.reset();
      // With step 0 there is no direction to move in, so the first failure throws even when
      // mustWork is false.
      if (mustWork || step == 0) throw std::runtime_error(path.stem().string() + ": " + why);
      std::cerr << "fxhost preview: skipping " << path.stem().string() << ": " << why << "\n";
      // Adding plugins_.size() keeps the unsigned index from going below zero. With 3 plug-ins,
      // index 0 and step -1 give (0 + 3 - 1) % 3 = 2.
      index = (index + plugins_.size() + step) % plugins_.size();
    }
    throw std::runtime_error("no plug-in could be shown");
  }

  void Switch(int step) {
    // The current plug-in is unloaded before the next loads, so if every plug-in refuses, Activate
    // throws and the preview ends.
    Activate((current_ + plugins_.size() + step) % plugins_.size(), step, false);
  }

  // Pushes a down and an up event with the same fields, so HandleEvents handles the press and then
  // the release in the same pass, exactly as for a real key.
  void QueueKey(SDL_Scancode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(window_.window);
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = key;
    event.key.keysym.sym = SDL_GetKeyFromScancode(key);
    SDL_PushEvent(&event);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    SDL_PushEvent(&event);
  }

  // Returns true when the preview should end.
  bool HandleEvents() {
    SDL_Event event;
    // Drains every pending event once per frame, before that frame is drawn.
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) return true;
      if (event.type == SDL_WINDOWEVENT) {
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) plugin_->Focus(true);
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) plugin_->Focus(false);
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) return true;
      } else if (event.type == SDL_KEYDOWN && !event.key.repeat) {
        const SDL_Scancode key = event.key.keysym.scancode;
        if (key == SDL_SCANCODE_ESCAPE) return true;
        if (key == SDL_SCANCODE_TAB)
          Switch((event.key.keysym.mod & KMOD_SHIFT) ? -1 : 1);
        else if (key == SDL_SCANCODE_PAGEDOWN)
          Switch(1);
        else if (key == SDL_SCANCODE_PAGEUP)
          Switch(-1);
        else if (key == SDL_SCANCODE_SPACE)
          plugin_->Play();
        else if (const std::uint32_t code = SetOneScanCode(key))
          plugin_->Key(code);
      } else if (event.type == SDL_KEYUP) {
        if (const std::uint32_t code = SetOneScanCode(event.key.keysym.scancode))
          plugin_->KeyUp(code);
      }
    }
    return false;
  }

  void ShowFrame() {
    const auto bound = plugin_->Bind();  // its surfaces are filled and read here
    // The input frame is written into the surface, the plug-in draws over it, and the result is
    // read back into the same frame_ buffer.
    input_->Next(frame_);
    plugin_->surface().Write(frame_.data());
    if (plugin_->composition()) {
      input2_->Next(frame2_);
      plugin_->surface2()->Write(frame2_.data());
    }
    plugin_->Draw();
    plugin_->surface().Read(frame_.data());
    // The row pitch is the width times the layout's bytes per pixel.
    SDL_UpdateTexture(window_.texture, nullptr, frame_.data(),
                      format_.width * static_cast<int>(BytesPerPixel(format_.layout)));
    Draw();
    SDL_RenderPresent(window_.renderer);
    ++shown_;
  }

  void Draw() {
    // Clearing to black first fills the bars around the logical size before the texture is copied
    // in.
    SDL_SetRenderDrawColor(window_.renderer, 0, 0, 0, 255);
    SDL_RenderClear(window_.renderer);
    SDL_RenderCopy(window_.renderer, window_.texture, nullptr, nullptr);
  }

  void UpdateTitle() {
    char fps[32];
    // Until the first full second has been measured, the title shows the format's nominal rate.
    std::snprintf(fps, sizeof fps, "%.1f fps", measuredFps_ > 0 ? measuredFps_ : format_.fps);
    const std::string title = name_ + " (" + plugins_[current_].stem().string() + ") - " + fps;
    SDL_SetWindowTitle(window_.window, title.c_str());
  }

  // What the window shows, at the window's size.
  void SaveScreenshot() {
    // Redraws the last picture before reading it, so the pixels come from this draw and not from
    // whatever the presented buffer holds.
    Draw();
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(window_.renderer, &w, &h) != 0) throw SdlError("cannot read the window");
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    if (SDL_RenderReadPixels(window_.renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) != 0)
      throw SdlError("cannot read the window");
    AtomicFile file(o_.screenshot);
    WritePng(file.tempPath(), RgbImage{w, h, std::move(rgb)});
    // Commit runs only after WritePng has returned without throwing.
    file.Commit();
  }

  const PreviewOptions& o_;
  std::vector<std::filesystem::path> plugins_;
  std::size_t current_;
  StreamFormat format_;
  Frame frame_, frame2_;
  std::unique_ptr<FrameSource> input_, input2_;
  std::unique_ptr<PluginSession> plugin_;
  // Kept even on the real clock, but read only when virtualClock is set.
  std::uint32_t clockNow_ = kVirtualClockStart;
  std::string name_;
  Window window_;
  double measuredFps_ = 0;
  int shown_ = 0;
};

}  // namespace

std::uint32_t SetOneScanCode(int sdlScancode) {
  // A linear search over the table; the first matching entry wins.
  for (const ScanCode& s : kScanCodes)
    if (s.key == sdlScancode) return s.code;
  return 0;
}

// For example, a 1920x1080 surface on a 1920x1040 usable area fits at neither 2x nor 1x. Since
// 1920*1040 <= 1080*1920, height is the tighter side, giving 1848 x 1040 (1996800 / 1080, rounded
// down).
WindowSize PreviewWindowSize(int width, int height, std::optional<int> scale, int usableWidth,
                             int usableHeight) {
  if (scale) return {width * *scale, height * *scale};
  const auto fits = [&](std::int64_t w, std::int64_t h) {
    // An unknown area, zero or negative, fits everything, so the window is always twice the
    // surface.
    return usableWidth <= 0 || usableHeight <= 0 || (w <= usableWidth && h <= usableHeight);
  };
  for (int times = 2; times >= 1; --times)
    if (fits(std::int64_t{width} * times, std::int64_t{height} * times))
      return {width * times, height * times};
  // Shrunk by the tighter of the two sides, rounded down so that it fits.
  if (std::int64_t{width} * usableHeight <= std::int64_t{height} * usableWidth)
    return {std::max(1, static_cast<int>(std::int64_t{width} * usableHeight / height)), usableHeight};
  // The width is the tighter side, so the window takes the full usable width and the height is
  // scaled down to match, never below 1.
  return {usableWidth, std::max(1, static_cast<int>(std::int64_t{height} * usableWidth / width))};
}

int PreviewCommand(const std::vector<std::string>& args) {
  const std::string wanted = NeedPlugin(args, "preview");
  // The first argument is skipped here; everything after it is parsed as preview options.
  const PreviewOptions options = ParsePreviewOptions({args.begin() + 1, args.end()});
  // Every plug-in found, to switch between, starting at the one asked for.
  const auto path = FindPlugin(wanted);
  auto plugins = ListPlugins();
  auto at = std::find_if(plugins.begin(), plugins.end(), [&](const auto& p) {
    // equivalent compares the files themselves, not their spellings, so the same plug-in reached
    // by another path still matches.
    return std::filesystem::equivalent(p, path);
  });
  // A plug-in missing from the list is put first, so it is still shown and the others can be
  // switched to from it.
  if (at == plugins.end()) at = plugins.insert(plugins.begin(), path);
  const std::size_t first = static_cast<std::size_t>(at - plugins.begin());
  Preview preview(options, std::move(plugins), first);
  return preview.Run();
}

}  // namespace lw::host
