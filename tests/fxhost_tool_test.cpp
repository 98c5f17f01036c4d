// fxhost as a video tool: what it takes from its input when not told (size, rate, length,
// sound), the sound in sync, outputs that never harm a file (the input refused whatever
// its spelling, nothing left behind by a signal, sequences whole or not at all, modes
// kept), plug-in files that cannot load, frames a plug-in did not draw, and the command
// line's help, --option=value and key names. Inputs are made with the real ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "harness.h"

namespace lw::test {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A 3 s clip, 640x360 at 30 fps, whose sound is silent but for a click at 1.00 s.
fs::path MakeClip(const fs::path& dir) {
  const fs::path clip = dir / "clip.mp4";
  const auto r = RunCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=3 -f lavfi -i "
      "\"aevalsrc='if(between(t,1,1.004),0.9,0)':s=48000:d=3\" -c:v libx264 -pix_fmt yuv420p "
      "-c:a aac -shortest " + Q(clip));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return clip;
}

// ffprobe's value of one entry for the file's first stream of a kind ("v" or "a");
// empty when there is no such stream.
std::string Probe(const fs::path& file, const std::string& kind, const std::string& entry) {
  const auto r = RunCommand("ffprobe -v error -select_streams " + kind + ":0 -show_entries stream=" +
                            entry + " -of default=nw=1:nk=1 " + Q(file));
  std::string value = r.output;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

int CountFrames(const fs::path& file) {
  const auto r = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of default=nw=1:nk=1 " + Q(file));
  return std::atoi(r.output.c_str());
}

// The decoded sound: the time of its first loud sample, in seconds from the start of
// the video stream (negative when there is none), and its length.
struct Sound {
  double click = -1;
  double seconds = 0;
};

Sound DecodeSound(const fs::path& file) {
  const fs::path pcm = file.string() + ".pcm";
  const auto r = RunCommand("ffmpeg -v error -y -i " + Q(file) +
                            " -map 0:a -ac 1 -ar 48000 -f s16le " + Q(pcm));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string bytes = ReadFile(pcm);
  const double audioStart = std::atof(Probe(file, "a", "start_time").c_str());
  const double videoStart = std::atof(Probe(file, "v", "start_time").c_str());
  Sound sound;
  sound.seconds = double(bytes.size() / 2) / 48000;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                  (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    if (std::abs(sample) > 8000) {
      sound.click = audioStart + double(i / 2) / 48000 - videoStart;
      break;
    }
  }
  return sound;
}

TEST(FxhostDefaultsTest, SizeRateAndLengthComeFromTheInput) {
  const auto dir = TempDir();
  const fs::path clip = MakeClip(dir);
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=200x100 -frames:v 1 " +
                       Q(dir / "still.png")).exitCode, 0);
  struct Case {
    std::string input, options;
    int width, height;
    std::string rate;
    int frames;
  };
  const Case cases[] = {
      {Q(clip), "", 640, 360, "30/1", 90},
      {Q(clip), "--fps 15", 640, 360, "15/1", 45},      // the same length at another rate
      {Q(clip), "--size 320x240", 320, 240, "30/1", 90},
      {Q(clip), "--frames 20", 640, 360, "30/1", 20},
      {Q(dir / "still.png"), "", 200, 100, "25/1", 150},
      {"testsrc", "", 1280, 720, "25/1", 150},
      {"testscene", "--frames 10", 1280, 720, "25/1", 10},
      {"testsrc", "--original-host --frames 5", 320, 240, "25/1", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.options);
    const fs::path out = dir / "out.mkv";
    const auto r = RunFxhost("render h_slide --no-progress --input " + c.input + " " + c.options +
                             " --output " + Q(out));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Probe(out, "v", "width"), std::to_string(c.width));
    EXPECT_EQ(Probe(out, "v", "height"), std::to_string(c.height));
    EXPECT_EQ(Probe(out, "v", "r_frame_rate"), c.rate);
    EXPECT_EQ(CountFrames(out), c.frames);
  }
  // Full colour unless told: the raw frames are 4 bytes a pixel, and 2 in RGB565.
  for (const auto& [options, bytes] : {std::pair{"", 4}, {"--pixel-format rgb565", 2}}) {
    const auto r = RunFxhost("render mosaic --no-progress --frames 2 --input " + Q(clip) + " " +
                             options + " --output " + Q(dir / "o.raw"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(fs::file_size(dir / "o.raw"), std::uintmax_t(2) * 640 * 360 * bytes) << options;
  }
  // A raw input has no header: its size must be given.
  const auto raw = RunFxhost("render mosaic --input raw:" + Q(dir / "o.raw") + " --output " +
                             Q(dir / "p.raw"));
  EXPECT_EQ(raw.exitCode, 2);
  EXPECT_NE(raw.output.find("--size"), std::string::npos) << raw.output;
}

// A click at 1.00 s of the input is at 1.00 s of the output, within a frame, whether the
// sound is copied (MP4, Matroska) or encoded (WebM takes Opus, not AAC); a shorter
// render cuts the sound where it ends; --no-audio and outputs without sound leave it out.
TEST(FxhostSoundTest, TheInputsSoundReachesTheOutputInSync) {
  const auto dir = TempDir();
  const fs::path clip = MakeClip(dir);
  const double inputClick = DecodeSound(clip).click;
  ASSERT_NEAR(inputClick, 1.0, 1.0 / 30);
  for (const char* name : {"out.mp4", "out.mkv", "out.webm", "out.mov"}) {
    SCOPED_TRACE(name);
    const auto r = RunFxhost("render mosaic --no-progress --input " + Q(clip) + " --output " +
                             Q(dir / name));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Sound sound = DecodeSound(dir / name);
    EXPECT_NEAR(sound.click, inputClick, 1.0 / 30);
    EXPECT_NEAR(sound.seconds, 3.0, 0.1);
  }
  EXPECT_EQ(Probe(dir / "out.webm", "a", "codec_name"), "opus");
  EXPECT_EQ(Probe(dir / "out.mkv", "a", "codec_name"), "aac");

  auto r = RunFxhost("render mosaic --no-progress --frames 45 --input " + Q(clip) +
                     " --output " + Q(dir / "half.mp4"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Cut within a frame and an AAC packet of 1.5 s.
  EXPECT_NEAR(DecodeSound(dir / "half.mp4").seconds, 1.5, 1.0 / 30 + 0.025);

  r = RunFxhost("render mosaic --no-progress --no-audio --frames 5 --input " + Q(clip) +
                " --output " + Q(dir / "mute.mp4"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Probe(dir / "mute.mp4", "a", "codec_name"), "");
  for (const char* name : {"o.gif", "o.raw", "o.png"}) {
    r = RunFxhost("render mosaic --no-progress --frames 3 --input " + Q(clip) + " --output " +
                  Q(dir / name));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, std::string("wrote 3 frames to ") + (dir / name).string() + "\n");
  }
}

// The output is refused, before anything is read or written, when it is an input by any
// spelling: the same name, another path to it, a symbolic or a hard link, the second
// input, a raw input, or a sequence whose names take an input's.
TEST(FxhostNoFileHarmedTest, AnOutputThatIsAnInputIsRefused) {
  const auto dir = TempDir();
  const fs::path clip = MakeClip(dir);
  fs::create_symlink(clip, dir / "link.mp4");
  fs::create_hard_link(clip, dir / "hard.mp4");
  fs::create_directory(dir / "sub");
  ASSERT_EQ(RunFxhost("render mosaic --no-progress --frames 2 --size 64x48 --output " +
                      Q(dir / "in.raw")).exitCode, 0);
  ASSERT_EQ(RunFxhost("render mosaic --no-progress --frames 2 --size 64x48 --output " +
                      Q(dir / "s7.png")).exitCode, 0);
  const std::string clipBytes = ReadFile(clip), rawBytes = ReadFile(dir / "in.raw"),
                    pngBytes = ReadFile(dir / "s7.png");
  const std::string in = " --input " + Q(clip);
  const std::string cases[] = {
      "render mosaic" + in + " --output " + Q(clip),
      "render mosaic" + in + " --output " + Q(dir / "sub" / ".." / "clip.mp4"),
      "render mosaic" + in + " --output " + Q(dir / "link.mp4"),
      "render mosaic" + in + " --output " + Q(dir / "hard.mp4"),
      "render mosaic --input " + Q(dir / "link.mp4") + " --output " + Q(clip),
      "render interlaced_composition --input2 " + Q(clip) + " --output " + Q(dir / "hard.mp4"),
      "render mosaic --size 64x48 --input raw:" + Q(dir / "in.raw") + " --output " +
          Q(dir / "in.raw"),
      "render mosaic --input " + Q(dir / "s7.png") + " --output " + Q(dir / "s%d.png"),
  };
  for (const std::string& c : cases) {
    const auto r = RunFxhost(c);
    EXPECT_EQ(r.exitCode, 2) << c << "\n" << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
  EXPECT_EQ(ReadFile(clip), clipBytes);
  EXPECT_EQ(ReadFile(dir / "in.raw"), rawBytes);
  EXPECT_EQ(ReadFile(dir / "s7.png"), pngBytes);
  EXPECT_FALSE(fs::exists(dir / "s0.png"));
}

// Waits (bounded) until `ready` holds, while the child runs.
bool WaitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 3000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t StartFxhost(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    const std::string program = FxhostPath().string();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// Kills and reaps the child when a test ends before it did (a failed wait). A child the
// test has reaped is no longer ours: waitpid says so and nothing is sent.
struct ScopedKill {
  pid_t child;
  ~ScopedKill() {
    if (waitpid(child, nullptr, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
};

bool HasPartial(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".partial-") != std::string::npos) return true;
  return false;
}

// SIGINT, SIGTERM or SIGHUP in the middle of a render: fxhost ends with 128 + the
// signal, no partial file is left and the earlier output of the name is untouched, its
// mode too; an interrupted sequence leaves the old sequence as it was.
TEST(FxhostNoFileHarmedTest, ASignalMidRenderLeavesNothingAndTheOldOutputIntact) {
  const auto dir = TempDir();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path out = dir / "out.raw";
    std::ofstream(out) << "the earlier output";
    ::chmod(out.c_str(), 0640);
    const pid_t child = StartFxhost({"render", "mosaic", "--no-progress", "--size", "640x480",
                                     "--frames", "100000", "--output", out.string()});
    // Once the partial file has grown, the render is under way. (Should it never grow,
    // the render is stopped all the same: it would fill the disk.)
    const ScopedKill stop{child};
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".partial-") != std::string::npos &&
            fs::file_size(e.path()) > 4'000'000)
          return true;
      return false;
    }));
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_FALSE(HasPartial(dir));
    EXPECT_EQ(ReadFile(out), "the earlier output");
    struct stat info {};
    ::stat(out.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
  // A sequence: the old s0..s4 stay as they were, and no new frame appears.
  ASSERT_EQ(RunFxhost("render mosaic --no-progress --frames 5 --size 64x48 --output " +
                      Q(dir / "s%d.png")).exitCode, 0);
  const std::string first = ReadFile(dir / "s0.png");
  const pid_t child = StartFxhost({"render", "h_slide", "--no-progress", "--size", "320x240",
                                   "--frames", "100000", "--output", (dir / "s%d.png").string()});
  const ScopedKill stop{child};
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_directory() && e.path().filename().string().find(".partial-") != std::string::npos &&
          std::distance(fs::directory_iterator(e.path()), fs::directory_iterator()) > 20)
        return true;
    return false;
  }));
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
  EXPECT_FALSE(HasPartial(dir));
  EXPECT_EQ(ReadFile(dir / "s0.png"), first);
  EXPECT_FALSE(fs::exists(dir / "s5.png"));
}

// A sequence replaces the old one whole: frames past the new length go, %05d names are
// zero-padded, any other % is refused, and a file that is replaced keeps its mode.
TEST(FxhostNoFileHarmedTest, SequencesAreReplacedWholeAndNamedAsAsked) {
  const auto dir = TempDir();
  const std::string common = "render mosaic --no-progress --size 64x48 --frames ";
  ASSERT_EQ(RunFxhost(common + "8 --output " + Q(dir / "s%d.png")).exitCode, 0);
  ASSERT_TRUE(fs::exists(dir / "s7.png"));
  std::ofstream(dir / "s08.png") << "not of the sequence";  // another name: left alone
  ::chmod((dir / "s1.png").c_str(), 0600);
  ASSERT_EQ(RunFxhost(common + "3 --output=" + Q(dir / "s%d.png")).exitCode, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(dir / ("s" + std::to_string(i) + ".png")));
  for (int i = 3; i < 8; ++i) EXPECT_FALSE(fs::exists(dir / ("s" + std::to_string(i) + ".png")));
  EXPECT_TRUE(fs::exists(dir / "s08.png"));
  struct stat info {};
  ::stat((dir / "s1.png").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const auto r = RunFxhost(common + "3 --output " + Q(dir / "seq_%05d.png"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char* name : {"seq_00000.png", "seq_00001.png", "seq_00002.png"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  for (const char* bad : {"a%s.png", "a%d%d.png", "a%5d.png", "a%%d.png", "a%d.mp4"}) {
    const auto refused = RunFxhost(common + "2 --output " + Q(dir / bad));
    EXPECT_EQ(refused.exitCode, 2) << bad << "\n" << refused.output;
    EXPECT_NE(refused.output.find(bad), std::string::npos) << refused.output;
  }
  EXPECT_FALSE(HasPartial(dir));
}

// Plug-in files that cannot load are refused from their headers with one line naming the
// file and why, no signal; `fxhost list` lists the others and says which it skipped.
TEST(FxhostPluginFilesTest, DamagedPluginFilesAreNamedAndSkipped) {
  const auto dir = TempDir();
  const std::string mosaic = ReadFile(PluginPath("mosaic"));
  std::ofstream(dir / "cut.so", std::ios::binary) << mosaic.substr(0, 8000);
  std::ofstream(dir / "cutlate.so", std::ios::binary) << mosaic.substr(0, mosaic.size() / 2);
  std::ofstream(dir / "text.so") << "hello";
  std::string other = mosaic;
  other[18] = 0x28;  // e_machine: ARM
  other[19] = 0;
  std::ofstream(dir / "arm.so", std::ios::binary) << other;
  const std::string env = "FXHOST_PLUGIN_PATH=" + dir.string();
  struct Case {
    std::string file, says;
  };
  const Case cases[] = {{"cut", "cut short"}, {"cutlate", "cut short"}, {"text", "not an ELF file"},
                        {"arm", "another machine"}};
  const auto list = RunFxhost("list", env);
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("Mosaic Effect"), std::string::npos) << list.output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string line = "skipped: cannot load " + (dir / (c.file + ".so")).string() + ": ";
    const auto at = list.output.find(line);
    ASSERT_NE(at, std::string::npos) << list.output;
    EXPECT_NE(list.output.substr(at, list.output.find('\n', at) - at).find(c.says), std::string::npos)
        << list.output;
    const auto r = RunFxhost("render " + c.file + " --frames 1 --output " + Q(dir / "o.png"), env);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}

// A GL plug-in with no GL driver to be had: the frames are still written (so its notice
// can be seen), and the render fails with one line saying why.
TEST(FxhostPluginFilesTest, FramesThePluginDidNotDrawFailTheRender) {
  const auto dir = TempDir();
  const auto r = RunFxhost("render gl_room --no-progress --frames 3 --size 64x48 --output " +
                               Q(dir / "o.png"),
                           "LIBGL_DRIVERS_PATH=/nonexistent EGL_LOG_LEVEL=fatal");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("3 of 3 frames were not drawn by gl_room"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("OpenGL is unavailable"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(dir / "o.png"));
}

TEST(FxhostCommandLineTest, HelpOptionEqualsValueAndKeyNames) {
  for (const char* command : {"render", "preview", "showreel", "list", "info", "thumbnails"}) {
    const auto r = RunFxhost(std::string(command) + " --help");
    EXPECT_EQ(r.exitCode, 0) << command;
    EXPECT_NE(r.output.find(std::string("usage: fxhost ") + command), std::string::npos) << r.output;
  }
  const auto help = RunFxhost("render mosaic -h");
  for (const char* option : {"--input", "--size", "--fps", "--frames", "--pixel-format", "--keys",
                             "--crf", "--no-audio", "--original-host", "--output"})
    EXPECT_NE(help.output.find(option), std::string::npos) << option;

  const auto dir = TempDir();
  const auto eq = RunFxhost("render mosaic --no-progress --frames=3 --size=64x48 --keys=left@1 "
                            "--output=" + Q(dir / "o.raw"));
  ASSERT_EQ(eq.exitCode, 0) << eq.output;
  EXPECT_EQ(fs::file_size(dir / "o.raw"), 3u * 64 * 48 * 4);

  const auto key = RunFxhost("render mosaic --keys jump@1 --output " + Q(dir / "p.raw"));
  EXPECT_EQ(key.exitCode, 2);
  EXPECT_NE(key.output.find("up, down, left, right"), std::string::npos) << key.output;
}

}  // namespace
}  // namespace lw::test
