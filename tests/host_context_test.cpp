// A host that draws with GL itself, on an X display: its context is current on the
// thread that creates a GL plug-in, runs its frames and releases it. The plug-in must
// render exactly what it renders with no context around, and every call must hand the
// host back its own context, drawables and state.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "virtual_display.h"
// Xlib's macros (None, True, Bool, ...) would break the headers above: last.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace lw::test {
namespace {

using Frame = std::vector<std::uint16_t>;

// Values far from GL's defaults, so a context that lost its state shows it.
constexpr float kClear[4] = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr GLint kViewport[4] = {3, 5, 40, 30};

// The host's own context on a small drawable, made current by the constructor.
class HostContext {
 public:
  virtual ~HostContext() = default;
  // Whether the thread has exactly the binding the constructor made.
  virtual bool IsCurrent() const = 0;
  virtual std::string Describe() const = 0;
};

// GLX on a mapped, double-buffered window, as SDL, Qt or GTK windows draw.
class GlxHost : public HostContext {
 public:
  explicit GlxHost(Display* x) : x_(x) {
    const int attribs[] = {GLX_DRAWABLE_TYPE,
                           GLX_WINDOW_BIT,
                           GLX_RENDER_TYPE,
                           GLX_RGBA_BIT,
                           GLX_RED_SIZE,
                           8,
                           GLX_GREEN_SIZE,
                           8,
                           GLX_BLUE_SIZE,
                           8,
                           GLX_DOUBLEBUFFER,
                           True,
                           None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(x_, DefaultScreen(x_), attribs, &count);
    if (configs == nullptr) return;
    const GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(x_, config);
    if (visual == nullptr) return;
    XSetWindowAttributes wa{};
    wa.colormap = colormap_ =
        XCreateColormap(x_, RootWindow(x_, visual->screen), visual->visual, AllocNone);
    window_ = XCreateWindow(x_, RootWindow(x_, visual->screen), 0, 0, 64, 48, 0, visual->depth,
                            InputOutput, visual->visual, CWColormap, &wa);
    XFree(visual);
    XMapWindow(x_, window_);
    XSync(x_, False);
    context_ = glXCreateNewContext(x_, config, GLX_RGBA_TYPE, nullptr, True);
    if (context_ != nullptr && !glXMakeContextCurrent(x_, window_, window_, context_)) {
      glXDestroyContext(x_, context_);
      context_ = nullptr;
    }
  }
  ~GlxHost() override {
    glXMakeContextCurrent(x_, None, None, nullptr);
    if (context_ != nullptr) glXDestroyContext(x_, context_);
    if (window_ != 0) XDestroyWindow(x_, window_);
    if (colormap_ != 0) XFreeColormap(x_, colormap_);
  }
  bool IsCurrent() const override {
    return context_ != nullptr && glXGetCurrentContext() == context_ &&
           glXGetCurrentDisplay() == x_ && glXGetCurrentDrawable() == window_ &&
           glXGetCurrentReadDrawable() == window_ && eglGetCurrentContext() == EGL_NO_CONTEXT;
  }
  std::string Describe() const override { return "GLX context on a window"; }

 private:
  Display* x_;
  Colormap colormap_ = 0;
  Window window_ = 0;
  GLXContext context_ = nullptr;
};

// EGL on the X11 display with a pbuffer, in desktop GL or in GL ES (then the thread's
// bound API is GL ES, which must survive too).
class EglHost : public HostContext {
 public:
  EglHost(Display* x, EGLenum api) : api_(api) {
    display_ = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
    const EGLint renderable = api == EGL_OPENGL_API ? EGL_OPENGL_BIT : EGL_OPENGL_ES2_BIT;
    const EGLint attribs[] = {EGL_SURFACE_TYPE,
                              EGL_PBUFFER_BIT,
                              EGL_RENDERABLE_TYPE,
                              renderable,
                              EGL_RED_SIZE,
                              8,
                              EGL_GREEN_SIZE,
                              8,
                              EGL_BLUE_SIZE,
                              8,
                              EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(display_, attribs, &config, 1, &count) || count < 1) return;
    const EGLint size[] = {EGL_WIDTH, 64, EGL_HEIGHT, 48, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, config, size);
    eglBindAPI(api);
    const EGLint es2[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
    context_ =
        eglCreateContext(display_, config, EGL_NO_CONTEXT, api == EGL_OPENGL_API ? nullptr : es2);
    if (surface_ == EGL_NO_SURFACE || context_ == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display_, surface_, surface_, context_))
      context_ = EGL_NO_CONTEXT;
  }
  ~EglHost() override {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(display_);  // destroys the context and the surface
    eglBindAPI(EGL_OPENGL_ES_API);
  }
  bool IsCurrent() const override {
    return context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_ &&
           eglGetCurrentDisplay() == display_ && eglGetCurrentSurface(EGL_DRAW) == surface_ &&
           eglGetCurrentSurface(EGL_READ) == surface_ && eglQueryAPI() == api_ &&
           glXGetCurrentContext() == nullptr;
  }
  std::string Describe() const override {
    return api_ == EGL_OPENGL_API ? "EGL desktop GL context on the X11 display"
                                  : "EGL GL ES context on the X11 display";
  }

 private:
  EGLenum api_;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
};

enum class HostKind { Glx, EglDesktop, EglEs };
const char* Name(HostKind kind) {
  return kind == HostKind::Glx ? "Glx" : kind == HostKind::EglDesktop ? "EglDesktop" : "EglEs";
}
void PrintTo(HostKind kind, std::ostream* out) {
  *out << Name(kind);
}

std::unique_ptr<HostContext> MakeHost(HostKind kind, Display* x) {
  if (kind == HostKind::Glx) return std::make_unique<GlxHost>(x);
  return std::make_unique<EglHost>(
      x, kind == HostKind::EglDesktop ? EGL_OPENGL_API : EGL_OPENGL_ES_API);
}

// Sets the host's state: clear colour, viewport, a texture of its own bound.
GLuint SetHostState() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
  glViewport(kViewport[0], kViewport[1], kViewport[2], kViewport[3]);
  return texture;
}

// Checks that the host's state is as it set it, and that it can still draw into its
// own drawable: a clear there reads back in its clear colour.
void ExpectHostIntact(const HostContext& host, GLuint texture, const std::string& when) {
  SCOPED_TRACE(host.Describe() + ", " + when);
  ASSERT_TRUE(host.IsCurrent()) << "the host's context is not current with its own drawables";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  GLfloat clear[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(clear[i], kClear[i]) << "clear colour " << i;
  GLint bound = 0, viewport[4] = {};
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), texture);
  glGetIntegerv(GL_VIEWPORT, viewport);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(viewport[i], kViewport[i]) << "viewport " << i;
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char pixel[4] = {};
  glReadPixels(kViewport[0], kViewport[1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_NEAR(pixel[0], 64, 1);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_NEAR(pixel[2], 191, 1);
}

constexpr int kFrames = 6;

// gl_room's frames from CeateDll to ReleaseDll; `afterEachCall` runs after every entry
// point the host calls.
template <class Check>
std::vector<Frame> RunRoom(Check afterEachCall) {
  auto environment = FreshHost();
  host::PluginLibrary plugin(PrivateCopy("gl_room"));
  ScriptedRun run(plugin, *environment);
  std::vector<Frame> frames;
  EXPECT_TRUE(run.Start());
  afterEachCall("after CeateDll");
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(run.Step({}, i == 0), 1) << "frame " << i;
    afterEachCall("after frame " + std::to_string(i));
    frames.push_back(run.output());
  }
  run.Finish();
  afterEachCall("after ReleaseDll");
  return frames;
}

class HostContextTest : public OnVirtualDisplay<::testing::TestWithParam<HostKind>> {
 protected:
  void SetUp() override {
    OnVirtualDisplay::SetUp();
    if (HasFatalFailure()) return;
    x_ = XOpenDisplay(DisplayName().c_str());
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  Display* x_ = nullptr;
};

TEST_P(HostContextTest, GlPluginRendersAsHeadlessAndLeavesTheHostsContextAsItWas) {
  const std::vector<Frame> headless = RunRoom([](const std::string&) {});

  const auto host = MakeHost(GetParam(), x_);
  ASSERT_TRUE(host->IsCurrent()) << host->Describe() << " could not be made";
  const GLuint texture = SetHostState();
  ExpectHostIntact(*host, texture, "before the plug-in");
  const std::vector<Frame> withHost =
      RunRoom([&](const std::string& when) { ExpectHostIntact(*host, texture, when); });

  ASSERT_EQ(withHost.size(), headless.size());
  for (std::size_t i = 0; i < headless.size(); ++i)
    EXPECT_TRUE(withHost[i] == headless[i]) << host->Describe() << ": frame " << i << " differs";
  // The room moves: equal frames are not just the input handed back.
  EXPECT_FALSE(headless.back() == PatternFrame(320, 240, kFrames - 1));
  glDeleteTextures(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostContextTest,
                         ::testing::Values(HostKind::Glx, HostKind::EglDesktop, HostKind::EglEs),
                         [](const auto& info) { return std::string(Name(info.param)); });

}  // namespace
}  // namespace lw::test
