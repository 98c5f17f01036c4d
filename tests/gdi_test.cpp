// The platform's device contexts, bitmaps, text and offscreen GL contexts: the rules
// of a surface's context, the checks on bitmap headers, the copy onto a surface in
// both 16-bit layouts, the notice's text, and GL contexts made current and released
// on several threads without disturbing a context the thread had before.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "egl_devices.h"
#include "gl_frames.h"
#include "lw/gl/frame_path.h"
#include "lw/gl/renderer.h"
#include "lw/host/frames.h"
#include "lw/platform.h"

namespace lw::test {
namespace {

// Records how many device contexts, bitmaps and GL contexts are alive when each test starts, and
// checks in TearDown that the test gave back everything it made.
class GdiTest : public ::testing::Test {
 protected:
  // The counts are taken after the fresh host exists, and host_ outlives TearDown's checks, so
  // whatever the host itself holds is in both the baseline and the final count.
  void SetUp() override {
    host_ = FreshHost();
    dcs_ = LiveDeviceContextCount();
    bitmaps_ = LiveBitmapCount();
    contexts_ = LiveGLContextCount();
  }
  void TearDown() override {
    // Faults armed but never triggered and a changed display depth are reset before the counts are
    // compared, so neither carries into the next test.
    ClearFaults();
    SetDisplayDepth(32);
    EXPECT_EQ(LiveDeviceContextCount(), dcs_);
    EXPECT_EQ(LiveBitmapCount(), bitmaps_);
    EXPECT_EQ(LiveGLContextCount(), contexts_);
  }
  // A memory context holding a 32-bit bitmap of the given size.
  struct MemoryBitmap {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    std::uint8_t* bits = nullptr;
    // The bitmap is deselected before it is deleted, because DeleteObject refuses a bitmap still
    // selected into a context (see BitmapHeadersAreChecked's neighbour test); the context goes
    // last.
    ~MemoryBitmap() {
      SelectObject(dc, nullptr);
      DeleteObject(bitmap);
      DeleteDC(dc);
    }
  };
  // Builds the header with gl::MakeBitmapInfo, makes a DIB section whose pixel memory lands in
  // m.bits, and selects it into the new context; from then on no other context can select that
  // bitmap.
  static void Make(MemoryBitmap& m, int width, int height, int depth = 32) {
    m.dc = CreateCompatibleDC(nullptr);
    const auto block = gl::MakeBitmapInfo(width, height, depth);
    void* bits = nullptr;
    m.bitmap = CreateDIBSection(nullptr, block.info(), block.usage, &bits, nullptr, 0);
    m.bits = static_cast<std::uint8_t*>(bits);
    SelectObject(m.dc, m.bitmap);
  }
  // Made in SetUp for each test; tests that need a particular 16-bit layout make their own host
  // instead.
  std::unique_ptr<host::HostEnvironment> host_;
  std::size_t dcs_ = 0, bitmaps_ = 0, contexts_ = 0;
};

TEST_F(GdiTest, ASurfaceWithItsContextOutIsBusy) {
  host::HostSurface s(host_->directDraw(), 32, 16);
  HDC dc = nullptr, second = nullptr;
  // The surface is 32 by 16 pixels; its context reports the default host's 16 bits a pixel.
  ASSERT_EQ(GetDC(s.get(), &dc), DD_OK);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 16);
  // While one context is out, a second GetDC, a Lock and a Blt in either direction are all
  // refused.
  EXPECT_EQ(GetDC(s.get(), &second), DDERR_DCALREADYCREATED);
  DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
  EXPECT_EQ(Lock(s.get(), nullptr, &desc, 0, nullptr), DDERR_SURFACEBUSY);
  host::HostSurface other(host_->directDraw(), 32, 16);
  EXPECT_EQ(Blt(s.get(), nullptr, other.get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(Blt(other.get(), nullptr, s.get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
  // A context is released only through the surface that handed it out, and only once.
  EXPECT_EQ(ReleaseDC(other.get(), dc), DDERR_NODC);
  EXPECT_EQ(ReleaseDC(s.get(), nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(ReleaseDC(s.get(), dc), DD_OK);
  EXPECT_EQ(ReleaseDC(s.get(), dc), DDERR_NODC);
  EXPECT_EQ(SetBkColor(dc, 0), CLR_INVALID) << "a released context is stale";
  // The rule also runs the other way: a locked surface gives no context until it is unlocked.
  ASSERT_EQ(Lock(s.get(), nullptr, &desc, 0, nullptr), DD_OK);
  EXPECT_EQ(GetDC(s.get(), &dc), DDERR_SURFACEBUSY) << "locked";
  Unlock(s.get(), nullptr);
  EXPECT_EQ(GetDC(nullptr, &dc), DDERR_INVALIDOBJECT);
  EXPECT_EQ(GetDC(s.get(), nullptr), DDERR_INVALIDPARAMS);
  // The armed GetDC fault makes the next call fail with DDERR_CANTCREATEDC even on a surface that
  // would otherwise give one.
  InjectFault(Fault::GetDC, 1);
  EXPECT_EQ(GetDC(s.get(), &dc), DDERR_CANTCREATEDC);
  // A context still out goes with its surface.
  Surface* loose = nullptr;
  ASSERT_EQ(CreateHostSurface(host_->directDraw(), 8, 8, 0, &loose), DD_OK);
  ASSERT_EQ(GetDC(loose, &dc), DD_OK);
  // The surface is released with its context still out; TearDown's device-context count shows that
  // the context went with it.
  Release(loose);
}

TEST_F(GdiTest, BitmapHeadersAreChecked) {
  auto block = gl::MakeBitmapInfo(16, 8, 32);
  // The pointer is taken afresh on each call because block is reassigned below, and the old bytes'
  // address need not hold.
  auto header = [&] { return reinterpret_cast<BITMAPINFOHEADER*>(block.bytes.data()); };
  // Each case spoils one field of an otherwise valid 16 by 8, 32-bit header, or the usage passed
  // beside it.
  struct Case {
    const char* what;
    void (*spoil)(BITMAPINFOHEADER*, UINT*);
  } cases[] = {
      {"header size", [](BITMAPINFOHEADER* h, UINT*) { h->biSize = 12; }},
      {"planes", [](BITMAPINFOHEADER* h, UINT*) { h->biPlanes = 2; }},
      {"depth", [](BITMAPINFOHEADER* h, UINT*) { h->biBitCount = 12; }},
      {"zero width", [](BITMAPINFOHEADER* h, UINT*) { h->biWidth = 0; }},
      {"huge", [](BITMAPINFOHEADER* h, UINT*) { h->biHeight = 1 << 20; }},
      {"palette at 32 bits", [](BITMAPINFOHEADER*, UINT* u) { *u = DIB_PAL_COLORS; }},
      {"bit fields at 32 bits", [](BITMAPINFOHEADER* h, UINT*) { h->biCompression = BI_BITFIELDS; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh valid block for every case, so each failure comes from that case's single change
    // alone.
    block = gl::MakeBitmapInfo(16, 8, 32);
    UINT usage = block.usage;
    c.spoil(header(), &usage);
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, block.info(), usage, &bits, nullptr, 0), nullptr);
  }
  block = gl::MakeBitmapInfo(16, 8, 16);
  // Offset 40 is just past the 40-byte BITMAPINFOHEADER, where a 16-bit header keeps its three
  // 4-byte colour masks; zeroing those 12 bytes leaves a bit-fields header with no masks.
  std::memset(block.bytes.data() + 40, 0, 12);  // no masks
  EXPECT_EQ(CreateDIBSection(nullptr, block.info(), block.usage, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, 0, nullptr, nullptr, 0), nullptr);
  // With a valid header again, the armed fault alone makes creation fail.
  InjectFault(Fault::DibSection, 1);
  block = gl::MakeBitmapInfo(16, 8, 32);
  EXPECT_EQ(CreateDIBSection(nullptr, block.info(), block.usage, nullptr, nullptr, 0), nullptr);
  InjectFault(Fault::MemoryDC, 1);
  EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);
}

TEST_F(GdiTest, ContextsReportTheDisplayDepthAndBitmapsBelongToOneContext) {
  for (int depth : {8, 16, 24, 32}) {
    ASSERT_TRUE(SetDisplayDepth(depth));
    HDC screen = GetScreenDC();
    // A memory context made compatible with the screen's context reports the depth the display was
    // set to.
    HDC m = CreateCompatibleDC(screen);
    ReleaseScreenDC(screen);
    EXPECT_EQ(GetDeviceCaps(m, BITSPIXEL), depth);
    DeleteDC(m);
  }
  // 15 is refused, unlike the four depths tried above.
  EXPECT_FALSE(SetDisplayDepth(15));
  MemoryBitmap a;
  Make(a, 8, 8);
  HDC b = CreateCompatibleDC(nullptr);
  // Selecting a.bitmap into b fails and returns no previous object, because a.dc still holds it.
  EXPECT_EQ(SelectObject(b, a.bitmap), nullptr) << "already selected elsewhere";
  EXPECT_EQ(DeleteObject(a.bitmap), FALSE) << "still selected";
  EXPECT_EQ(DeleteDC(b), TRUE);
  // A context already deleted cannot be deleted again.
  EXPECT_EQ(DeleteDC(b), FALSE);
  EXPECT_EQ(ReleaseScreenDC(a.dc), FALSE) << "not the screen's";
}

// The 32-bit bitmap (blue, green, red, unused; rows bottom-up) lands on the surface in
// its layout, the block clipped to the surface.
TEST_F(GdiTest, BitBltConvertsToTheSurfaceLayout) {
  MemoryBitmap m;
  Make(m, 320, 240);
  // Rows are stored bottom-up, each 320 × 4 bytes, so picture row y is memory row 239 − y;
  // pixel(0, 0) starts at byte 239 × 1280 = 305920.
  auto pixel = [&](int x, int y) { return m.bits + (239 - y) * 320 * 4 + x * 4; };
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      std::uint8_t* p = pixel(x, y);
      // The casts wrap values at 256, so x = 300 gives blue 44 and x + y = 558 gives red 46; every
      // channel varies across the block.
      p[0] = static_cast<std::uint8_t>(x);  // blue
      p[1] = static_cast<std::uint8_t>(y);  // green
      p[2] = static_cast<std::uint8_t>(x + y);  // red
      // The unused byte gets a non-zero value, which the 16-bit packing must drop.
      p[3] = 0x5A;
    }
  for (DisplayMode mode : {DisplayMode::Rgb565, DisplayMode::Rgb555}) {
    // Each layout needs a host of its own, since the layout is fixed when the host is made.
    auto host = FreshHost(mode);
    // The full 320 by 240 copy and a 37 by 19 surface, onto which the same 320 by 240 block must
    // be clipped.
    for (auto [w, h] : {std::pair{320, 240}, std::pair{37, 19}}) {
      SCOPED_TRACE(w);
      // The pitch rounds the row's bytes up to a multiple of 16: for w 37, (74 + 14) / 16 × 16 =
      // 80, leaving 6 bytes of padding a row; for w 320 it stays 640.
      host::HostSurface s(host->directDraw(), w, h, (w * 2 + 14) / 16 * 16);
      HDC dc = nullptr;
      ASSERT_EQ(GetDC(s.get(), &dc), DD_OK);
      // Any raster operation other than SRCCOPY is refused.
      EXPECT_EQ(BitBlt(dc, 0, 0, 320, 240, m.dc, 0, 0, 0x00330008), FALSE) << "only SRCCOPY";
      EXPECT_EQ(BitBlt(dc, 0, 0, 320, 240, m.dc, 0, 0, SRCCOPY), TRUE);
      // The copy runs only from memory to the surface; a surface's context as the source is
      // refused.
      EXPECT_EQ(BitBlt(m.dc, 0, 0, 320, 240, dc, 0, 0, SRCCOPY), FALSE) << "surface to memory";
      ReleaseDC(s.get(), dc);
      Frame out(static_cast<std::size_t>(w) * h);
      // Read fills w × h pixels, indexed y × w + x, without the pitch's padding.
      s.Read(out.data());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* p = pixel(x, y);
          // Each pixel must equal the source's red, green and blue (stored in memory as blue,
          // green, red) packed in this host's layout, over the clipped block.
          ASSERT_EQ(out[y * w + x], host::PackRgb(p[2], p[1], p[0], mode)) << x << "," << y;
        }
    }
  }
}

TEST_F(GdiTest, TextOutDrawsTheNoticeAndRefusesWhatItCannotDraw) {
  for (DisplayMode mode : {DisplayMode::Rgb565, DisplayMode::Rgb555}) {
    auto host = FreshHost(mode);
    host::HostSurface s(host->directDraw(), 200, 20);
    const std::uint16_t grey = host::PackRgb(128, 128, 128, mode);
    // Grey fills the surface first, so pixels the text leaves alone can be told apart.
    s.Write(Frame(200 * 20, grey).data());
    HDC dc = nullptr;
    ASSERT_EQ(GetDC(s.get(), &dc), DD_OK);
    // The previous background returned by the first SetBkColor shows that a new context starts
    // with white.
    EXPECT_EQ(SetBkColor(dc, 0), RGB(255, 255, 255)) << "the previous colour";
    SetTextColor(dc, gl::kNoticeText);
    EXPECT_EQ(TextOutA(dc, 0, 0, gl::kFailureNotice, 24), TRUE);
    // Drawn at (190, 10), most of the notice falls outside the 200 by 20 surface; the clipped call
    // still succeeds.
    EXPECT_EQ(TextOutA(dc, 190, 10, gl::kFailureNotice, 24), TRUE) << "clipped at the edge";
    EXPECT_EQ(TextOutA(dc, 0, 0, "\x81", 1), TRUE) << "a broken byte is no crash";
    // Null text is refused even with a non-zero length.
    EXPECT_EQ(TextOutA(dc, 0, 0, nullptr, 3), FALSE);
    ReleaseDC(s.get(), dc);
    Frame out(200 * 20);
    s.Read(out.data());
    // A pixel counts as amber if red is at least 168, green is 120 to 140 and blue at most 8.
    // These ranges leave room for the channel bits lost in both 16-bit layouts.
    int amber = 0;
    for (std::uint16_t p : out) {
      std::uint8_t rgb[3];
      host::UnpackRgb(p, mode, rgb);
      amber += rgb[0] >= 168 && rgb[1] >= 120 && rgb[1] <= 140 && rgb[2] <= 8;
    }
    EXPECT_GT(amber, 150);
    // Row 19 stays grey at column 100, so the text box stops above the surface's last row.
    EXPECT_EQ(out[19 * 200 + 100], grey) << "below the text box";
  }
  MemoryBitmap m;
  Make(m, 8, 8);
  // A memory context's bitmap is no surface, and TextOutA refuses it.
  EXPECT_EQ(TextOutA(m.dc, 0, 0, "A", 1), FALSE) << "only a surface's context takes text";
}

// Draws the notice with the only font fontconfig knows being a bitmap font whose
// glyphs are 16 by 16 cells with their left half set, and exits 0 when every cell shows
// exactly that: glyphs stored one bit a pixel must not be read as one byte a pixel.
[[noreturn]] void DrawNoticeWithABitmapFont() {
  // The pid in the directory name keeps concurrent runs of the test from sharing one font
  // directory.
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("lw-bitmap-font-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream bdf(dir / "halves.bdf");
    // The font is 16 pixels tall, with a 16 by 16 bounding box set 2 pixels below the baseline,
    // and holds 12 glyphs.
    bdf << "STARTFONT 2.1\nFONT -lw-halves-medium-r-normal--16-160-75-75-c-160-iso10646-1\n"
           "SIZE 16 75 75\nFONTBOUNDINGBOX 16 16 0 -2\nSTARTPROPERTIES 5\nPIXEL_SIZE 16\n"
           "FONT_ASCENT 14\nFONT_DESCENT 2\nCHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\n"
           "ENDPROPERTIES\nCHARS 12\n";
    for (int code : {0x3053, 0x306E, 0x74B0, 0x5883, 0x3067, 0x306F, 0x52D5, 0x4F5C, 0x3057, 0x307E,
                     0x305B, 0x3093}) {  // the notice's twelve characters
      bdf << "STARTCHAR c" << code << "\nENCODING " << code
          << "\nSWIDTH 1000 0\nDWIDTH 16 0\nBBX 16 16 0 -2\nBITMAP\n";
      // Each row's 16 bits are written in hex with the high byte set, so in every row pixels 0 to
      // 7 are on and 8 to 15 are off.
      for (int row = 0; row < 16; ++row) bdf << "FF00\n";
      bdf << "ENDCHAR\n";
    }
    bdf << "ENDFONT\n";
    // The configuration points fontconfig at this directory alone, and keeps its cache inside it,
    // so remove_all below clears everything.
    std::ofstream(dir / "fonts.conf")
        << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir.string() << "</dir><cachedir>"
        << (dir / "cache").string() << "</cachedir></fontconfig>\n";
  }
  // Set before any text is drawn in this process, so fontconfig's first load reads this
  // configuration.
  setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);

  const std::uint16_t grey = host::PackRgb(128, 128, 128, DisplayMode::Rgb565);
  Frame out(200 * 20);
  BOOL drawn = FALSE;
  {  // host and surface gone before the exit, which runs no destructor of this frame
    auto host = FreshHost();
    host::HostSurface s(host->directDraw(), 200, 20);
    s.Write(Frame(200 * 20, grey).data());
    HDC dc = nullptr;
    GetDC(s.get(), &dc);
    // Background cells are checked below against 0, so the notice's background must pack to zero.
    SetBkColor(dc, gl::kNoticeBackground);
    SetTextColor(dc, gl::kNoticeText);
    drawn = TextOutA(dc, 0, 0, gl::kFailureNotice, 24);
    ReleaseDC(s.get(), dc);
    s.Read(out.data());
  }
  std::filesystem::remove_all(dir);

  // Lit glyph pixels are expected to equal this packing of the text colour exactly.
  const std::uint16_t amber = host::PackRgb(180, 132, 4, DisplayMode::Rgb565);
  int wrong = 0;
  // Twelve 16-pixel glyphs cover columns 0 to 191 of rows 0 to 15. Column x is lit when x % 16 <
  // 8: x 20 gives 4, amber; x 28 gives 12, background.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 192; ++x) wrong += out[y * 200 + x] != (x % 16 < 8 ? amber : 0);
  // Below the glyphs, row 19 must still hold the grey written before drawing.
  for (int x = 0; x < 200; ++x) wrong += out[19 * 200 + x] != grey;
  // EXPECT_EXIT matches this line on stderr, while the exit code carries the verdict.
  std::fprintf(stderr, "drawn %d, %d pixels wrong\n", drawn, wrong);
  std::exit(drawn == TRUE && wrong == 0 ? 0 : 1);
}

// In a process of its own, so that the font chosen there is the test's.
TEST(TextFontTest, BitmapStrikesAreReadOneBitAPixel) {
  // The threadsafe style starts the child by running the test binary afresh rather than forking
  // this process, so no font state already loaded in the parent reaches it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The helper never returns; it ends the child with exit code 0 or 1 after printing its count.
  EXPECT_EXIT(DrawNoticeWithABitmapFont(), testing::ExitedWithCode(0), "0 pixels wrong");
}

// --- GL contexts ---

// A memory context with a 320 by 240 bitmap and its pixel format set, and a context
// made for it; all of it goes at the end of the scope.
struct GlTarget {
  // Builds a 320 by 240, 32-bit memory bitmap, chooses and sets a single-buffered, draw-to-bitmap
  // pixel format, then makes the context. The format must be set before CreateGLContext, which
  // refuses a context without one.
  GlTarget() {
    dc = CreateCompatibleDC(nullptr);
    const auto block = gl::MakeBitmapInfo(320, 240, 32);
    void* b = nullptr;
    bitmap = CreateDIBSection(nullptr, block.info(), block.usage, &b, nullptr, 0);
    bits = static_cast<std::uint32_t*>(b);
    SelectObject(dc, bitmap);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL;
    pfd.cColorBits = 32;
    pfd.cDepthBits = 32;
    // Format 1 is the one expected for this descriptor; SetPixelFormat below may set it only once
    // on this context.
    EXPECT_EQ(ChoosePixelFormat(dc, &pfd), 1);
    EXPECT_EQ(SetPixelFormat(dc, 1, &pfd), TRUE);
    context = CreateGLContext(dc);
  }
  // The GL context goes first, while its bitmap and memory context still exist, then the bitmap is
  // deselected and deleted, then the context.
  ~GlTarget() {
    DeleteGLContext(context);
    SelectObject(dc, nullptr);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // Clears to a colour and releases; after GdiFlush the bitmap's bits hold it.
  bool ClearTo(float r, float g, float b) const {
    // Returns false at the first step that fails: becoming current, releasing, or bringing the
    // picture into the bitmap.
    if (!MakeCurrent(dc, context)) return false;
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return MakeCurrent(nullptr, nullptr) == TRUE && GdiFlush() == TRUE;
  }
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  std::uint32_t* bits = nullptr;
  HGLRC context = nullptr;
};

using GlContextTest = GdiTest;

TEST_F(GlContextTest, DrawsIntoTheBitmapOnRelease) {
  GlTarget t;
  ASSERT_NE(t.context, nullptr);
  // 32 depth bits were asked for; a context granting 24 also passes.
  const int depth = GLContextDepthBits(t.context);
  EXPECT_TRUE(depth == 32 || depth == 24) << depth;
  ASSERT_TRUE(t.ClearTo(1, 0, 0));
  // bits[0] is the bottom-left pixel. Memory holds blue, green, red, unused, so read as a
  // little-endian 32-bit word pure red is 0xFF0000 once the fourth byte is masked off.
  EXPECT_EQ(t.bits[0] & 0xFFFFFF, 0xFF0000u) << "blue, green, red in memory";
  EXPECT_EQ(t.bits[320 * 240 - 1] & 0xFFFFFF, 0xFF0000u);
  ASSERT_TRUE(MakeCurrent(t.dc, t.context));
  GLint viewport[4] = {};
  // The viewport is sized to the bitmap, 320 by 240, once the context is current.
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 320);
  EXPECT_EQ(viewport[3], 240);
  // Deleting the context that is current on this thread succeeds; afterwards the handle neither
  // becomes current nor deletes again.
  EXPECT_EQ(DeleteGLContext(t.context), TRUE) << "current here: released first";
  EXPECT_EQ(MakeCurrent(t.dc, t.context), FALSE) << "deleted";
  EXPECT_EQ(DeleteGLContext(t.context), FALSE);
}

TEST_F(GlContextTest, PixelFormatAndContextFailures) {
  GlTarget t;
  ASSERT_NE(t.context, nullptr);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL;
  // The format was already set in GlTarget's constructor.
  EXPECT_EQ(SetPixelFormat(t.dc, 1, &pfd), FALSE) << "set once only";
  HDC bare = CreateCompatibleDC(nullptr);
  // The bare context has neither a pixel format nor a selected bitmap.
  EXPECT_EQ(CreateGLContext(bare), nullptr) << "no pixel format, no bitmap";
  EXPECT_EQ(ChoosePixelFormat(nullptr, &pfd), 0);
  pfd.dwFlags |= PFD_DOUBLEBUFFER;
  // Asking for double buffering makes ChoosePixelFormat find no format.
  EXPECT_EQ(ChoosePixelFormat(bare, &pfd), 0) << "single-buffered only";
  pfd.dwFlags = PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL;
  // Each armed fault makes only the call it names fail, here on inputs that would otherwise pass
  // or already have.
  InjectFault(Fault::ChoosePixelFormat, 1);
  EXPECT_EQ(ChoosePixelFormat(bare, &pfd), 0);
  InjectFault(Fault::SetPixelFormat, 1);
  EXPECT_EQ(SetPixelFormat(bare, 1, &pfd), FALSE);
  InjectFault(Fault::CreateContext, 1);
  EXPECT_EQ(CreateGLContext(t.dc), nullptr);
  // t.context belongs to t.dc's pixel format; the bare context has none.
  EXPECT_EQ(MakeCurrent(bare, t.context), FALSE) << "a context without the pixel format";
  EXPECT_EQ(MakeCurrent(t.dc, nullptr), FALSE);
  EXPECT_EQ(MakeCurrent(nullptr, nullptr), TRUE) << "nothing current: nothing to do";
  DeleteDC(bare);
}

TEST_F(GlContextTest, UsedFromTwoThreadsInTurnButNeverAtOnce) {
  GlTarget t;
  ASSERT_NE(t.context, nullptr);
  bool ok = false;
  // The thread clears, releases and is joined, so the context is free again before this thread
  // uses it.
  std::thread([&] { ok = t.ClearTo(0, 1, 0); }).join();
  EXPECT_TRUE(ok);
  // bits[100] is pixel 100 of the bottom row.
  EXPECT_EQ(t.bits[100] & 0xFFFFFF, 0x00FF00u);
  ASSERT_TRUE(t.ClearTo(0, 0, 1));
  EXPECT_EQ(t.bits[100] & 0xFFFFFF, 0x0000FFu);
  // While the context is current here, another thread can neither take it nor delete it.
  ASSERT_TRUE(MakeCurrent(t.dc, t.context));
  BOOL elsewhere = TRUE, deleted = TRUE;
  std::thread([&] {
    elsewhere = MakeCurrent(t.dc, t.context);
    deleted = DeleteGLContext(t.context);
  }).join();
  EXPECT_EQ(elsewhere, FALSE) << "current on this thread";
  EXPECT_EQ(deleted, FALSE);
  // Released here so GlTarget's destructor deletes a context that is current nowhere.
  MakeCurrent(nullptr, nullptr);
}

// A context goes on the display of the thread that makes it, and a thread takes the
// one of Mesa's two displays (each rasterising on its own) with fewer contexts: two
// threads making one each get both. A thread switches between contexts of both, each
// keeping its own picture; the thread's next context goes beside its first.
TEST_F(GlContextTest, ThreadsMakeTheirContextsOnDisplaysOfTheirOwn) {
  // Uses EXPECT rather than ASSERT because ASSERT cannot be used in a lambda that returns a value.
  const auto displayOf = [](const GlTarget& t) {
    EXPECT_TRUE(MakeCurrent(t.dc, t.context));
    const EGLDisplay d = eglGetCurrentDisplay();
    EXPECT_TRUE(MakeCurrent(nullptr, nullptr));
    return d;
  };
  GlTarget a;
  std::unique_ptr<GlTarget> b;
  // b is made on a second thread after a exists, so that thread takes the display with fewer
  // contexts, the one a is not on.
  std::thread([&] { b = std::make_unique<GlTarget>(); }).join();
  ASSERT_NE(a.context, nullptr);
  ASSERT_NE(b->context, nullptr);
  const EGLDisplay first = displayOf(a);
  EXPECT_NE(first, displayOf(*b)) << "Mesa's surfaceless and software-device displays";
  ASSERT_TRUE(MakeCurrent(a.dc, a.context));
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // No release in between: becoming current on b's display directly replaces a's context from the
  // other display.
  ASSERT_TRUE(MakeCurrent(b->dc, b->context)) << "straight from one display's context to the other's";
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(MakeCurrent(a.dc, a.context));
  ASSERT_TRUE(MakeCurrent(nullptr, nullptr));
  // With no context of the host's own on this thread, nothing is current after the release.
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  // GdiFlush reads both released pictures into their bitmaps: a red, b blue.
  ASSERT_EQ(GdiFlush(), TRUE);
  EXPECT_EQ(a.bits[100] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(b->bits[100] & 0xFFFFFF, 0x0000FFu);
  // c is made on this thread, so it goes on the display a already uses.
  GlTarget c;
  ASSERT_NE(c.context, nullptr);
  EXPECT_EQ(displayOf(c), first) << "this thread's display";
  ASSERT_TRUE(c.ClearTo(0, 1, 0));
  EXPECT_EQ(c.bits[100] & 0xFFFFFF, 0x00FF00u);
}

// The second display's device: the hardware devices EGL lists, in its order, before
// Mesa's software device, which is taken only where there is no other.
TEST(EglDeviceChoiceTest, HardwareDevicesGoBeforeTheSoftwareDevice) {
  using detail::EglDevice;
  // Each device is an extension string plus a device path; only the software device names the
  // software extension.
  const EglDevice software{"EGL_MESA_device_software EGL_EXT_device_drm_render_node", ""};
  const EglDevice gpu{"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", "/dev/dri/card0"};
  const EglDevice gpu2{"EGL_EXT_device_drm", "/dev/dri/card1"};
  const EglDevice unnamed{"EGL_EXT_device_persistent_id", ""};
  const struct {
    std::vector<EglDevice> listed;
    std::vector<std::size_t> order;
  } cases[] = {
      {{}, {}},
      {{software}, {0}},
      {{software, gpu}, {1, 0}},
      {{gpu, software, gpu2}, {0, 2, 1}},
      {{software, unnamed}, {1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::DevicesInOrderOfChoice(c.listed), c.order);
  EXPECT_EQ(detail::DeviceName(software), "Mesa's software device");
  EXPECT_EQ(detail::DeviceName(gpu), "hardware device /dev/dri/card0");
  EXPECT_EQ(detail::DeviceName(unnamed), "hardware device");
}

// A released picture stays in the framebuffer until a GDI call needs it. BitBlt onto a
// 32-bit surface copies it from there, the same block, rows and bytes (the fourth set)
// as the bitmap gives once settled; onto a 16-bit surface, and for GdiFlush and the
// context's deletion, it is read into the bitmap.
TEST_F(GlContextTest, AReleasedPictureReachesEveryReader) {
  GlTarget t;
  ASSERT_NE(t.context, nullptr);
  // Red, the picture's bottom 120 rows blue, a green column at x 12.
  auto draw = [&] {
    ASSERT_TRUE(MakeCurrent(t.dc, t.context));
    glClearColor(1, 0, 0, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 320, 120);
    glClearColor(0, 0, 1, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(12, 0, 1, 240);
    glClearColor(0, 1, 0, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(MakeCurrent(nullptr, nullptr));
  };
  // One 32-bit and one 16-bit DirectDraw. straight takes the picture before any flush, settled
  // takes it after GdiFlush, and small takes a 16-bit copy.
  DirectDraw *dd32 = nullptr, *dd16 = nullptr;
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb888, &dd32), DD_OK);
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb565, &dd16), DD_OK);
  Surface *straight = nullptr, *settled = nullptr, *small = nullptr;
  ASSERT_EQ(CreateHostSurface(dd32, 64, 64, 0, &straight), DD_OK);
  ASSERT_EQ(CreateHostSurface(dd32, 64, 64, 0, &settled), DD_OK);
  ASSERT_EQ(CreateHostSurface(dd16, 64, 64, 0, &small), DD_OK);
  // The source block is given in top-down coordinates: picture (10, 100) lands at surface (5, 7),
  // 30 wide and 40 tall.
  auto blit = [&](Surface* s) {  // picture rows 100 to 139, columns 10 to 39, at (5, 7)
    HDC dc = nullptr;
    ASSERT_EQ(GetDC(s, &dc), DD_OK);
    EXPECT_EQ(BitBlt(dc, 5, 7, 30, 40, t.dc, 10, 100, SRCCOPY), TRUE);
    ReleaseDC(s, dc);
  };
  // Copies dwRGBBitCount / 8 bytes of the pixel into a little-endian 32-bit value, so a 16-bit
  // surface gives its two bytes in the low half.
  auto pixel = [](Surface* s, int x, int y) {
    DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
    EXPECT_EQ(Lock(s, nullptr, &desc, 0, nullptr), DD_OK);
    const auto* row = static_cast<const std::uint8_t*>(desc.lpSurface) + y * desc.lPitch;
    std::uint32_t p = 0;
    std::memcpy(&p, row + x * (desc.ddpfPixelFormat.dwRGBBitCount / 8), desc.ddpfPixelFormat.dwRGBBitCount / 8);
    Unlock(s, nullptr);
    return p;
  };
  draw();
  blit(straight);
  // Surface row 7 takes picture row 100, memory row 139 from the bottom, above the blue rows; the
  // fourth byte reads 0xFF although 0.5 alpha was cleared.
  EXPECT_EQ(pixel(straight, 5, 7), 0xFF0000FFu) << "red, the fourth byte set";
  EXPECT_EQ(pixel(straight, 5, 26), 0xFF0000FFu);
  // Surface row 27 is picture row 27 − 7 + 100 = 120, memory row 239 − 120 = 119, the topmost blue
  // row; row 26 above it is still red.
  EXPECT_EQ(pixel(straight, 5, 27), 0xFFFF0000u) << "picture row 120: blue";
  // Surface column 7 is picture column 7 − 5 + 10 = 12, the green column, and row 46 is picture
  // row 139, the block's last.
  EXPECT_EQ(pixel(straight, 7, 46), 0xFF00FF00u) << "column 12: green";
  // Columns 4 and 35 and row 47 lie just outside the 30 by 40 block placed at (5, 7).
  EXPECT_EQ(pixel(straight, 4, 7), kOpaque32) << "outside the block: the surface's black";
  EXPECT_EQ(pixel(straight, 35, 7), kOpaque32);
  EXPECT_EQ(pixel(straight, 5, 47), kOpaque32);
  blit(small);
  // In the 565 layout pure red packs to 0xF800 and pure blue to 0x001F.
  EXPECT_EQ(pixel(small, 5, 7), 0xF800u);
  EXPECT_EQ(pixel(small, 5, 27), 0x001Fu);
  // t.bits[239 × 320] starts the last memory row, the picture's top row.
  EXPECT_EQ(t.bits[239 * 320] & 0xFFFFFF, 0xFF0000u) << "read for the 16-bit copy: red at the top";
  // Drawn again, so the picture is back in the framebuffer and GdiFlush has something to bring
  // into the bitmap.
  draw();
  EXPECT_EQ(GdiFlush(), TRUE);
  EXPECT_EQ(t.bits[0] & 0xFFFFFF, 0x0000FFu) << "bottom row: blue";
  blit(settled);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(pixel(settled, x, y), pixel(straight, x, y)) << x << " " << y;
  // Green is flushed into the bitmap, then white is drawn and released with no flush, so only the
  // deletion can bring white in.
  ASSERT_TRUE(t.ClearTo(0, 1, 0));
  ASSERT_TRUE(MakeCurrent(t.dc, t.context));
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(MakeCurrent(nullptr, nullptr));
  EXPECT_EQ(DeleteGLContext(t.context), TRUE);
  // Cleared so that GlTarget's destructor is not handed the deleted handle.
  t.context = nullptr;
  EXPECT_EQ(t.bits[100] & 0xFFFFFF, 0xFFFFFFu) << "the deletion read the last picture";
  for (Surface* s : {straight, settled, small}) Release(s);
  Release(dd32);
  Release(dd16);
}

// A host drawing with GL itself keeps its context: the release puts it back.
TEST_F(GlContextTest, ReleaseRestoresTheThreadsOwnContext) {
  // eglGetPlatformDisplayEXT is an extension function and is reached through eglGetProcAddress.
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  ASSERT_NE(getDisplay, nullptr);
  EGLDisplay display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
  eglBindAPI(EGL_OPENGL_API);
  // EGL_NO_CONFIG_KHR makes a context with no config, which is then made current with no surfaces,
  // standing for a host's own GL drawing.
  EGLContext hostContext = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
  ASSERT_NE(hostContext, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, hostContext));

  {
    GlTarget t;
    ASSERT_NE(t.context, nullptr);
    // Making the target's context does not change what is current on this thread.
    EXPECT_EQ(eglGetCurrentContext(), hostContext) << "creation leaves the host's context";
    ASSERT_TRUE(MakeCurrent(t.dc, t.context));
    EXPECT_NE(eglGetCurrentContext(), hostContext);
    MakeCurrent(nullptr, nullptr);
    EXPECT_EQ(eglGetCurrentContext(), hostContext);
  }
  // The target's destructor deleted its context, and the host's context is still current.
  EXPECT_EQ(eglGetCurrentContext(), hostContext) << "deleting it too";
  // Released and destroyed here, outside the fixture's counts, which track only the platform's GL
  // contexts.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, hostContext);
}

}  // namespace
}  // namespace lw::test
