#include "lw/host/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "lw/host/media.h"
#include "overlap.h"
#include "partial_files.h"

namespace lw::host {
namespace {

std::string Lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool HasExtension(const std::string& path, const char* ext) {
  return Lowercase(std::filesystem::path(path).extension().string()) == ext;
}

std::size_t FrameBytes(const StreamFormat& f) {
  return static_cast<std::size_t>(f.width) * f.height * BytesPerPixel(f.layout);
}

class TestSource : public FrameSource {
 public:
  TestSource(const StreamFormat& f, int variant) : format_(f), variant_(variant) {}
  void Next(Frame& frame) override {
    RgbImage img = TestPattern(format_.width, format_.height, index_++ / format_.fps, variant_);
    frame = ToFrame(img, format_.layout);
  }

 private:
  StreamFormat format_;
  int variant_;
  int index_ = 0;
};

class StillSource : public FrameSource {
 public:
  StillSource(const RgbImage& image, const StreamFormat& f)
      : frame_(ToFrame(ScaleRgb(image, f.width, f.height), f.layout)) {}
  void Next(Frame& frame) override { frame = frame_; }

 private:
  Frame frame_;
};

// A numbered PNG sequence, each file a frame, from the first file found; the sequence
// starts over at its end, as a video file does.
class SequenceSource : public FrameSource {
 public:
  SequenceSource(const std::string& pattern, const StreamFormat& f)
      : pattern_(pattern), format_(f), files_(FindSequence(pattern)) {
    if (files_.count == 0) throw std::runtime_error("no input file " + pattern);
  }
  void Next(Frame& frame) override {
    const std::string name = SequenceName(pattern_, files_.first + index_);
    index_ = (index_ + 1) % files_.count;
    frame = ToFrame(ScaleRgb(ReadPng(name), format_.width, format_.height), format_.layout);
  }

 private:
  std::string pattern_;
  StreamFormat format_;
  SequenceFiles files_;
  int index_ = 0;
};

// Raw frames are little-endian on disk; on a little-endian machine they are read into
// and written from the frame's own pixels, with no conversion.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Each pixel's bytes reversed, `size` bytes a pixel (2 or 4).
void SwapBytes(const void* in, void* out, std::size_t count, std::size_t size) {
  const auto* from = static_cast<const std::uint8_t*>(in);
  auto* to = static_cast<std::uint8_t*>(out);
  for (std::size_t i = 0; i < count; ++i, from += size, to += size) {
    std::uint8_t pixel[4];
    for (std::size_t b = 0; b < size; ++b) pixel[b] = from[size - 1 - b];
    std::memcpy(to, pixel, size);
  }
}

// Reads exactly `size` bytes; false when the file ends first.
bool ReadFully(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFully(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Little-endian frames of the chosen layout (16 bits a pixel, or 32 for RGB888: the
// bytes red, green, blue, unused); the last one repeats when they run out. Each frame is read straight into the caller's frame: nothing is allocated
// or converted per frame.
class RawSource : public FrameSource {
 public:
  RawSource(const std::string& path, const StreamFormat& f) : path_(path), format_(f) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
      throw std::runtime_error("cannot read raw input " + path + ": " + std::strerror(errno));
    struct stat info {};
    errno = 0;
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
      ::close(fd_);
      throw std::runtime_error("cannot read raw input " + path + ": " +
                               (error != 0 ? std::strerror(error) : "not a regular file"));
    }
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    const std::size_t frame = FrameBytes(f);
    if (frame == 0 || size < frame || size % frame != 0) {
      ::close(fd_);
      throw std::runtime_error("raw input " + path + " holds " + std::to_string(size) +
                               " bytes, not a whole number of " + std::to_string(f.width) + "x" +
                               std::to_string(f.height) + " " +
                               std::to_string(8 * BytesPerPixel(f.layout)) + "-bit frames (" +
                               std::to_string(frame) + " bytes each)");
    }
    frames_ = size / frame;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  ~RawSource() override { ::close(fd_); }
  RawSource(const RawSource&) = delete;
  RawSource& operator=(const RawSource&) = delete;

  void Next(Frame& frame) override {
    frame.Resize(format_.width, format_.height, format_.layout);
    NextInto(frame.data());
  }
  bool NextInto(void* pixels) override {
    const std::size_t count = static_cast<std::size_t>(format_.width) * format_.height;
    const std::size_t bytes = FrameBytes(format_);
    if (read_ == frames_) {
      std::memcpy(pixels, last_.data(), bytes);
      return true;
    }
    if (!ReadFully(fd_, pixels, bytes)) throw std::runtime_error("raw input " + path_ + " ended early");
    if (!kLittleEndian) SwapBytes(pixels, pixels, count, BytesPerPixel(format_.layout));
    if (++read_ == frames_) {  // kept for the repeats
      const auto* at = static_cast<const std::uint8_t*>(pixels);
      last_.assign(at, at + bytes);
    }
    return true;
  }

 private:
  std::string path_;
  StreamFormat format_;
  int fd_ = -1;
  std::size_t frames_ = 0;
  std::size_t read_ = 0;
  std::vector<std::uint8_t> last_;
};

// Every frame appended as it comes, written from the frame's own pixels.
class RawSink : public FrameSink {
 public:
  RawSink(const std::string& path, const StreamFormat& f)
      : file_(path),
        count_(static_cast<std::size_t>(f.width) * f.height),
        pixelBytes_(BytesPerPixel(f.layout)) {
    // No O_TRUNC: AtomicFile made the file, empty. On ext4 truncating a file that exists
    // marks it to have its data flushed to disk when closed (ext4's auto_da_alloc), and
    // the render then waited in close() for the disk to take every frame.
    fd_ = ::open(file_.tempPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
  ~RawSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSink(const RawSink&) = delete;
  RawSink& operator=(const RawSink&) = delete;

  void Write(const Frame& frame) override { WritePixels(frame.data(), count_); }
  bool WriteFrom(const void* pixels) override {
    WritePixels(pixels, count_);
    return true;
  }
  void Finish() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail();
    file_.Commit();
  }

 private:
  void WritePixels(const void* pixels, std::size_t count) {
    if (!kLittleEndian) {
      swapped_.resize(count * pixelBytes_);
      SwapBytes(pixels, swapped_.data(), count, pixelBytes_);
      pixels = swapped_.data();
    }
    if (!WriteFully(fd_, pixels, count * pixelBytes_)) Fail();
  }
  [[noreturn]] void Fail() const {
    throw std::runtime_error("cannot write " + file_.path() + ": " + std::strerror(errno));
  }

  AtomicFile file_;
  std::size_t count_;  // pixels a frame
  std::size_t pixelBytes_;
  int fd_ = -1;
  std::vector<std::uint8_t> swapped_;
};

// A file that replaces `target` keeps the target's permission bits.
void KeepMode(const std::string& target, const std::string& replacement) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) ::chmod(replacement.c_str(), info.st_mode & 07777);
}

// Where the pattern's "%d" or "%0Nd" stands: its position, length and width (0: none).
struct Placeholder {
  std::size_t at = std::string::npos;
  std::size_t length = 0;
  int width = 0;
};

Placeholder FindPlaceholder(const std::string& name) {
  Placeholder found;
  for (std::size_t i = name.find('%'); i != std::string::npos; i = name.find('%', i + 1)) {
    std::size_t end = i + 1;
    int width = 0;
    if (end < name.size() && name[end] == '0') {
      ++end;
      if (end < name.size() && name[end] >= '1' && name[end] <= '9') width = name[end++] - '0';
      else end = std::string::npos;
    }
    if (end == std::string::npos || end >= name.size() || name[end] != 'd' ||
        found.at != std::string::npos)
      throw std::invalid_argument("'" + name +
                                  "': a sequence's name holds one %d or %0Nd (N from 1 to 9) "
                                  "and no other %");
    found = {i, end + 1 - i, width};
  }
  return found;
}

std::string Numbered(int index, int width) {
  std::string digits = std::to_string(index);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// A sequence is written whole or not at all: its frames go into a hidden folder beside
// it, and only when every frame is there do they take their names, replacing the old
// sequence (its frames past the new length included). Destroyed before that, the folder
// goes and the old sequence stands as it was.
class SequenceFolder {
 public:
  explicit SequenceFolder(const std::string& pattern) : pattern_(pattern) {
    namespace fs = std::filesystem;
    const fs::path p(pattern);
    dir_ = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    temp_ = dir_ / ("." + p.filename().string() + ".partial-" + std::to_string(getpid()));
    fs::remove_all(temp_);
    // Listed before it is made: a signal in between finds nothing to remove, rather
    // than a folder it does not know.
    ticket_ = RememberPartial(temp_.string(), true);
    std::error_code error;
    if (!fs::create_directory(temp_, error)) {
      ForgetPartial(ticket_);
      throw std::runtime_error("cannot write " + pattern + ": " + error.message());
    }
  }
  ~SequenceFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(temp_, ignored);
    ForgetPartial(ticket_);
  }
  SequenceFolder(const SequenceFolder&) = delete;
  SequenceFolder& operator=(const SequenceFolder&) = delete;

  // Where frame `index` is written until Commit.
  std::string TempName(int index) const {
    return (temp_ / std::filesystem::path(SequenceName(pattern_, index)).filename()).string();
  }

  void Commit(int count) {
    namespace fs = std::filesystem;
    SignalsHeld held;
    for (int i = 0; i < count; ++i) {
      const std::string name = SequenceName(pattern_, i);
      KeepMode(name, TempName(i));
      if (std::rename(TempName(i).c_str(), name.c_str()) != 0)
        throw std::runtime_error("cannot write " + name + ": " + std::strerror(errno));
    }
    // The old sequence's frames past the new one's end.
    const Placeholder hole = FindPlaceholder(fs::path(pattern_).filename().string());
    const std::string file = fs::path(pattern_).filename().string();
    const std::string head = file.substr(0, hole.at), tail = file.substr(hole.at + hole.length);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir_, error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail))
        continue;
      const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
      if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
      const int index = std::stoi(digits);
      if (index >= count && Numbered(index, hole.width) == digits) fs::remove(entry.path(), error);
    }
  }

 private:
  std::string pattern_;
  std::filesystem::path dir_, temp_;
  int ticket_ = -1;
};

// Writes a PNG file to the temporary name `temp`; a failure (a full disk) names the
// file the user asked for, `shown`, not the hidden one.
void WritePngFor(const std::string& temp, const std::string& shown, const RgbImage& image) {
  try {
    WritePng(temp, image);
  } catch (const std::runtime_error& e) {
    std::string why = e.what();
    const std::string named = "cannot write " + temp + ": ";
    if (why.starts_with(named)) why.erase(0, named.size());
    throw std::runtime_error("cannot write " + shown + ": " + why);
  }
}

class PngSink : public FrameSink {
 public:
  PngSink(const std::string& path, const StreamFormat& f) : path_(path), format_(f) {
    // Fail now, not after the render, when the folder cannot take the file.
    if (IsSequencePattern(path))
      sequence_ = std::make_unique<SequenceFolder>(path);
    else
      AtomicFile probe(path);
  }
  void Write(const Frame& frame) override {
    if (sequence_) {
      WritePngFor(sequence_->TempName(index_), SequenceName(path_, index_),
                  ToRgb(frame, format_.layout));
      ++index_;
    } else {
      last_ = frame;
    }
  }
  void Finish() override {
    if (sequence_) {
      sequence_->Commit(index_);
      return;
    }
    if (last_.width == 0)
      throw std::runtime_error("no frame to write to " + path_);
    AtomicFile file(path_);
    WritePngFor(file.tempPath(), path_, ToRgb(last_, format_.layout));
    file.Commit();
  }

 private:
  std::string path_;
  StreamFormat format_;
  std::unique_ptr<SequenceFolder> sequence_;
  int index_ = 0;
  Frame last_;
};

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  namespace fs = std::filesystem;
  fs::path p(path_);
  temp_ = (p.parent_path() / ("." + p.filename().string() + ".partial-" + std::to_string(getpid())))
              .string();
  ticket_ = RememberPartial(temp_, false);  // before the file is made, as a sequence's folder
  std::FILE* probe = std::fopen(temp_.c_str(), "wb");
  if (probe == nullptr) {
    const int error = errno;
    ForgetPartial(ticket_);
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(error));
  }
  std::fclose(probe);
}

AtomicFile::~AtomicFile() {
  if (!committed_) std::remove(temp_.c_str());
  ForgetPartial(ticket_);
}

void AtomicFile::Commit() {
  SignalsHeld held;
  KeepMode(path_, temp_);
  if (std::rename(temp_.c_str(), path_.c_str()) != 0)
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  committed_ = true;
}

bool IsSequencePattern(const std::string& path) {
  return FindPlaceholder(std::filesystem::path(path).filename().string()).at != std::string::npos;
}

std::string SequenceName(const std::string& pattern, int index) {
  namespace fs = std::filesystem;
  const fs::path p(pattern);
  std::string file = p.filename().string();
  const Placeholder hole = FindPlaceholder(file);
  file.replace(hole.at, hole.length, Numbered(index, hole.width));
  return (p.parent_path() / file).string();
}

bool IsSequenceInput(const std::string& input) {
  if (!HasExtension(input, ".png")) return false;
  try {
    return IsSequencePattern(input);
  } catch (const std::invalid_argument&) {
    return false;  // a name with a '%' of its own
  }
}

SequenceFiles FindSequence(const std::string& pattern) {
  SequenceFiles files;
  std::error_code error;
  for (int first = 0; first <= 4; ++first)
    if (std::filesystem::is_regular_file(SequenceName(pattern, first), error)) {
      files.first = first;
      while (std::filesystem::is_regular_file(SequenceName(pattern, first + files.count), error))
        ++files.count;
      break;
    }
  return files;
}

std::unique_ptr<FrameSource> OpenSource(const std::string& source, const StreamFormat& format,
                                        int variant) {
  if (source == "testsrc") return std::make_unique<TestSource>(format, variant);
  // The scene as a second input: the stripes, so the two can be told apart.
  // Drawing the scene costs about as much as a pixel effect: on a thread of its own.
  if (source == "testscene")
    return ReadAhead(std::make_unique<TestSource>(format, variant == 0 ? 2 : 1));
  if (source.starts_with("raw:")) return std::make_unique<RawSource>(source.substr(4), format);
  // Decoding a PNG file a frame costs about as much as a pixel effect: read ahead.
  if (IsSequenceInput(source)) return ReadAhead(std::make_unique<SequenceSource>(source, format));
  if (!std::filesystem::exists(source)) throw std::runtime_error("no input file " + source);
  if (HasExtension(source, ".png")) return std::make_unique<StillSource>(ReadPng(source), format);
  return ReadAhead(Media().openVideoSource(source, format));
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, const StreamFormat& format,
                                    const OutputSettings& settings) {
  RemovePartialFilesOnSignal();
  const bool sequence = IsSequencePattern(path);
  if (HasExtension(path, ".png")) {
    // A sequence encodes a PNG file per frame: worth a thread of its own.
    auto sink = std::make_unique<PngSink>(path, format);
    if (sequence) return WriteBehind(std::move(sink));
    return sink;
  }
  if (sequence)
    throw std::invalid_argument("'" + path + "': only a .png output can be a sequence");
  if (HasExtension(path, ".raw")) return std::make_unique<RawSink>(path, format);
  for (const char* type : {".mp4", ".mkv", ".webm", ".gif", ".mov", ".avi"})
    if (Lowercase(path).ends_with(type))
      return WriteBehind(Media().openVideoSink(path, format, settings));
  throw std::runtime_error("cannot write " + path +
                           ": unknown output type (use .mp4, .mkv, .mov, .webm, .avi, .gif, .png or .raw)");
}

}  // namespace lw::host
