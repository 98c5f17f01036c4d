// What the platform gives one plug-in instance: the registry values it reads, the
// DirectDraw objects, surfaces, device contexts and GL contexts made for it, and the
// millisecond clock (virtual or real). A host makes a context for each instance and
// binds it to the calling thread for every call into that instance (and for its own
// calls that publish values, make host surfaces or set the clock); a plug-in call sees
// the context bound to its thread. Two instances on two threads so share nothing and
// run at the same time: each context has its own lock for its objects, and no lock is
// held across a plug-in call by the platform.
//
// A thread with no context bound uses the process's own, as a single host (fxhost
// render, the preview, the tests) does without ever making one.
//
// An object belongs to the context it was made in and is seen only from there: a
// handle or pointer of another instance names nothing (a clean failure, never a race).
// What stays process-wide has a narrow lock of its own where it is: the table of
// objects (objects.cpp), Mesa's displays (egl_context.cpp), the font (text.cpp), fault
// injection (faults.cpp).
#pragma once
#include "lw/api.h"

namespace lw {

struct HostContext;

LW_API HostContext* CreateHostContext();
// Null does nothing. The host has released every object of the context and unbound it
// everywhere first.
LW_API void DestroyHostContext(HostContext* context);
// Binds `context` to the calling thread (null: the process's own) and returns what was
// bound before.
LW_API HostContext* BindHostContext(HostContext* context);
LW_API HostContext* BoundHostContext();

// Binds a context for a scope and puts back the previous binding at its end.
class HostContextBinding {
 public:
  explicit HostContextBinding(HostContext* context) : previous_(BindHostContext(context)) {}
  ~HostContextBinding() { BindHostContext(previous_); }
  HostContextBinding(const HostContextBinding&) = delete;
  HostContextBinding& operator=(const HostContextBinding&) = delete;

 private:
  HostContext* previous_;
};

// A context owned for a scope.
class OwnedHostContext {
 public:
  OwnedHostContext() : context_(CreateHostContext()) {}
  ~OwnedHostContext() { DestroyHostContext(context_); }
  OwnedHostContext(const OwnedHostContext&) = delete;
  OwnedHostContext& operator=(const OwnedHostContext&) = delete;
  HostContext* get() const { return context_; }

 private:
  HostContext* context_;
};

}  // namespace lw
