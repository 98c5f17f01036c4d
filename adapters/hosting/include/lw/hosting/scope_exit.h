// Runs a function when the scope ends, however it ends (return, exception): state that
// must be put back at every exit is put back in one place.
#pragma once
#include <utility>

namespace lw::hosting {

template <class Fn>
class ScopeExit {
 public:
  explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Fn fn_;
};

}  // namespace lw::hosting
