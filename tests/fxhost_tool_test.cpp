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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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

// The streams of a file as ffprobe lists them, one line each: "type,codec,language,title"
// (an MP4's or a MOV's track title is its handler's name).
std::vector<std::string> Streams(const fs::path& file) {
  const auto r = RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name:"
                            "stream_tags=language,title,handler_name -of compact=p=0 " + Q(file));
  std::vector<std::string> streams;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    std::map<std::string, std::string> field;  // "codec_name=aac|tag:language=eng|..."
    std::istringstream pairs(line);
    for (std::string pair; std::getline(pairs, pair, '|');)
      if (const auto eq = pair.find('='); eq != std::string::npos)
        field[pair.substr(0, eq)] = pair.substr(eq + 1);
    std::string title = field["tag:title"];
    const std::string handler = field["tag:handler_name"];
    if (title.empty() && !handler.ends_with("Handler")) title = handler;  // not FFmpeg's own
    streams.push_back(field["codec_type"] + "," + field["codec_name"] + "," +
                      field["tag:language"] + "," + title);
  }
  return streams;
}

// The sound of each of the four codecs cameras, recorders and editors write (FLAC, Opus,
// Vorbis, PCM) reaches each container with a sound: copied where the container takes it
// as players expect, else encoded (AAC in .mp4 and .mov, Opus in .webm) with one line
// saying so; the render succeeds, and the sound is there, whole and on time.
TEST(FxhostStreamsTest, EverySoundCodecReachesEveryContainer) {
  const auto dir = TempDir();
  // A second of 64x48 pictures with a loud tone from the first sample.
  const std::string common = "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 "
                             "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)':s=48000:d=1\" ";
  struct Source {
    std::string file, codecs, codec;
  };
  const Source sources[] = {
      {"flac.mkv", "-c:v libx264 -c:a flac", "flac"},
      {"opus.webm", "-c:v libvpx-vp9 -c:a libopus", "opus"},
      {"vorbis.mkv", "-c:v libx264 -c:a libvorbis", "vorbis"},
      {"pcm.mov", "-c:v libx264 -c:a pcm_s16le", "pcm_s16le"},
  };
  // The sound each output carries, by source: what the container takes, or its encoding.
  struct Case {
    std::string source, output, codec;
  };
  const Case cases[] = {
      {"flac", ".mp4", "aac"},      {"flac", ".mov", "aac"},       {"flac", ".mkv", "flac"},
      {"flac", ".webm", "opus"},    {"opus", ".mp4", "aac"},       {"opus", ".mov", "aac"},
      {"opus", ".mkv", "opus"},     {"opus", ".webm", "opus"},     {"vorbis", ".mp4", "aac"},
      {"vorbis", ".mov", "aac"},    {"vorbis", ".mkv", "vorbis"},  {"vorbis", ".webm", "vorbis"},
      {"pcm_s16le", ".mp4", "aac"}, {"pcm_s16le", ".mov", "pcm_s16le"},
      {"pcm_s16le", ".mkv", "pcm_s16le"}, {"pcm_s16le", ".webm", "opus"},
  };
  for (const Source& source : sources) {
    const auto r = RunCommand(common + source.codecs + " -shortest " + Q(dir / source.file));
    ASSERT_EQ(r.exitCode, 0) << source.file << "\n" << r.output;
    ASSERT_EQ(Probe(dir / source.file, "a", "codec_name"), source.codec);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " into " + c.output);
    const Source& source = *std::find_if(std::begin(sources), std::end(sources),
                                         [&](const Source& s) { return s.codec == c.source; });
    const fs::path out = dir / ("out_" + c.source + c.output);
    const auto r = RunFxhost("render h_slide --no-progress --input " + Q(dir / source.file) +
                             " --output " + Q(out));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Probe(out, "a", "codec_name"), c.codec);
    const bool encoded = c.codec != c.source;
    EXPECT_EQ(r.output.find("is encoded as") != std::string::npos, encoded) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), encoded ? 2 : 1) << r.output;
    const Sound sound = DecodeSound(out);
    EXPECT_NEAR(sound.click, 0, 0.03);
    EXPECT_NEAR(sound.seconds, 1.0, 0.05);
    EXPECT_EQ(CountFrames(out), 25);
  }
}

// A clip with two sounds (English and French, each titled), subtitles and chapters: both
// sounds come back in order with their languages and titles; the subtitles in the
// container's own text format, their words kept; the chapters; and an output that cannot
// take subtitles or chapters (.avi) says in one line what it left out.
TEST(FxhostStreamsTest, TwoSoundsSubtitlesAndChaptersAreKept) {
  const auto dir = TempDir();
  std::ofstream(dir / "words.srt") << "1\n00:00:00,200 --> 00:00:01,200\nHello there\n\n"
                                      "2\n00:00:01,400 --> 00:00:01,800\nGoodbye\n";
  std::ofstream(dir / "chapters.txt") << ";FFMETADATA1\n"
                                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Start\n"
                                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=End\n";
  const fs::path clip = dir / "two.mkv";
  auto r = RunCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=2 "
      "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)':s=48000:d=2\" "
      "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*660*t)':s=44100:d=2\" -i " + Q(dir / "words.srt") +
      " -i " + Q(dir / "chapters.txt") + " -map 0 -map 1 -map 2 -map 3 -map_chapters 4 "
      "-c:v libx264 -c:a:0 aac -c:a:1 flac -c:s srt "
      "-metadata:s:a:0 language=eng -metadata:s:a:0 title=English "
      "-metadata:s:a:1 language=fra -metadata:s:a:1 title=Français "
      "-metadata:s:s:0 language=eng " + Q(clip));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  struct Case {
    std::string output, subtitles;
    int chapters;
    std::vector<std::string> sounds;  // language,title each
  };
  const std::vector<std::string> both = {"eng,English", "fra,Français"};
  const Case cases[] = {
      {".mp4", "mov_text", 2, both}, {".mov", "mov_text", 2, both}, {".mkv", "subrip", 2, both},
      {".webm", "webvtt", 2, both},
      {".avi", "", 0, {",English", ",Français"}},  // AVI has no place for a language
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path out = dir / ("out" + c.output);
    r = RunFxhost("render h_slide --no-progress --input " + Q(clip) + " --output " + Q(out));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> sounds, subtitles;
    for (const std::string& stream : Streams(out)) {
      if (stream.starts_with("audio,")) sounds.push_back(stream.substr(stream.find(',', 6) + 1));
      if (stream.starts_with("subtitle,")) subtitles.push_back(stream.substr(9));
    }
    EXPECT_EQ(sounds, c.sounds);
    if (c.subtitles.empty()) {
      EXPECT_TRUE(subtitles.empty());
      const auto line = r.output.find(" leaves out ");
      ASSERT_NE(line, std::string::npos) << r.output;
      const std::string said = r.output.substr(line, r.output.find('\n', line) - line);
      EXPECT_NE(said.find("subtitles of stream 3 (subrip, eng)"), std::string::npos) << said;
      EXPECT_NE(said.find("2 chapters"), std::string::npos) << said;
    } else {
      ASSERT_EQ(subtitles.size(), 1u);
      EXPECT_EQ(subtitles[0], c.subtitles + ",eng,");
      // The words, and their times from the video's start (ffmpeg counts them from the
      // file's, which Matroska and WebM may put before it).
      const auto words = RunCommand("ffmpeg -v error -i " + Q(out) + " -map 0:s -f srt -");
      const auto hello = words.output.find("\nHello there\n");
      ASSERT_NE(hello, std::string::npos) << words.output;
      EXPECT_NE(words.output.find("\nGoodbye\n"), std::string::npos) << words.output;
      const std::string times = words.output.substr(words.output.rfind('\n', hello - 1) + 1);
      const auto seconds = [&](std::size_t at) {
        return std::stoi(times.substr(at, 2)) * 3600 + std::stoi(times.substr(at + 3, 2)) * 60 +
               std::stoi(times.substr(at + 6, 2)) + std::stoi(times.substr(at + 9, 3)) / 1000.0;
      };
      const auto format = RunCommand("ffprobe -v error -show_entries format=start_time "
                                     "-of default=nw=1:nk=1 " + Q(out));
      const double video = std::atof(Probe(out, "v", "start_time").c_str()) -
                           std::atof(format.output.c_str());
      EXPECT_NEAR(seconds(0) - video, 0.2, 0.002) << times;
      EXPECT_NEAR(seconds(17) - video, 1.2, 0.002) << times;
      EXPECT_EQ(r.output.find("leaves out"), std::string::npos) << r.output;
    }
    const auto chapters = RunCommand("ffprobe -v error -show_chapters -of csv=p=0 " + Q(out));
    EXPECT_EQ(std::count(chapters.output.begin(), chapters.output.end(), '\n'), c.chapters)
        << chapters.output;
    if (c.chapters > 0) {
      EXPECT_NE(chapters.output.find("End"), std::string::npos) << chapters.output;
    }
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

// fxhost started as a shell starts a command in the foreground: INT, TERM and HUP at
// their default dispositions and not blocked, whatever the test runner's are.
pid_t StartFxhost(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child == 0) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      ::signal(sig, SIG_DFL);
      sigaddset(&signals, sig);
    }
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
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

// Whether the child has loaded the plug-in `name` (it is mapped): its output is then
// open and the render under way.
bool HasLoaded(pid_t child, const std::string& name) {
  return ReadFile("/proc/" + std::to_string(child) + "/maps").find("/" + name + ".so\n") !=
         std::string::npos;
}

// The files in the hidden folder of a sequence being written (0: none yet).
int PartialFrames(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_directory() && e.path().filename().string().find(".partial-") != std::string::npos) {
      std::error_code error;  // the folder may go meanwhile
      return static_cast<int>(std::distance(fs::directory_iterator(e.path(), error),
                                            fs::directory_iterator()));
    }
  return 0;
}

// SIGINT, SIGTERM or SIGHUP in the middle of a render, to every kind of output: fxhost
// ends with 128 + the signal, no partial file or folder is left, and the earlier output
// of the name is untouched, its mode too (an earlier sequence as it was, no new frame).
TEST(FxhostNoFileHarmedTest, ASignalMidRenderLeavesNothingAndTheOldOutputIntact) {
  const auto dir = TempDir();
  ASSERT_EQ(RunFxhost("render mosaic --no-progress --frames 5 --size 64x48 --output " +
                      Q(dir / "s%d.png")).exitCode, 0);
  const std::string firstFrame = ReadFile(dir / "s0.png");
  for (const char* name : {"out.mp4", "out.mkv", "out.webm", "out.mov", "out.avi", "out.gif",
                           "s%d.png", "out.png", "out.raw"}) {
    const bool sequence = std::string(name) == "s%d.png";
    const fs::path out = dir / name;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(name) + " " + strsignal(sig));
      if (!sequence) {
        std::ofstream(out) << "the earlier output";
        ::chmod(out.c_str(), 0640);
      }
      // Long enough that it is still rendering when the signal comes: should the wait
      // fail, it is stopped all the same (it would fill the disk).
      const pid_t child = StartFxhost({"render", "h_slide", "--no-progress", "--size", "320x240",
                                       "--frames", "100000", "--output", out.string()});
      const ScopedKill stop{child};
      ASSERT_TRUE(WaitFor([&] { return HasLoaded(child, "h_slide"); }));
      if (sequence) {
        ASSERT_TRUE(WaitFor([&] { return PartialFrames(dir) > 3; }));
      }
      kill(child, sig);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
      EXPECT_FALSE(HasPartial(dir));
      if (sequence) {
        EXPECT_TRUE(ReadFile(dir / "s0.png") == firstFrame);
        EXPECT_FALSE(fs::exists(dir / "s5.png"));
        continue;
      }
      EXPECT_EQ(ReadFile(out), "the earlier output");
      struct stat info {};
      ::stat(out.c_str(), &info);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
  }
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

// A GL plug-in with no GL driver to be had draws no frame: the render fails with one
// line saying why, writes nothing, and an earlier output of the name (a file, a
// sequence) stays exactly as it was.
TEST(FxhostPluginFilesTest, FramesThePluginDidNotDrawFailTheRenderAndWriteNothing) {
  const auto dir = TempDir();
  ASSERT_EQ(RunFxhost("render mosaic --no-progress --frames 2 --size 64x48 --output " +
                      Q(dir / "s%d.png")).exitCode, 0);
  const std::string firstFrame = ReadFile(dir / "s0.png");
  for (const char* name : {"o.png", "o.mp4", "o.raw", "s%d.png"}) {
    SCOPED_TRACE(name);
    const bool sequence = std::string(name) == "s%d.png";
    if (!sequence) std::ofstream(dir / name) << "the earlier output";
    const auto r = RunFxhost("render gl_room --no-progress --frames 3 --size 64x48 --output " +
                                 Q(dir / name),
                             "LIBGL_DRIVERS_PATH=/nonexistent EGL_LOG_LEVEL=fatal");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("3 of 3 frames were not drawn by gl_room"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("OpenGL is unavailable"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("nothing was written to " + (dir / name).string()), std::string::npos)
        << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_FALSE(HasPartial(dir));
    if (sequence) {
      EXPECT_TRUE(ReadFile(dir / "s0.png") == firstFrame);
      EXPECT_FALSE(fs::exists(dir / "s2.png"));
    } else {
      EXPECT_EQ(ReadFile(dir / name), "the earlier output");
    }
  }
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

// Small mistakes get one clear line and write nothing: an output type fxhost does not
// write (the line lists every one it does), --crf outside the encoder's range, a key or
// a play past the render's last frame.
TEST(FxhostCommandLineTest, MistakesGetOneClearLineAndWriteNothing) {
  const auto dir = TempDir();
  const std::string common = "render h_slide --no-progress --size 64x48 --frames 3 ";
  struct Case {
    std::string options, output;
    int exitCode;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"", "o.xyz", 1, {".mp4", ".mkv", ".mov", ".webm", ".avi", ".gif", ".png", ".raw"}},
      {"--crf 52", "o.mp4", 2, {"--crf 52", "H.264", "0 to 51"}},
      {"--crf 52", "o.mkv", 2, {"--crf 52", "0 to 51"}},
      {"--crf 64", "o.webm", 2, {"--crf", "0 to 63"}},
      {"--keys up@500", "o.raw", 2, {"up@500", "0 to 2"}},
      {"--keys left@1,77@3", "o.raw", 2, {"77@3", "0 to 2"}},
      {"--play-at 0,3", "o.raw", 2, {"--play-at 3", "0 to 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " " + c.output);
    const auto r = RunFxhost(common + c.options + " --output " + Q(dir / c.output));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    for (const std::string& word : c.says) EXPECT_NE(r.output.find(word), std::string::npos) << word;
    EXPECT_TRUE(fs::is_empty(dir)) << r.output;
  }
  // Within the range it is taken: VP9 to 63, H.264 to 51; a key on the last frame.
  for (const char* ok : {"--crf 63 --output o.webm", "--crf 51 --output o.mp4",
                         "--keys up@2 --output o.raw"}) {
    const auto r = RunFxhost(common + ok);
    EXPECT_EQ(r.exitCode, 0) << ok << "\n" << r.output;
  }
}

// The showreel's help gives its own defaults, once each: not the render's beside them.
TEST(FxhostCommandLineTest, ShowreelHelpGivesOneDefaultEach) {
  const auto r = RunFxhost("showreel --help");
  ASSERT_EQ(r.exitCode, 0);
  for (const char* option : {"--input ", "--frames ", "--output "}) {
    std::size_t lines = 0;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(std::string("  ") + option)) ++lines;
    EXPECT_EQ(lines, 1u) << option << "\n" << r.output;
  }
  for (const char* value : {"testscene", "default 100", "showreel/showreel.mp4"})
    EXPECT_NE(r.output.find(value), std::string::npos) << value;
  for (const char* render : {"default testsrc", "default out.mp4", "the input's length"})
    EXPECT_EQ(r.output.find(render), std::string::npos) << render << "\n" << r.output;
  EXPECT_NE(r.output.find("--crf"), std::string::npos);  // the render's other options stay
}

// A sequence that cannot be written to the end (the disk full: here a file size limit)
// fails with one line naming the frame by the name asked for, not the hidden folder's,
// and leaves the earlier sequence as it was.
TEST(FxhostNoFileHarmedTest, AFullDiskDuringASequenceNamesTheOutput) {
  const auto dir = TempDir();
  ASSERT_EQ(RunFxhost("render mosaic --no-progress --frames 2 --size 64x48 --output " +
                      Q(dir / "s%d.png")).exitCode, 0);
  const std::string firstFrame = ReadFile(dir / "s0.png");
  // Files stop at 16 KiB; a frame of the detailed scene at 640x480 is larger.
  const auto r = RunCommand("trap '' XFSZ; ulimit -f 16; " + FxhostPath().string() +
                            " render h_slide --no-progress --input testscene --frames 5 --size "
                            "640x480 --output " + Q(dir / "s%d.png"));
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_NE(r.output.find("cannot write " + (dir / "s0.png").string() + ": "), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find(".partial-"), std::string::npos) << r.output;
  EXPECT_FALSE(HasPartial(dir));
  EXPECT_TRUE(ReadFile(dir / "s0.png") == firstFrame);
}

}  // namespace
}  // namespace lw::test
