// The platform layer: registry, handles, surfaces and blits, clock, fault injection,
// and wrong use returning error codes.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <thread>

#include "lw/host_context.h"
#include "lw/platform.h"
#include "lw/plugin/surfaces.h"

namespace lw {
namespace {

// Every test starts from RegReset and ClearFaults with a 565 DirectDraw object in dd_; TearDown
// releases that object and clears faults again, so a fault a test left pending cannot reach the
// next test.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegReset();
    ClearFaults();
    ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb565, &dd_), DD_OK);
  }
  void TearDown() override {
    Release(dd_);
    ClearFaults();
  }
  // Builds a w x h system-memory surface; `flags` adds to caps, width and height, e.g. DDSD_PITCH
  // with `pitch` asks for a wider row. EXPECT rather than ASSERT, since gtest's ASSERT only works
  // in functions returning void; on failure the null pointer comes back.
  Surface* Make(DWORD w, DWORD h, DWORD flags = 0, LONG pitch = 0) {
    DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | flags;
    desc.dwWidth = w;
    desc.dwHeight = h;
    desc.lPitch = pitch;
    desc.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY;
    Surface* s = nullptr;
    EXPECT_EQ(CreateSurface(dd_, &desc, &s, nullptr), DD_OK);
    return s;
  }
  // Returns the first pixel of a whole-surface lock and fills `desc` with what Lock reports (size,
  // pitch). The surface stays locked, so each caller must Unlock it. `desc` is reset first because
  // Lock refuses a description with the wrong dwSize.
  static std::uint16_t* Pixels(Surface* s, DDSURFACEDESC& desc) {
    desc = plugin::EmptySurfaceDesc();
    EXPECT_EQ(Lock(s, nullptr, &desc, 0, nullptr), DD_OK);
    return static_cast<std::uint16_t*>(desc.lpSurface);
  }
  DirectDraw* dd_ = nullptr;
};

TEST_F(PlatformTest, RegistryReportsDispositionAndReadsFourBytes) {
  HKEY key = 0;
  DWORD disposition = 0;
  // The first open of a nested key reports a new key; the second, spelled in other case, opens the
  // same one.
  ASSERT_EQ(RegCreateKeyEx("Software\\A\\B", &key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_TRUE(RegKeyExists("software\\a"));  // parents made, names case-insensitive
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyEx("SOFTWARE\\a\\b", &key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  RegSetDword("Software\\A\\B", "Value", 0x12345678);
  std::uint32_t value = 0;
  // A 4-byte buffer: enough for the DWORD, too small for the 8-byte binary value below, which
  // gives ERROR_MORE_DATA.
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "value", nullptr, &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);

  const std::uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RegSetValueEx("Software\\A\\B", "Big", REG_BINARY, eight, 8);
  value = 0xAAAAAAAA;
  size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "Big", nullptr, &value, &size), ERROR_MORE_DATA);
  EXPECT_EQ(value, 0xAAAAAAAAu) << "a buffer too small is left untouched";
  EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, &value, &size), ERROR_FILE_NOT_FOUND);

  // Deleting the parent removes the child too; the open handle stays closable once but finds no
  // values any more.
  RegDeleteKey("Software\\A");
  EXPECT_FALSE(RegKeyExists("Software\\A\\B"));
  EXPECT_EQ(RegQueryValueEx(key, "Value", nullptr, &value, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(PlatformTest, HandlesResolveOnlyLiveObjectsOfTheirKind) {
  const DWORD h = HandleOf(dd_);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(DirectDrawFromHandle(h), dd_);
  EXPECT_EQ(SurfaceFromHandle(h), nullptr);
  EXPECT_EQ(DirectDrawFromHandle(0), nullptr);
  EXPECT_EQ(DirectDrawFromHandle(0xDEADBEEF), nullptr);

  DirectDraw* other = nullptr;
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb555, &other), DD_OK);
  // A released object's handle resolves to nothing, and the next object gets a different handle.
  const DWORD stale = HandleOf(other);
  EXPECT_EQ(Release(other), 0);
  EXPECT_EQ(DirectDrawFromHandle(stale), nullptr);
  DirectDraw* again = nullptr;
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb555, &again), DD_OK);
  EXPECT_NE(HandleOf(again), stale) << "handles are never reused";
  Release(again);
}

TEST_F(PlatformTest, SurfacesTakeTheDisplayModeAndLockReportsThem) {
  DirectDraw* dd555 = nullptr;
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb555, &dd555), DD_OK);
  // The green mask is what tells 565 (six green bits) from 555; the pitch is 320 pixels x 2 bytes
  // = 640 either way.
  for (auto [dd, mask] : {std::pair{dd_, kGreenMask565}, std::pair{dd555, kGreenMask555}}) {
    DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = 320;
    desc.dwHeight = 240;
    Surface* s = nullptr;
    ASSERT_EQ(CreateSurface(dd, &desc, &s, nullptr), DD_OK);
    DDSURFACEDESC locked = plugin::EmptySurfaceDesc();
    ASSERT_EQ(Lock(s, nullptr, &locked, 0, nullptr), DD_OK);
    EXPECT_EQ(locked.dwWidth, 320u);
    EXPECT_EQ(locked.dwHeight, 240u);
    EXPECT_EQ(locked.lPitch, 640);
    EXPECT_EQ(locked.ddpfPixelFormat.dwGBitMask, mask);
    EXPECT_NE(locked.lpSurface, nullptr);
    EXPECT_EQ(Unlock(s, nullptr), DD_OK);
    EXPECT_EQ(Release(s), 0);
  }
  Release(dd555);
}

TEST_F(PlatformTest, WiderPitchIsKeptAndReported) {
  Surface* s = Make(320, 240, DDSD_PITCH, 1024);
  DDSURFACEDESC desc;
  Pixels(s, desc);
  EXPECT_EQ(desc.lPitch, 1024);
  Unlock(s, nullptr);
  Release(s);
}

// A surface can take the caller's memory for its pixels: locks, blits and GetDC's
// drawing use it, a bad pitch, alignment or flag, or a busy surface, is refused with
// nothing changed, and a null pointer gives the surface its own pixels back as they were.
TEST_F(PlatformTest, SurfacesTakeTheCallersMemory) {
  Surface* s = Make(4, 2);
  DDSURFACEDESC desc;
  Pixels(s, desc)[0] = 0x1234;  // the surface's own memory
  Unlock(s, nullptr);
  // Rows of 6 pixels for a 4-pixel surface: 12 bytes per row, so columns 4 and 5 are padding that
  // only the caller owns.
  alignas(4) std::uint16_t client[2][6] = {};  // rows of 6 pixels: pitch 12 bytes
  auto set = [&](void* memory, DWORD flags, LONG pitch) {
    DDSURFACEDESC d = plugin::EmptySurfaceDesc();
    d.dwFlags = flags;
    d.lpSurface = memory;
    d.lPitch = pitch;
    return SetSurfaceDesc(s, &d, 0);
  };
  struct Refused {
    const char* what;
    void* memory;
    DWORD flags;
    LONG pitch;
    HRESULT result;
  };
  // Each case is tried on an unlocked surface: 6 bytes is below the 8-byte row, 13 is not a whole
  // number of 2-byte pixels, +1 byte puts the memory off a pixel boundary.
  const Refused refused[] = {
      {"pitch below the row", client, DDSD_LPSURFACE | DDSD_PITCH, 6, DDERR_INVALIDPARAMS},
      {"pitch not whole pixels", client, DDSD_LPSURFACE | DDSD_PITCH, 13, DDERR_INVALIDPARAMS},
      {"memory not on a pixel", reinterpret_cast<std::uint8_t*>(client) + 1, DDSD_LPSURFACE, 0,
       DDERR_INVALIDPARAMS},
      {"no memory flag", client, DDSD_PITCH, 12, DDERR_INVALIDPARAMS},
      {"another field", client, DDSD_LPSURFACE | DDSD_WIDTH, 0, DDERR_INVALIDPARAMS},
      {"a pitch for its own memory", nullptr, DDSD_LPSURFACE | DDSD_PITCH, 12, DDERR_INVALIDPARAMS},
  };
  for (const Refused& r : refused) EXPECT_EQ(set(r.memory, r.flags, r.pitch), r.result) << r.what;
  // Pixels leaves the surface locked, which is why the next call is refused as busy.
  EXPECT_EQ(Pixels(s, desc)[0], 0x1234);  // still its own
  EXPECT_EQ(set(client, DDSD_LPSURFACE | DDSD_PITCH, 12), DDERR_SURFACEBUSY);  // locked
  Unlock(s, nullptr);

  ASSERT_EQ(set(client, DDSD_LPSURFACE | DDSD_PITCH, 12), DD_OK);
  std::uint16_t* p = Pixels(s, desc);
  EXPECT_EQ(static_cast<void*>(p), static_cast<void*>(client));
  EXPECT_EQ(desc.lPitch, 12);
  Unlock(s, nullptr);
  DDBLTFX fx{};
  fx.dwSize = kBltFxSize;
  fx.dwFillColor = 0xF800;
  // The fill covers only 4 x 2 pixels through the 12-byte pitch: client[1][3] is the last pixel of
  // the second row.
  ASSERT_EQ(Blt(s, nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  EXPECT_EQ(client[1][3], 0xF800);
  EXPECT_EQ(client[1][4], 0);  // past the row: the caller's padding stays
  HDC dc = nullptr;
  ASSERT_EQ(GetDC(s, &dc), DD_OK);
  // An outstanding DC keeps the surface busy, so going back to its own memory waits until
  // ReleaseDC.
  EXPECT_EQ(set(nullptr, DDSD_LPSURFACE, 0), DDERR_SURFACEBUSY);
  ReleaseDC(s, dc);

  // The surface's own memory comes back with the 0x1234 written before and its own pitch of 4 x 2
  // = 8 bytes.
  ASSERT_EQ(set(nullptr, DDSD_LPSURFACE, 0), DD_OK);
  p = Pixels(s, desc);
  EXPECT_EQ(p[0], 0x1234);
  EXPECT_EQ(desc.lPitch, 8);
  Unlock(s, nullptr);
  Release(s);
  // `s` was released just above; the call reports an invalid object instead of touching it.
  EXPECT_EQ(set(client, DDSD_LPSURFACE, 0), DDERR_INVALIDOBJECT);
}

TEST_F(PlatformTest, BltCopiesStretchesAndFills) {
  Surface* src = Make(4, 2);
  Surface* dst = Make(4, 2);
  Surface* big = Make(8, 4);
  DDSURFACEDESC desc;
  std::uint16_t* p = Pixels(src, desc);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint16_t>(i + 1);
  Unlock(src, nullptr);

  ASSERT_EQ(Blt(dst, nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  p = Pixels(dst, desc);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], i + 1);
  Unlock(dst, nullptr);

  // 4 x 2 into 8 x 4: p[8 + 7] is row 1, column 7, taken from source row 0, column 3 (value 4);
  // p[3 * 8 + 7] comes from source row 1, column 3 (value 8).
  ASSERT_EQ(Blt(big, nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  p = Pixels(big, desc);
  // Nearest neighbour: every source pixel becomes a 2 by 2 block.
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(p[2], 2);
  EXPECT_EQ(p[8 + 7], 4);
  EXPECT_EQ(p[3 * 8 + 7], 8);
  Unlock(big, nullptr);

  DDBLTFX fx{};
  fx.dwSize = kBltFxSize;
  fx.dwFillColor = 0xABCD;
  ASSERT_EQ(Blt(dst, nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  p = Pixels(dst, desc);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0xABCD);
  Unlock(dst, nullptr);
  Release(src);
  Release(dst);
  Release(big);
}

TEST_F(PlatformTest, BltConvertsBetweenLayouts) {
  DirectDraw* dd555 = nullptr;
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb555, &dd555), DD_OK);
  // Make uses dd_, so this one is 565; the other is made on the 555 object.
  Surface* s565 = Make(1, 1);
  Surface* s555 = nullptr;
  ASSERT_EQ(CreateHostSurface(dd555, 1, 1, 0, &s555), DD_OK);
  DDSURFACEDESC desc;
  *Pixels(s565, desc) = 0xFFFF;
  Unlock(s565, nullptr);
  Blt(s555, nullptr, s565, nullptr, DDBLT_WAIT, nullptr);
  // White in 565 (0xFFFF) becomes white in 555, all 15 bits set (0x7FFF).
  EXPECT_EQ(*Pixels(s555, desc), 0x7FFF);
  Unlock(s555, nullptr);
  Release(s565);
  Release(s555);
  Release(dd555);
}

TEST_F(PlatformTest, WrongUseReturnsErrorsAndNeverCrashes) {
  Surface* s = Make(8, 8);
  DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
  DDSURFACEDESC badSize = desc;
  // 12 is not the size of DDSURFACEDESC, so Lock must refuse this description.
  badSize.dwSize = 12;
  auto create = [&](DWORD w, DWORD h) {
    DDSURFACEDESC d = plugin::EmptySurfaceDesc();
    d.dwFlags = DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = w;
    d.dwHeight = h;
    Surface* out = nullptr;
    return CreateSurface(dd_, &d, &out, nullptr);
  };
  struct Case {
    const char* what;
    HRESULT result;
    HRESULT expected;
  };
  // Every call in the table runs while the array is initialised, in order, with `s` unlocked; none
  // of the failing locks may leave it locked, or "unlock without lock" would not give
  // DDERR_NOTLOCKED.
  const Case cases[] = {
      {"lock of null", Lock(nullptr, nullptr, &desc, 0, nullptr), DDERR_INVALIDOBJECT},
      {"lock with null desc", Lock(s, nullptr, nullptr, 0, nullptr), DDERR_INVALIDPARAMS},
      {"lock with wrong dwSize", Lock(s, nullptr, &badSize, 0, nullptr), DDERR_INVALIDPARAMS},
      {"unlock without lock", Unlock(s, nullptr), DDERR_NOTLOCKED},
      {"zero width", create(0, 10), DDERR_INVALIDPARAMS},
      {"huge size", create(100000, 100000), DDERR_INVALIDPARAMS},
      {"create on null object", CreateSurface(nullptr, &desc, nullptr, nullptr), DDERR_INVALIDPARAMS},
      {"blt from null", Blt(s, nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS},
      {"fill without fx", Blt(s, nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_INVALIDPARAMS},
      {"release of null", Release(static_cast<Surface*>(nullptr)), DDERR_INVALIDOBJECT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;

  ASSERT_EQ(Lock(s, nullptr, &desc, 0, nullptr), DD_OK);
  DDSURFACEDESC second = plugin::EmptySurfaceDesc();
  // While locked, a second lock and a blit from the surface onto itself are both refused as busy.
  EXPECT_EQ(Lock(s, nullptr, &second, 0, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(Blt(s, nullptr, s, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
  Unlock(s, nullptr);
  // Release returns the remaining count, 0 here; after that the pointer is only recognised as a
  // dead object.
  EXPECT_EQ(Release(s), 0);
  EXPECT_EQ(Release(s), DDERR_INVALIDOBJECT) << "a second release";
  EXPECT_EQ(Lock(s, nullptr, &desc, 0, nullptr), DDERR_INVALIDOBJECT) << "a released surface";
}

TEST_F(PlatformTest, DegenerateHostSurfacesAreValid) {
  Surface* s = nullptr;
  // A 0 x 0 host surface still locks to a non-null pixel pointer.
  ASSERT_EQ(CreateHostSurface(dd_, 0, 0, 0, &s), DD_OK);
  DDSURFACEDESC desc;
  EXPECT_NE(Pixels(s, desc), nullptr);
  EXPECT_EQ(desc.dwWidth, 0u);
  Unlock(s, nullptr);
  Release(s);
}

TEST_F(PlatformTest, InjectedFaultsFailTheNextOperations) {
  Surface* s = Make(4, 4);
  // As traced below: with 2 and 1 the first lock passes, the next two fail, and the one after
  // succeeds again.
  InjectFault(Fault::Lock, 2, 1);
  DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
  EXPECT_EQ(Lock(s, nullptr, &desc, 0, nullptr), DD_OK) << "skipped";
  Unlock(s, nullptr);
  // Failed locks leave nothing locked, so no Unlock follows them.
  EXPECT_NE(Lock(s, nullptr, &desc, 0, nullptr), DD_OK);
  EXPECT_NE(Lock(s, nullptr, &desc, 0, nullptr), DD_OK);
  EXPECT_EQ(Lock(s, nullptr, &desc, 0, nullptr), DD_OK);
  Unlock(s, nullptr);

  const auto live = LiveSurfaceCount();
  InjectFault(Fault::CreateSurface, 1);
  DDSURFACEDESC create = plugin::EmptySurfaceDesc();
  create.dwFlags = DDSD_WIDTH | DDSD_HEIGHT;
  create.dwWidth = create.dwHeight = 4;
  Surface* failed = nullptr;
  // A failed create hands back no surface and leaves the live count as it was.
  EXPECT_NE(CreateSurface(dd_, &create, &failed, nullptr), DD_OK);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(LiveSurfaceCount(), live);

  HKEY key;
  InjectFault(Fault::RegistryOpen, 1);
  // The failed open must not have made the key either.
  EXPECT_NE(RegCreateKeyEx("Software\\X", &key, nullptr), ERROR_SUCCESS);
  EXPECT_FALSE(RegKeyExists("Software\\X"));
  Release(s);
}

TEST(ClockTest, VirtualClockWrapsAndMonotonicClockFollowsTheSystem) {
  // 0xFFFFFFF0 + 0x20 = 0x100000010, which the 32-bit clock wraps to 0x10.
  SetVirtualClock(0xFFFFFFF0u);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFF0u);
  AdvanceVirtualClock(0x20);
  EXPECT_EQ(timeGetTime(), 0x10u);
  UseMonotonicClock();
  EXPECT_FALSE(VirtualClockActive());
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto expected = static_cast<DWORD>(ts.tv_sec * 1000ull + ts.tv_nsec / 1000000);
  // The difference is taken in 32 bits: a timeGetTime behind the system clock would wrap to a huge
  // value and fail, so it must be 0 to 1000 ms ahead.
  EXPECT_LE(static_cast<DWORD>(timeGetTime() - expected), 1000u);
}

// Each host context has its own registry values, clock and objects: what one context
// publishes, sets or makes is not seen from another or from the process's own, and a
// thread sees the context bound to it.
TEST_F(PlatformTest, HostContextsKeepRegistryClockAndObjectsApart) {
  // The process context holds clock 500, value 1 and dd_; a and b start with none of them.
  OwnedHostContext a, b;
  const char* key = "Software\\Test\\Context";
  SetVirtualClock(500);
  RegSetDword(key, "Value", 1);
  const DWORD processHandle = HandleOf(dd_);
  DirectDraw* own = nullptr;
  DWORD ownHandle = 0;
  {
    // Each binding lasts to the end of its block; afterwards the thread is back on the process
    // context.
    const HostContextBinding bind(a.get());
    EXPECT_EQ(BoundHostContext(), a.get());
    EXPECT_FALSE(RegKeyExists(key));
    RegSetDword(key, "Value", 2);
    SetVirtualClock(700);
    EXPECT_EQ(DirectDrawFromHandle(processHandle), nullptr);  // the process's object
    ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb888, &own), DD_OK);
    ownHandle = HandleOf(own);
    EXPECT_EQ(DirectDrawFromHandle(ownHandle), own);
  }
  {
    const HostContextBinding bind(b.get());
    EXPECT_FALSE(RegKeyExists(key));
    // b never set a clock, so no virtual clock is active there.
    EXPECT_FALSE(VirtualClockActive());
    EXPECT_EQ(DirectDrawFromHandle(ownHandle), nullptr);  // a's object
    // `own` belongs to a, so b cannot release it; it survives for the thread below.
    EXPECT_EQ(Release(own), DDERR_INVALIDOBJECT);
  }
  EXPECT_EQ(BoundHostContext(), nullptr);
  // a's 700 did not reach the process clock, nor a's value 2 the process registry.
  EXPECT_EQ(timeGetTime(), 500u);
  EXPECT_EQ(DirectDrawFromHandle(ownHandle), nullptr);
  HKEY k = 0;
  ASSERT_EQ(RegCreateKeyEx(key, &k, nullptr), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueEx(k, "Value", nullptr, &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegCloseKey(k);
  // Another thread bound to a sees a's clock and objects, and releases them there.
  std::thread([&] {
    // A new thread bound to a sees a's clock and may release a's object, which returns 0.
    const HostContextBinding bind(a.get());
    EXPECT_EQ(timeGetTime(), 700u);
    EXPECT_EQ(Release(own), 0);
  }).join();
  // TearDown does not reset the clock, so the process goes back to the monotonic clock here
  // instead of keeping the virtual 500.
  UseMonotonicClock();
}

}  // namespace
}  // namespace lw
