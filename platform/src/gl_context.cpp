// Pixel formats and rendering contexts on memory device contexts, on a context of the
// system's underneath (gl_backend.h: EGL on Linux, WGL on Windows): each context draws
// into a framebuffer object of its bitmap's size. Releasing it leaves the picture there, owed to the bitmap: a BitBlt
// from the bitmap copies it straight onto the surface, and anything else that needs the
// bitmap's bits (GdiFlush, another drawing in the framebuffer, the context's deletion)
// reads it into the bitmap first.
#include "gl_backend.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <mutex>
#include <thread>

#include "gdi_objects.h"
#include "lw/faults.h"
#include "lw/glcontext.h"

namespace lw {

struct GLContext : detail::Object {
  GLContext() : Object(detail::Kind::GLContext) {}
  detail::NativeContext* native = nullptr;  // the system's context it draws with
  GLuint framebuffer = 0, colour = 0, depth = 0;
  LONG width = 0, height = 0;
  int depthBits = 0;
  GLenum depthFormat = 0;
  int pixelFormat = 0;
  bool current = false;
  std::thread::id thread;  // where it is current
  Bitmap* owes = nullptr;  // the bitmap whose picture the framebuffer holds, not yet read
};

namespace {

using detail::Kind;
using detail::ContextMutex;

constexpr int kOnlyPixelFormat = 1;
std::atomic<std::size_t> gGLContextsLive{0};  // process-wide, for tests

// Per thread: which of our contexts is current, for which device context, and what
// the thread had before the first of them was made current.
struct ThreadState {
  GLContext* current = nullptr;
  DeviceContext* dc = nullptr;
  detail::HostBinding before;
};
thread_local ThreadState tState;

// Requires our context current. Colour RGBA8 and the depth buffer asked for, 32 bits
// falling back to 24 where refused.
bool MakeFramebuffer(GLContext* c, int depthBitsAsked) {
  glGenFramebuffers(1, &c->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
  glGenRenderbuffers(1, &c->colour);
  glBindRenderbuffer(GL_RENDERBUFFER, c->colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, c->width, c->height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, c->colour);
  if (depthBitsAsked > 0) {
    const struct {
      GLenum format;
      int bits;
    } depths[] = {{GL_DEPTH_COMPONENT32, 32}, {GL_DEPTH_COMPONENT24, 24}, {GL_DEPTH_COMPONENT16, 16}};
    for (const auto& d : depths) {
      if (d.bits > depthBitsAsked && d.bits != 24) continue;
      while (glGetError() != GL_NO_ERROR) {
      }
      glGenRenderbuffers(1, &c->depth);
      glBindRenderbuffer(GL_RENDERBUFFER, c->depth);
      glRenderbufferStorage(GL_RENDERBUFFER, d.format, c->width, c->height);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, c->depth);
      if (glGetError() == GL_NO_ERROR &&
          glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        c->depthBits = d.bits;
        c->depthFormat = d.format;
        break;
      }
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
      glDeleteRenderbuffers(1, &c->depth);
      c->depth = 0;
    }
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Without a window the default viewport would be empty: the whole bitmap, as a
  // context on a memory device context has it.
  glViewport(0, 0, c->width, c->height);
  // A new renderbuffer's content is undefined, and every release reads it back into the
  // bitmap: start black (and at the far depth), as a fresh bitmap is, so a frame shown
  // before anything was drawn is black on every driver. The clear values are GL's
  // defaults, so no state the plug-ins see changes.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  return true;
}

// Requires `c` current. Gives the framebuffer's buffers a new size, as a context on a
// memory device context follows the bitmap selected into it. The viewport is left as
// it was (the renderer sets its own); the new buffers start black and at the far depth.
// False when the driver refuses the size: the buffers keep the old one.
bool ResizeFramebuffer(GLContext* c, LONG width, LONG height) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
  if (width > largest || height > largest) return false;
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindRenderbuffer(GL_RENDERBUFFER, c->colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  if (c->depth != 0) {
    glBindRenderbuffer(GL_RENDERBUFFER, c->depth);
    glRenderbufferStorage(GL_RENDERBUFFER, c->depthFormat, width, height);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  const bool ok = glGetError() == GL_NO_ERROR &&
                  glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!ok) {
    // Out of memory for the new size: back to the old one, which the driver gave before.
    glBindRenderbuffer(GL_RENDERBUFFER, c->colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, c->width, c->height);
    if (c->depth != 0) {
      glBindRenderbuffer(GL_RENDERBUFFER, c->depth);
      glRenderbufferStorage(GL_RENDERBUFFER, c->depthFormat, c->width, c->height);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
  } else {
    c->width = width;
    c->height = height;
  }
  // Cleared with GL's default clear values, saving and restoring the context's own.
  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPopAttrib();
  return ok;
}

// Requires `c` bound with its framebuffer. Reads `rows` framebuffer rows from `first` up,
// `width` pixels from `x`, as RGBA, which the driver copies as it stores them (reading
// BGRA directly costs ten times as much), a band of rows at a time into a buffer that
// stays in the cache; `take(y, rgba)` puts framebuffer row y where it goes, in one pass
// over the destination's memory.
template <class Take>
void ReadRows(LONG x, LONG first, LONG width, LONG rows, Take take) {
  if (width <= 0 || rows <= 0) return;
  // About 256 KB a band: well inside the second-level cache beside the rows written.
  const LONG bandRows = std::max<LONG>(1, (256 * 1024) / (width * 4));
  thread_local std::vector<std::uint8_t> band;
  band.resize(static_cast<std::size_t>(width) * std::min(bandRows, rows) * 4);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  for (LONG top = 0; top < rows; top += bandRows) {
    const LONG n = std::min(bandRows, rows - top);
    glReadPixels(x, first + top, width, n, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    for (LONG y = 0; y < n; ++y) take(first + top + y, band.data() + static_cast<std::size_t>(y) * width * 4);
  }
  glPopClientAttrib();
}

// Requires `c` bound with its framebuffer. Reads its picture into bitmap `b`, rows
// bottom-up as both keep them, in the bitmap's order; depths below 32 bits keep the top
// bits of each channel, as every conversion of the layer does.
void ReadBack(GLContext* c, Bitmap* b) {
  const LONG width = std::min(b->width, c->width), height = std::min(b->height, c->height);
  ReadRows(0, 0, width, height, [&](LONG y, const std::uint8_t* in) {
    std::uint8_t* out = b->bits.get() + static_cast<std::size_t>(y) * b->stride;
    if (b->bitCount == 32) {
      SwapRedAndBlue(reinterpret_cast<const std::uint32_t*>(in), reinterpret_cast<std::uint32_t*>(out),
                     static_cast<std::size_t>(width));
      return;
    }
    for (LONG x = 0; x < width; ++x, in += 4) {
      const unsigned red = in[0], green = in[1], blue = in[2];
      if (b->bitCount == 24) {
        out[x * 3] = static_cast<std::uint8_t>(blue);
        out[x * 3 + 1] = static_cast<std::uint8_t>(green);
        out[x * 3 + 2] = static_cast<std::uint8_t>(red);
      } else if (b->bitCount == 16) {
        const std::uint16_t p = Pack16(red, green, blue, b->layout16);
        std::memcpy(out + x * 2, &p, 2);
      } else {
        out[x] = static_cast<std::uint8_t>((red & 0xE0) | ((green & 0xE0) >> 3) | (blue >> 6));
      }
    }
  });
}

// Requires ContextMutex. Runs `read` with `c` bound on this thread and its framebuffer
// bound: as it is when `c` is current here, else bound for the call with the thread's
// own binding put back after. False when `c` is current on another thread.
template <class Read>
bool WithBound(GLContext* c, Read read) {
  if (tState.current == c) {
    glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
    read();
    return true;
  }
  if (c->current) return false;
  const detail::HostBinding before = detail::HostBinding::Capture();
  const bool bound = detail::BindOurs(before, c->native);
  if (bound) {
    glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
    read();
  }
  detail::RestoreBinding(before, c->native);
  return bound;
}

// Requires ContextMutex: `c` owes nothing any more (and its bitmap is owed nothing).
void Unlink(GLContext* c) {
  if (c->owes == nullptr) return;
  c->owes->owedBy = nullptr;
  c->owes = nullptr;
}

// Requires ContextMutex and `c` bound with its framebuffer, about to draw for `next`: a
// picture it owes another bitmap is read into that bitmap first; one it owes `next` is
// about to be drawn over, as the bitmap's picture is whatever the drawing leaves.
void SettleBefore(GLContext* c, const Bitmap* next) {
  if (c->owes != nullptr && c->owes != next) ReadBack(c, c->owes);
  Unlink(c);
}

// Requires ContextMutex: the drawing `c` leaves in its framebuffer is the picture of the
// bitmap selected into `dc` (which no earlier context's picture is any more).
void Owe(GLContext* c, DeviceContext* dc) {
  Unlink(c);
  if (detail::Live<DeviceContext>(dc, Kind::DeviceContext) == nullptr || dc->bitmap == nullptr) return;
  if (dc->bitmap->owedBy != nullptr) Unlink(dc->bitmap->owedBy);
  c->owes = dc->bitmap;
  dc->bitmap->owedBy = c;
}

// Requires ContextMutex: drops this thread's current context of ours, reading it back.
void ReleaseCurrent(bool readBack) {
  GLContext* c = tState.current;
  if (c == nullptr) return;
  if (readBack) Owe(c, tState.dc);
  c->current = false;
  tState.current = nullptr;
  tState.dc = nullptr;
  detail::RestoreBinding(tState.before, c->native);
}

}  // namespace

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* pfd) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DeviceContext>(dc, Kind::DeviceContext);
  if (d == nullptr || d->type != DeviceContext::Type::Memory || pfd == nullptr) return 0;
  if (pfd->nSize != sizeof(PIXELFORMATDESCRIPTOR) || pfd->nVersion != 1) return 0;
  const DWORD needed = PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL;
  if ((pfd->dwFlags & needed) != needed || (pfd->dwFlags & (PFD_DOUBLEBUFFER | PFD_DRAW_TO_WINDOW)))
    return 0;
  if (pfd->iPixelType != PFD_TYPE_RGBA) return 0;
  if (TakeFault(Fault::ChoosePixelFormat)) return 0;
  return kOnlyPixelFormat;
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* pfd) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DeviceContext>(dc, Kind::DeviceContext);
  if (d == nullptr || d->type != DeviceContext::Type::Memory || format != kOnlyPixelFormat ||
      d->pixelFormat != 0)
    return FALSE;
  if (TakeFault(Fault::SetPixelFormat)) return FALSE;
  d->pixelFormat = format;
  d->depthBitsAsked = pfd != nullptr ? pfd->cDepthBits : 32;
  return TRUE;
}

HGLRC CreateGLContext(HDC dc) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DeviceContext>(dc, Kind::DeviceContext);
  if (d == nullptr || d->type != DeviceContext::Type::Memory || d->pixelFormat == 0 ||
      d->bitmap == nullptr)
    return nullptr;
  if (TakeFault(Fault::CreateContext)) return nullptr;
  detail::NativeContext* native = detail::CreateNativeContext();
  if (native == nullptr) return nullptr;
  auto* c = new GLContext;
  c->native = native;
  c->width = d->bitmap->width;
  c->height = d->bitmap->height;
  c->pixelFormat = d->pixelFormat;
  const detail::HostBinding before = detail::HostBinding::Capture();
  const bool made = detail::BindOurs(before, native) && MakeFramebuffer(c, d->depthBitsAsked);
  detail::RestoreBinding(before, native);
  if (!made) {
    detail::DestroyNativeContext(native);
    delete c;
    return nullptr;
  }
  detail::Register(c);
  detail::Current().glContexts.push_back(c);
  ++gGLContextsLive;
  return c;
}

BOOL MakeCurrent(HDC dc, HGLRC context) {
  std::lock_guard lock(ContextMutex());
  if (dc == nullptr && context == nullptr) {
    ReleaseCurrent(true);
    return TRUE;
  }
  auto* d = detail::Live<DeviceContext>(dc, Kind::DeviceContext);
  auto* c = detail::Live<GLContext>(context, Kind::GLContext);
  if (d == nullptr || c == nullptr || d->type != DeviceContext::Type::Memory ||
      d->pixelFormat != c->pixelFormat || d->bitmap == nullptr)
    return FALSE;
  if (c->current && c->thread != std::this_thread::get_id()) return FALSE;
  if (tState.current == c) {
    SettleBefore(c, d->bitmap);
    if ((d->bitmap->width != c->width || d->bitmap->height != c->height) &&
        !ResizeFramebuffer(c, d->bitmap->width, d->bitmap->height))
      return FALSE;
    tState.dc = d;
    return TRUE;
  }
  if (tState.current != nullptr) {
    // Switching between two of ours: the first is released, owing its bitmap, and what
    // the thread had before either stays the binding to return to.
    Owe(tState.current, tState.dc);
    tState.current->current = false;
  } else {
    tState.before = detail::HostBinding::Capture();
  }
  if (!detail::BindOurs(tState.before, c->native)) {
    tState.current = nullptr;
    tState.dc = nullptr;
    detail::RestoreBinding(tState.before, c->native);
    return FALSE;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
  SettleBefore(c, d->bitmap);
  if ((d->bitmap->width != c->width || d->bitmap->height != c->height) &&
      !ResizeFramebuffer(c, d->bitmap->width, d->bitmap->height)) {
    tState.current = nullptr;
    tState.dc = nullptr;
    detail::RestoreBinding(tState.before, c->native);
    return FALSE;
  }
  c->current = true;
  c->thread = std::this_thread::get_id();
  tState.current = c;
  tState.dc = d;
  return TRUE;
}

BOOL DeleteGLContext(HGLRC context) {
  std::lock_guard lock(ContextMutex());
  auto* c = detail::Live<GLContext>(context, Kind::GLContext);
  if (c == nullptr) return FALSE;
  if (c->current) {
    if (c->thread != std::this_thread::get_id()) return FALSE;
    ReleaseCurrent(false);
  }
  // A picture still owed goes into its bitmap before the framebuffer goes.
  if (c->owes != nullptr) WithBound(c, [&] { ReadBack(c, c->owes); });
  Unlink(c);
  // The framebuffer and its buffers belong to the context and go with it.
  detail::DestroyNativeContext(c->native);
  std::erase(detail::Current().glContexts, c);
  detail::Unregister(c);
  --gGLContextsLive;
  delete c;
  return TRUE;
}

void SettleBitmap(Bitmap* b) {
  GLContext* c = b->owedBy;
  if (c == nullptr) return;
  WithBound(c, [&] { ReadBack(c, b); });
  Unlink(c);
}

void ForgetBitmap(Bitmap* b) {
  if (b->owedBy != nullptr) Unlink(b->owedBy);
}

bool CopyOwedPicture(Bitmap* b, int srcX, int srcY, int width, int height, Surface* s, int x, int y) {
  GLContext* c = b->owedBy;
  if (c == nullptr || b->bitCount != 32 || s->layout != DisplayMode::Rgb888 || c->width != b->width ||
      c->height != b->height)
    return false;
  // Picture row r from the top is framebuffer row height - 1 - r.
  const LONG first = b->height - srcY - height;
  const bool streaming = std::size_t{4} * width * height >= kStreamingBytes;
  const bool read = WithBound(c, [&] {
    ReadRows(srcX, first, width, height, [&](LONG fbRow, const std::uint8_t* rgba) {
      const auto row = static_cast<DWORD>(y + (b->height - 1 - fbRow - srcY));
      CopyOpaque(reinterpret_cast<const std::uint32_t*>(rgba),
                 reinterpret_cast<std::uint32_t*>(s->Row(row) + std::size_t{4} * x),
                 static_cast<std::size_t>(width), streaming);
    });
  });
#if defined(__x86_64__)
  if (streaming) _mm_sfence();
#endif
  return read;
}

BOOL GdiFlush() {
  std::lock_guard lock(ContextMutex());
  for (GLContext* c : detail::Current().glContexts)
    if (c->owes != nullptr) SettleBitmap(c->owes);
  return TRUE;
}

int GLContextDepthBits(HGLRC context) {
  std::lock_guard lock(ContextMutex());
  auto* c = detail::Live<GLContext>(context, Kind::GLContext);
  return c != nullptr ? c->depthBits : 0;
}

std::size_t LiveGLContextCount() {
  return gGLContextsLive;
}

#if defined(_WIN32)
// WGL has one display, the system's: the renderer of a context of the backend's. (The
// EGL backend describes its two displays itself.)
std::vector<GLDisplayDescription> DescribeGLDisplays() {
  detail::NativeContext* context = detail::CreateNativeContext();
  if (context == nullptr) return {};
  const detail::HostBinding before = detail::HostBinding::Capture();
  std::string renderer = "(no OpenGL context)";
  if (detail::BindOurs(before, context)) {
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (text != nullptr) renderer = text;
  }
  detail::RestoreBinding(before, context);
  detail::DestroyNativeContext(context);
  return {{"WGL", renderer}};
}
#endif

}  // namespace lw
