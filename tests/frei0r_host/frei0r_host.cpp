// A small frei0r host of the project's own, one source for Linux and Windows: loads a
// frei0r module by path, runs it on a moving picture with the calls asked for, and
// writes every output frame, so that the same module built for either system can be
// compared frame for frame (tests/windows/frei0r_dll_test.py).
//
//   frei0r_host MODULE OUTPUT.raw [--size WxH] [--frames N] [--fps F]
//               [--press up@3,down@5,...] [--sixteen-bit] [--update2]
//               [--instances K]
//
// Frames are RGBA, row after row, the frames of instance 0 first, then instance 1's...
// Each of K instances runs on a thread of its own at once, instance i with its presses
// i frames later than asked, so that instances that shared state would show it. A
// press is the parameter "up" or "down" grown by one hundredth before that frame, as
// an editor's keyframes give it. Frame f is handed over at f / F seconds (the time MLT
// and GStreamer give; ffmpeg's milliseconds are told apart by the caller's library).
// A mixer gets a second moving picture. --update2 calls f0r_update2 for a filter too
// (MLT's call; f0r_update is ffmpeg's). Prints the milliseconds each instance's frames
// took on average. Exits 1 with one line on standard error when anything fails.
#include <frei0r.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

struct Module {
  void* handle = nullptr;
  decltype(&f0r_init) init = nullptr;
  decltype(&f0r_get_plugin_info) pluginInfo = nullptr;
  decltype(&f0r_get_param_info) paramInfo = nullptr;
  decltype(&f0r_construct) construct = nullptr;
  decltype(&f0r_destruct) destruct = nullptr;
  decltype(&f0r_set_param_value) setParam = nullptr;
  decltype(&f0r_update) update = nullptr;
  decltype(&f0r_update2) update2 = nullptr;
  decltype(&f0r_deinit) deinit = nullptr;
};

void* Symbol(void* handle, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

template <class Fn>
void Bind(const Module& m, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(Symbol(m.handle, name));
  if (slot == nullptr) throw std::runtime_error(std::string("the module lacks ") + name);
}

Module Load(const std::string& path) {
  Module m;
#if defined(_WIN32)
  m.handle = ::LoadLibraryA(path.c_str());
  if (m.handle == nullptr)
    throw std::runtime_error("cannot load " + path + " (error " + std::to_string(::GetLastError()) + ")");
#else
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) throw std::runtime_error(std::string("cannot load ") + dlerror());
#endif
  Bind(m, "f0r_init", m.init);
  Bind(m, "f0r_get_plugin_info", m.pluginInfo);
  Bind(m, "f0r_get_param_info", m.paramInfo);
  Bind(m, "f0r_construct", m.construct);
  Bind(m, "f0r_destruct", m.destruct);
  Bind(m, "f0r_set_param_value", m.setParam);
  Bind(m, "f0r_update", m.update);
  Bind(m, "f0r_update2", m.update2);
  Bind(m, "f0r_deinit", m.deinit);
  return m;
}

// The moving picture: gradients that drift and a bright block crossing the frame
// (`second` gives the mixer's other input: other colours, moving down).
void Picture(std::uint32_t* pixels, int width, int height, int frame, bool second) {
  const int block = std::max(2, width / 8);
  const int bx = (frame * std::max(1, width / 40)) % width;
  const int by = (frame * std::max(1, height / 30)) % height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned r = (x * 255 / width + frame * 7) & 0xFF;
      unsigned g = (y * 255 / height + frame * 3) & 0xFF;
      unsigned b = ((x + y) * 255 / (width + height) + frame * 5) & 0xFF;
      if (second) {
        std::swap(r, b);
        g = 255 - g;
      }
      const bool inBlock = second ? (y >= by && y < by + block && x >= width / 3 && x < width / 3 + block)
                                  : (x >= bx && x < bx + block && y >= height / 3 && y < height / 3 + block);
      if (inBlock) r = g = b = second ? 16 : 240;
      pixels[std::size_t(y) * width + x] = r | (g << 8) | (b << 16) | 0xFF000000u;
    }
}

struct Options {
  std::string module, output;
  int width = 320, height = 240, frames = 10, instances = 1;
  double fps = 25;
  bool sixteenBit = false, update2 = false;
  std::vector<std::pair<std::string, int>> presses;  // "up"/"down", frame
};

Options Parse(int argc, char** argv) {
  if (argc < 3) throw std::runtime_error("usage: frei0r_host MODULE OUTPUT.raw [options]");
  Options o;
  o.module = argv[1];
  o.output = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--size") {
      if (std::sscanf(value().c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width < 1 || o.height < 1)
        throw std::runtime_error("--size takes WxH");
    } else if (a == "--frames") {
      o.frames = std::atoi(value().c_str());
    } else if (a == "--fps") {
      o.fps = std::atof(value().c_str());
    } else if (a == "--instances") {
      o.instances = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--sixteen-bit") {
      o.sixteenBit = true;
    } else if (a == "--update2") {
      o.update2 = true;
    } else if (a == "--press") {
      std::string list = value();
      for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        const std::size_t at = item.find('@');
        if (at == std::string::npos) throw std::runtime_error("--press takes up@N,down@M");
        o.presses.emplace_back(item.substr(0, at), std::atoi(item.c_str() + at + 1));
        start = end + 1;
      }
    } else {
      throw std::runtime_error("unknown option " + a);
    }
  }
  if (o.frames < 1 || o.fps <= 0) throw std::runtime_error("--frames and --fps must be positive");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = Parse(argc, argv);
    const Module m = Load(o.module);
    if (m.init() != 1) throw std::runtime_error("f0r_init failed");
    f0r_plugin_info_t info{};
    m.pluginInfo(&info);
    const bool mixer = info.plugin_type == F0R_PLUGIN_TYPE_MIXER2;
    std::map<std::string, int> params;
    for (int i = 0; i < info.num_params; ++i) {
      f0r_param_info_t p{};
      m.paramInfo(&p, i);
      if (p.name != nullptr) params[p.name] = i;
    }
    for (const char* name : {"up", "down", "sixteen_bit"})
      if (params.count(name) == 0) throw std::runtime_error(std::string("no parameter ") + name);

    const std::size_t pixels = std::size_t(o.width) * o.height;
    std::vector<std::vector<std::uint32_t>> outputs(o.instances);
    std::vector<double> msPerFrame(o.instances);
    std::vector<std::string> errors(o.instances);
    const auto run = [&](int index) {
      f0r_instance_t instance = m.construct(o.width, o.height);
      if (instance == nullptr) {
        errors[index] = "f0r_construct failed";
        return;
      }
      double sixteen = o.sixteenBit ? 1.0 : 0.0;
      m.setParam(instance, &sixteen, params["sixteen_bit"]);
      std::vector<std::uint32_t> in1(pixels), in2(pixels);
      std::vector<std::uint32_t>& out = outputs[index];
      out.assign(pixels * o.frames, 0);
      double counts[2] = {0, 0};  // up, down
      double spent = 0;
      for (int f = 0; f < o.frames; ++f) {
        for (const auto& [key, at] : o.presses)
          if (at + index == f) {
            double& count = counts[key == "down" ? 1 : 0];
            count = std::round(count * 100 + 1) / 100;
            m.setParam(instance, &count, params[key == "down" ? "down" : "up"]);
          }
        Picture(in1.data(), o.width, o.height, f, false);
        if (mixer) Picture(in2.data(), o.width, o.height, f, true);
        std::uint32_t* frame = out.data() + pixels * f;
        const auto start = std::chrono::steady_clock::now();
        if (mixer)
          m.update2(instance, f / o.fps, in1.data(), in2.data(), nullptr, frame);
        else if (o.update2)
          m.update2(instance, f / o.fps, in1.data(), nullptr, nullptr, frame);
        else
          m.update(instance, f / o.fps, in1.data(), frame);
        spent += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      }
      msPerFrame[index] = spent / o.frames;
      m.destruct(instance);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < o.instances; ++i) threads.emplace_back(run, i);
    for (std::thread& t : threads) t.join();
    m.deinit();
    for (const std::string& e : errors)
      if (!e.empty()) throw std::runtime_error(e);

    std::FILE* file = std::fopen(o.output.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + o.output);
    bool written = true;
    for (const auto& frames : outputs)
      written &= std::fwrite(frames.data(), 4, frames.size(), file) == frames.size();
    written &= std::fclose(file) == 0;
    if (!written) throw std::runtime_error("cannot write " + o.output);
    for (int i = 0; i < o.instances; ++i) std::printf("instance %d: %.2f ms a frame\n", i, msPerFrame[i]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "frei0r_host: %s\n", e.what());
    return 1;
  }
}
