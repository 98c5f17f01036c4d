#include "partial_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace lw::host {
namespace {

// Fixed places the handler can read without allocating: a place is free (0), being
// filled (1), or holds a file (2) or a folder (3).
constexpr int kPlaces = 64;
struct Place {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
Place places[kPlaces];

// Removes a folder's files with system calls only (the handler may not allocate).
void EmptyFolder(const char* path) {
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        ino64_t ino;
        off64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      if (std::strcmp(entry->name, ".") != 0 && std::strcmp(entry->name, "..") != 0)
        ::unlinkat(dir, entry->name, 0);
      at += entry->reclen;
    }
  }
  ::close(dir);
}

// The folder's files, then the folder. Another thread may still be writing a frame into
// it (a sequence is written behind the render): it is emptied again until it can go.
void RemoveFolder(const char* path) {
  for (int pass = 0; pass < 1000; ++pass) {
    EmptyFolder(path);
    if (::rmdir(path) == 0 || errno != ENOTEMPTY) return;
  }
}

// While a finished output is moved into place a signal only leaves its number here.
std::atomic<bool> holding{false};
std::atomic<int> pending{0};

[[noreturn]] void RemoveAllAndExit(int signal) {
  for (Place& place : places) {
    const int state = place.state.load();
    if (state == 2) ::unlink(place.path);
    if (state == 3) RemoveFolder(place.path);
  }
  ::_exit(128 + signal);
}

void OnSignal(int signal) {
  if (holding.load()) {
    pending.store(signal);
    return;
  }
  RemoveAllAndExit(signal);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int RememberHere(const char* path, bool folder) {
  const std::size_t size = std::strlen(path);
  if (size >= PATH_MAX) return -1;
  for (int i = 0; i < kPlaces; ++i) {
    int expected = 0;
    if (!places[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(places[i].path, path, size + 1);
    places[i].state.store(folder ? 3 : 2);
    return i;
  }
  return -1;
}

void ForgetHere(int ticket) {
  if (ticket >= 0 && ticket < kPlaces) places[ticket].state.store(0);
}

void HoldHere(bool held) {
  if (held) {
    holding.store(true);
    return;
  }
  holding.store(false);
  if (const int signal = pending.exchange(0); signal != 0) RemoveAllAndExit(signal);
}

const PartialFileCalls kHere{RememberHere, ForgetHere, HoldHere};
// Where this copy's calls go: its own, or (in the media module) fxhost's.
std::atomic<const PartialFileCalls*> calls{&kHere};

}  // namespace

void RemovePartialFilesOnSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);  // one signal's cleanup is not interrupted by another
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    for (int s : kSignals) {
      struct sigaction old {};
      // A signal the caller ignores (nohup) stays ignored.
      if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      ::sigaction(s, &action, nullptr);
    }
  });
}

int RememberPartial(const std::string& path, bool folder) {
  return calls.load()->remember(path.c_str(), folder);
}

void ForgetPartial(int ticket) { calls.load()->forget(ticket); }

SignalsHeld::SignalsHeld() { calls.load()->hold(true); }

SignalsHeld::~SignalsHeld() { calls.load()->hold(false); }

const PartialFileCalls& PartialFilesHere() { return kHere; }

void UsePartialFiles(const PartialFileCalls& to) { calls.store(&to); }

}  // namespace lw::host
