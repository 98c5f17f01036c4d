// Files and folders an output is being written into under temporary names, removed when
// fxhost is interrupted: SIGINT, SIGTERM or SIGHUP remove every one of them and end
// the program with 128 + the signal, so an interrupted render leaves nothing behind and
// an earlier output of the same name stands as it was.
#pragma once
#include <string>

namespace lw::host {

// Installs the handlers (once; later calls do nothing).
void RemovePartialFilesOnSignal();

// A temporary file, or a folder of them (its files are removed, then the folder), to
// remove on a signal until it is forgotten. Returns a ticket for ForgetPartial; -1 when
// every place is taken (the file is then not removed on a signal).
int RememberPartial(const std::string& path, bool folder);
void ForgetPartial(int ticket);

// Holds SIGINT, SIGTERM and SIGHUP back while a finished output is moved into place, so
// it is never left half moved; a signal that came meanwhile acts when this ends (the
// output then stands whole, and fxhost still ends with 128 + the signal).
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// The media module is a library of its own and holds its own copy of this code; its
// outputs must be in fxhost's list, the one the handlers empty. fxhost hands the module
// its calls when it loads it (MediaCalls::usePartialFiles), and the module's copy then
// passes every call on to them.
struct PartialFileCalls {
  int (*remember)(const char* path, bool folder);
  void (*forget)(int ticket);
  void (*hold)(bool held);  // SignalsHeld's start (true) and end (false)
};
// This copy's own calls.
const PartialFileCalls& PartialFilesHere();
// From now on this copy's calls go to `calls` (another copy's PartialFilesHere()).
void UsePartialFiles(const PartialFileCalls& calls);

}  // namespace lw::host
