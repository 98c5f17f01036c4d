// The Windows backend of the layer's GL contexts (gl_backend.h): WGL contexts, each on a
// hidden window of its own that never shows. The contexts draw into the layer's
// framebuffer objects only, never into their windows.
//
// A window belongs to the thread that made it and only that thread may destroy it, while
// hosts make and drop instances on any thread (MLT's render threads, ffmpeg's filter
// thread) and may end a thread with its instances still alive. So the windows are made
// and destroyed by one thread of the layer's, which waits for messages as a window's
// thread must (so a program broadcasting to every window never waits on ours), while
// any window lives.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// After <windows.h>: nothing of the layer's own names is seen here.
#include "gl_backend.h"

namespace lw::detail {

FramebufferCalls gFramebufferCalls;

struct NativeContext {
  HWND window = nullptr;
  ::HDC dc = nullptr;
  HGLRC glrc = nullptr;
};

namespace {

constexpr UINT kMakeWindow = WM_APP + 1;     // lParam: HWND* to fill
constexpr UINT kDestroyWindow = WM_APP + 2;  // wParam: the HWND
constexpr UINT kQuit = WM_APP + 3;
constexpr wchar_t kWindowClass[] = L"lumaweave-fx GL";
constexpr wchar_t kControlClass[] = L"lumaweave-fx windows";

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&gFramebufferCalls), &module);
  return module;
}

LRESULT CALLBACK ControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kMakeWindow) {
    // A small popup, never shown; its own device context (CS_OWNDC) keeps the pixel
    // format for the contexts made on it.
    *reinterpret_cast<HWND*>(lParam) =
        ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0,
                          0, 16, 16, nullptr, nullptr, ThisModule(), nullptr);
    return 0;
  }
  if (message == kDestroyWindow) {
    ::DestroyWindow(reinterpret_cast<HWND>(wParam));
    return 0;
  }
  if (message == kQuit) {
    ::DestroyWindow(control);
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(control, message, wParam, lParam);
}

// The thread that owns the windows: started with the first window, ended (and joined)
// with the last, so that no thread of the layer's is left for the process's end to cut
// short (a thread killed there inside the window system's locks would leave the
// libraries' detaching waiting on them).
struct WindowThread {
  std::mutex mutex;  // held while a window is made or destroyed
  std::condition_variable started;
  bool registered = false;
  bool starting = false;
  HWND control = nullptr;
  std::thread thread;
  std::size_t windows = 0;  // live windows of GL contexts
};

WindowThread& TheWindowThread() {
  static WindowThread w;
  return w;
}

// Requires w.mutex: the thread and its message-only control window, started if need be.
bool Started(WindowThread& w, std::unique_lock<std::mutex>& lock) {
  if (w.control != nullptr) return true;
  if (!w.registered) {
    WNDCLASSEXW gl{};
    gl.cbSize = sizeof gl;
    gl.style = CS_OWNDC;
    gl.lpfnWndProc = ::DefWindowProcW;
    gl.hInstance = ThisModule();
    gl.lpszClassName = kWindowClass;
    WNDCLASSEXW owner = gl;
    owner.style = 0;
    owner.lpfnWndProc = ControlProc;
    owner.lpszClassName = kControlClass;
    if (::RegisterClassExW(&gl) == 0 || ::RegisterClassExW(&owner) == 0) return false;
    w.registered = true;
  }
  w.starting = true;
  w.thread = std::thread([&w] {
    HWND made = ::CreateWindowExW(0, kControlClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ThisModule(), nullptr);
    {
      std::lock_guard told(w.mutex);
      w.control = made;
      w.starting = false;
    }
    w.started.notify_all();
    if (made == nullptr) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  });
  w.started.wait(lock, [&] { return !w.starting; });
  if (w.control == nullptr) {
    w.thread.join();
    return false;
  }
  return true;
}

HWND MakeWindow() {
  WindowThread& w = TheWindowThread();
  std::unique_lock lock(w.mutex);
  if (!Started(w, lock)) return nullptr;
  HWND window = nullptr;
  ::SendMessageW(w.control, kMakeWindow, 0, reinterpret_cast<LPARAM>(&window));
  if (window != nullptr) {
    ++w.windows;
  } else if (w.windows == 0) {
    ::SendMessageW(w.control, kQuit, 0, 0);
    w.thread.join();
    w.control = nullptr;
  }
  return window;
}

void DestroyGLWindow(HWND window) {
  WindowThread& w = TheWindowThread();
  std::lock_guard lock(w.mutex);
  ::SendMessageW(w.control, kDestroyWindow, reinterpret_cast<WPARAM>(window), 0);
  if (--w.windows > 0) return;
  ::SendMessageW(w.control, kQuit, 0, 0);
  w.thread.join();
  w.control = nullptr;
}

// Requires the context current: the framebuffer calls, once.
bool LoadFramebufferCalls() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  FramebufferCalls& f = gFramebufferCalls;
  if (f.genFramebuffers != nullptr) return true;
  // Through the generic function type, which every function pointer converts to.
  const auto get = [](const char* name) { return reinterpret_cast<void (*)()>(::wglGetProcAddress(name)); };
  FramebufferCalls loaded;
  loaded.genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(get("glGenFramebuffers"));
  loaded.bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(get("glBindFramebuffer"));
  loaded.genRenderbuffers = reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(get("glGenRenderbuffers"));
  loaded.bindRenderbuffer = reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(get("glBindRenderbuffer"));
  loaded.renderbufferStorage =
      reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(get("glRenderbufferStorage"));
  loaded.framebufferRenderbuffer =
      reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(get("glFramebufferRenderbuffer"));
  loaded.checkFramebufferStatus =
      reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(get("glCheckFramebufferStatus"));
  loaded.deleteRenderbuffers =
      reinterpret_cast<PFNGLDELETERENDERBUFFERSPROC>(get("glDeleteRenderbuffers"));
  if (!loaded.genFramebuffers || !loaded.bindFramebuffer || !loaded.genRenderbuffers ||
      !loaded.bindRenderbuffer || !loaded.renderbufferStorage || !loaded.framebufferRenderbuffer ||
      !loaded.checkFramebufferStatus || !loaded.deleteRenderbuffers)
    return false;
  f = loaded;
  return true;
}

void Destroy(NativeContext* c) {
  if (c->glrc != nullptr) ::wglDeleteContext(c->glrc);
  if (c->window != nullptr) DestroyGLWindow(c->window);
  delete c;
}

}  // namespace

HostBinding HostBinding::Capture() {
  HostBinding b;
  b.context_ = ::wglGetCurrentContext();
  if (b.context_ != nullptr) b.dc_ = ::wglGetCurrentDC();
  return b;
}

NativeContext* CreateNativeContext() {
  // One at a time: Wine's pixel formats and contexts, made on several threads at once,
  // fail now and then (seen with three instances starting together).
  static std::mutex making;
  std::lock_guard lock(making);
  auto* c = new NativeContext;
  c->window = MakeWindow();
  if (c->window != nullptr) c->dc = ::GetDC(c->window);
  if (c->dc == nullptr) {
    Destroy(c);
    return nullptr;
  }
  ::PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 24;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ::ChoosePixelFormat(c->dc, &pfd);
  if (format == 0 || !::SetPixelFormat(c->dc, format, &pfd) ||
      (c->glrc = ::wglCreateContext(c->dc)) == nullptr) {
    Destroy(c);
    return nullptr;
  }
  // The framebuffer calls come from a current context.
  const HostBinding before = HostBinding::Capture();
  const bool loaded = BindOurs(before, c) && LoadFramebufferCalls();
  RestoreBinding(before, c);
  if (!loaded) {
    Destroy(c);
    return nullptr;
  }
  return c;
}

void DestroyNativeContext(NativeContext* context) {
  if (context != nullptr) Destroy(context);
}

bool BindOurs(const HostBinding&, NativeContext* context) {
  return ::wglMakeCurrent(context->dc, context->glrc) != FALSE;
}

void RestoreBinding(const HostBinding& before, NativeContext* ours) {
  if (before.context() != nullptr)
    ::wglMakeCurrent(static_cast<::HDC>(before.dc()), static_cast<HGLRC>(before.context()));
  else if (::wglGetCurrentContext() == ours->glrc)
    ::wglMakeCurrent(nullptr, nullptr);
}

}  // namespace lw::detail
