// One lock for every host in the process. The registry and the virtual clock are
// process-wide, so a host that publishes its objects and sets the clock before calling
// a plug-in holds this lock for the whole sequence; two hosts in one process (two
// frei0r modules on two streaming threads) then never see each other's values.
#pragma once
#include "lw/api.h"

namespace lw {

LW_API void LockHostCalls();
LW_API void UnlockHostCalls();

// Holds the lock for a scope.
class HostCallScope {
 public:
  HostCallScope() { LockHostCalls(); }
  ~HostCallScope() { UnlockHostCalls(); }
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;
};

}  // namespace lw
