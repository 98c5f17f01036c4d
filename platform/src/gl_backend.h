// The system's GL contexts under the layer's (gl_context.cpp): each of the layer's
// rendering contexts draws with one context of the system's, which draws nowhere but
// into the layer's framebuffer objects. A backend file per system makes them:
// egl_backend.cpp (Mesa through EGL, no window system) on Linux, wgl_backend.cpp (WGL
// on a hidden window of the layer's own) on Windows. HostBinding is what a thread had
// current before one of ours, given back when ours is released.
#pragma once
#if defined(_WIN32)
#include "wgl_binding.h"
#else
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "host_binding.h"
#endif

namespace lw::detail {

struct NativeContext;

// A context of the system's, with the calling thread's binding as it was. Null when
// the system gives none. Any thread may make and destroy one; it is current on one
// thread at a time.
NativeContext* CreateNativeContext();
void DestroyNativeContext(NativeContext* context);
// Makes `context` current on the calling thread in place of what `before` captured.
bool BindOurs(const HostBinding& before, NativeContext* context);
// Drops `ours` if it is current on the calling thread and binds again what `before`
// captured.
void RestoreBinding(const HostBinding& before, NativeContext* ours);

}  // namespace lw::detail
