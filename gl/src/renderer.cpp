#include "lw/gl/renderer.h"

#include <GL/glu.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "lw/gl/texels.h"

namespace lw::gl {
namespace {

constexpr std::size_t kHeaderSize = sizeof(BITMAPINFOHEADER);

void PutHeader(std::vector<std::uint8_t>& block, const BITMAPINFOHEADER& h) {
  std::memcpy(block.data(), &h, sizeof h);
}

}  // namespace

BitmapInfoBlock MakeBitmapInfo(std::int32_t width, std::int32_t height, int depth) {
  BITMAPINFOHEADER h{};
  h.biSize = kHeaderSize;
  h.biWidth = width;
  h.biHeight = height;  // positive: bottom-up
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(depth);
  h.biCompression = BI_RGB;
  BitmapInfoBlock b;
  b.usage = DIB_RGB_COLORS;
  if (depth == 8) {
    b.bytes.assign(kHeaderSize + 256 * sizeof(std::uint16_t), 0);
    for (std::uint16_t i = 0; i < 256; ++i)
      std::memcpy(b.bytes.data() + kHeaderSize + i * sizeof i, &i, sizeof i);
    b.usage = DIB_PAL_COLORS;
  } else if (depth == 16) {
    b.bytes.assign(kHeaderSize + 3 * sizeof(DWORD), 0);
    h.biCompression = BI_BITFIELDS;
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(b.bytes.data() + kHeaderSize, masks, sizeof masks);
  } else {
    b.bytes.assign(kHeaderSize + sizeof(RGBQUAD), 0);
  }
  PutHeader(b.bytes, h);
  return b;
}

TextureGeometry TextureGeometryFor(std::int32_t width, std::int32_t height, bool smallMode) {
  TextureGeometry g{};
  if (smallMode) {
    // The small picture scales with the frame, rounded, and fills its texture.
    g.imageWidth = g.textureWidth = (width * 256 * 2 + kBitmapWidth) / (2 * kBitmapWidth);
    g.imageHeight = g.textureHeight = (height * 128 * 2 + kBitmapHeight) / (2 * kBitmapHeight);
    g.scaleS = g.scaleT = 1.0f;
    return g;
  }
  g.imageWidth = width;
  g.imageHeight = height;
  // 512 / 320 and 256 / 240 of the picture, rounded up; the texture matrix takes up
  // the fraction where the rounding left one.
  g.textureWidth = (width * 512 + kBitmapWidth - 1) / kBitmapWidth;
  g.textureHeight = (height * 256 + kBitmapHeight - 1) / kBitmapHeight;
  g.scaleS = static_cast<float>(static_cast<double>(width) * 512 / kBitmapWidth / g.textureWidth);
  g.scaleT = static_cast<float>(static_cast<double>(height) * 256 / kBitmapHeight / g.textureHeight);
  return g;
}

GLRenderer::GLRenderer(const RendererSettings& settings)
    : eye(settings.eye), zFar(settings.zFar), fovy(settings.fovy), settings_(settings) {}

GLRenderer::~GLRenderer() {
  if (context != nullptr) DeleteContext();
  texels.reset();
  if (bitmap != nullptr) {
    SelectObject(memoryDC, nullptr);  // a bitmap still selected cannot be deleted
    DeleteObject(bitmap);
  }
  if (memoryDC != nullptr) DeleteDC(memoryDC);
}

bool GLRenderer::MakeDibSection(std::int32_t w, std::int32_t h, HBITMAP* made, void** madeBits) const {
  const BitmapInfoBlock block = MakeBitmapInfo(w, h, GetDeviceCaps(memoryDC, BITSPIXEL));
  *madeBits = nullptr;
  *made = CreateDIBSection(nullptr, block.info(), block.usage, madeBits, nullptr, 0);
  return *made != nullptr;
}

void GLRenderer::MakeOffscreenBitmap() {
  HDC screen = GetScreenDC();
  memoryDC = CreateCompatibleDC(screen);
  ReleaseScreenDC(screen);
  if (memoryDC == nullptr) return;
  if (!MakeDibSection(width, height, &bitmap, &bits)) {
    DeleteDC(memoryDC);
    memoryDC = nullptr;
    bits = nullptr;
    return;
  }
  SelectObject(memoryDC, bitmap);
}

std::int32_t GLRenderer::Create(std::int32_t w, std::int32_t h) {
  width = w;
  height = h;
  MakeOffscreenBitmap();
  pixelFormat = {};
  pixelFormat.nSize = sizeof(PIXELFORMATDESCRIPTOR);
  pixelFormat.nVersion = 1;
  pixelFormat.dwFlags = PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL;
  pixelFormat.iPixelType = PFD_TYPE_RGBA;
  pixelFormat.cColorBits = static_cast<BYTE>(memoryDC != nullptr ? GetDeviceCaps(memoryDC, BITSPIXEL) : 0);
  pixelFormat.cDepthBits = 32;
  pixelFormat.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(memoryDC, &pixelFormat);
  if (format == 0) return 0;
  if (!SetPixelFormat(memoryDC, format, &pixelFormat)) return 0;
  context = CreateGLContext(memoryDC);
  if (context == nullptr) return 0;
  ready = 1;
  return 1;
}

bool GLRenderer::MakeCurrent() const { return lw::MakeCurrent(memoryDC, context) == TRUE; }

void GLRenderer::ReleaseCurrent() const { lw::MakeCurrent(nullptr, nullptr); }

void GLRenderer::SetupGL(PixelLayout pixelLayout, std::int32_t small) {
  MakeCurrent();
  glClearColor(0, 0, 0, 0);
  if (settings_.blending) {
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
  }
  glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
  glHint(GL_POINT_SMOOTH_HINT, GL_FASTEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_FASTEST);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glEnable(GL_TEXTURE_2D);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glGenTextures(2, textureNames.data());
  // GL_MAX_RENDERBUFFER_SIZE, which OpenGL 1.1 headers lack: drawing into the Linux
  // layer's framebuffer object is bounded by it; a WGL bitmap has no renderbuffer and
  // the query stays 0 (its error is cleared, not left for the effects to find).
  constexpr GLenum kMaxRenderbufferSize = 0x84E8;
  GLint textureMax = 0, renderbufferMax = 0, viewportMax[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureMax);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportMax);
  glGetIntegerv(kMaxRenderbufferSize, &renderbufferMax);
  while (glGetError() != GL_NO_ERROR) {
  }
  // The texture is 512 / 320 of the frame across: that, not the frame, meets the limit.
  largestSide = std::min(textureMax * kBitmapWidth / 512, std::min(viewportMax[0], viewportMax[1]));
  if (renderbufferMax > 0) largestSide = std::min<std::int32_t>(largestSide, renderbufferMax);
  largestSide = std::min<std::int32_t>(largestSide, static_cast<std::int32_t>(kMaxSurfaceSide));
  if (settings_.sphereMap) {
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  }
  ReleaseCurrent();
  SetProjection(width, height);
  layout = pixelLayout;
  smallMode = small;
  const TextureGeometry g = TextureGeometryFor(width, height, smallMode != 0);
  textureWidth = g.textureWidth;
  textureHeight = g.textureHeight;
  imageWidth = g.imageWidth;
  imageHeight = g.imageHeight;
  const auto count = static_cast<std::size_t>(textureWidth) * textureHeight;
  texels.reset(new (std::nothrow) std::uint32_t[count]);
  if (texels != nullptr) std::fill_n(texels.get(), count, 0u);
  if (plugin::IsFullColour(layout) && MakeCurrent()) {
    SetTextureMatrix(g);
    ReleaseCurrent();
  }
}

void GLRenderer::SetProjection(std::int32_t w, std::int32_t h) {
  width = w;
  height = h;
  const std::int32_t larger = std::max(w, h), smaller = std::min(w, h);
  aspect = smaller > 0 ? static_cast<float>(larger) / static_cast<float>(smaller) : 1.0f;
  MakeCurrent();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(fovy, aspect, zNear, zFar);
  gluLookAt(eye.x, eye.y, eye.z, center.x, center.y, center.z, up.x, up.y, up.z);
  ReleaseCurrent();
}

std::int64_t GLRenderer::CreateTexture() {
  if (lastTexture >= 1) return -1;
  ++lastTexture;
  const GLuint name = textureNames[static_cast<std::size_t>(lastTexture)];
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, settings_.textureFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, settings_.textureFilter);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureWidth, textureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               texels.get());
  return name;
}

void GLRenderer::DefineTextures(const TextureGeometry& g) {
  for (std::int32_t i = 0; i <= lastTexture; ++i) {
    glBindTexture(GL_TEXTURE_2D, textureNames[static_cast<std::size_t>(i)]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g.textureWidth, g.textureHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texels.get());
  }
  SetTextureMatrix(g);
}

void GLRenderer::SetTextureMatrix(const TextureGeometry& g) {
  GLint mode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  if (plugin::IsFullColour(layout)) {
    // 32-bit frames are uploaded top row first: t becomes maxT - t, so texel row r is
    // read where the 16-bit upload puts it (picture row imageHeight - 1 - r).
    glTranslatef(0.0f, static_cast<float>(g.imageHeight) / static_cast<float>(g.textureHeight), 0.0f);
    glScalef(1.0f, -1.0f, 1.0f);
  }
  if (g.scaleS != 1.0f || g.scaleT != 1.0f) glScalef(g.scaleS, g.scaleT, 1.0f);
  glMatrixMode(static_cast<GLenum>(mode));
}

bool GLRenderer::Resize(std::int32_t w, std::int32_t h) {
  if (w == width && h == height) return true;
  if (ready == 0 || memoryDC == nullptr || bitmap == nullptr || w < kSmallestSide ||
      h < kSmallestSide || w > largestSide || h > largestSide)
    return false;
  const TextureGeometry now = TextureGeometryFor(width, height, smallMode != 0);
  const TextureGeometry g = TextureGeometryFor(w, h, smallMode != 0);
  const auto count = static_cast<std::size_t>(g.textureWidth) * g.textureHeight;
  std::unique_ptr<std::uint32_t[]> newTexels(new (std::nothrow) std::uint32_t[count]);
  if (newTexels == nullptr) return false;
  std::fill_n(newTexels.get(), count, 0u);
  HBITMAP newBitmap = nullptr;
  void* newBits = nullptr;
  if (!MakeDibSection(w, h, &newBitmap, &newBits)) return false;

  // Puts the textures back at the present size, all zero texels, as they were made.
  auto restoreTextures = [&] {
    std::swap(texels, newTexels);
    std::fill_n(texels.get(), static_cast<std::size_t>(now.textureWidth) * now.textureHeight, 0u);
    DefineTextures(now);
  };
  // The textures first, on the present framebuffer: a driver that refuses them leaves
  // the picture where it is.
  if (!MakeCurrent()) {
    DeleteObject(newBitmap);
    return false;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  std::swap(texels, newTexels);
  DefineTextures(g);
  if (glGetError() == GL_OUT_OF_MEMORY) {
    restoreTextures();
    ReleaseCurrent();
    DeleteObject(newBitmap);
    return false;
  }
  ReleaseCurrent();  // the previous picture stays in the present bitmap

  // Then the bitmap: making the context current on it gives the framebuffer its size.
  HBITMAP oldBitmap = SelectObject(memoryDC, newBitmap);
  if (!MakeCurrent()) {
    SelectObject(memoryDC, oldBitmap);
    DeleteObject(newBitmap);
    // Putting the textures back needs the context, whose release reads its (now
    // cleared) framebuffer into the bitmap: the picture is kept aside meanwhile.
    const int depth = GetDeviceCaps(memoryDC, BITSPIXEL);
    const std::size_t bytes = (static_cast<std::size_t>(width) * depth / 8 + 3) / 4 * 4 * height;
    std::unique_ptr<std::uint8_t[]> kept(new (std::nothrow) std::uint8_t[bytes]);
    GdiFlush();  // the bits hold the last picture only once GDI's work is done
    if (kept != nullptr) std::memcpy(kept.get(), bits, bytes);
    if (MakeCurrent()) {
      restoreTextures();
      ReleaseCurrent();
    }
    if (kept != nullptr) std::memcpy(bits, kept.get(), bytes);
    return false;
  }
  glViewport(0, 0, w, h);
  ReleaseCurrent();
  DeleteObject(bitmap);
  bitmap = newBitmap;
  bits = newBits;
  width = w;
  height = h;
  imageWidth = g.imageWidth;
  imageHeight = g.imageHeight;
  textureWidth = g.textureWidth;
  textureHeight = g.textureHeight;
  return true;
}

// The upload goes in bands of this many rows, each converted into the start of the texel
// buffer and sent before the next: the band stays in the processor's cache between the
// conversion and the copy into the texture, where a whole frame of texels (300 KB)
// would be written out to memory and read back. This matters most when several
// plug-ins take turns, each evicting the others' buffers.
constexpr std::int32_t kUploadBandRows = 30;
// GL_BGRA, which OpenGL 1.1 headers lack.
constexpr GLenum kGlBgra = 0x80E1;

void GLRenderer::FollowHostDepth(PixelLayout hostLayout) {
  if (hostLayout == layout) return;
  if (!plugin::IsFullColour(hostLayout) && !plugin::IsFullColour(layout)) return;
  layout = hostLayout;
  textureMatrixStale = true;
}

void GLRenderer::UploadFrame(GLuint texture, const void* frame) {
  if (texels == nullptr || frame == nullptr) return;
  if (textureMatrixStale) {
    SetTextureMatrix(TextureGeometryFor(width, height, smallMode != 0));
    textureMatrixStale = false;
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  if (plugin::IsFullColour(layout)) {
    // Blue-first pixels are read as GL_BGRA: the texture takes them with no conversion.
    const GLenum format = layout == PixelLayout::Bgrx8888 ? kGlBgra : GL_RGBA;
    const auto* pixels = static_cast<const std::uint32_t*>(frame);
    if (!settings_.keyNearBlack) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, imageWidth, imageHeight, format, GL_UNSIGNED_BYTE, pixels);
      return;
    }
    for (std::int32_t row = 0; row < imageHeight; row += kUploadBandRows) {
      const std::int32_t rows = std::min(kUploadBandRows, imageHeight - row);
      KeyFrameTexels(pixels + static_cast<std::size_t>(row) * imageWidth,
                     static_cast<std::size_t>(rows) * imageWidth, texels.get());
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, imageWidth, rows, format, GL_UNSIGNED_BYTE, texels.get());
    }
    return;
  }
  const auto* pixels = static_cast<const std::uint16_t*>(frame);
  // Texel row r holds source row imageHeight - 1 - r: a band of texel rows comes from
  // the source rows just above the previous band's.
  for (std::int32_t row = 0; row < imageHeight; row += kUploadBandRows) {
    const std::int32_t rows = std::min(kUploadBandRows, imageHeight - row);
    const std::uint16_t* band = pixels + static_cast<std::size_t>(imageHeight - row - rows) * imageWidth;
    ConvertFrameToTexels(band, imageWidth, rows, layout, settings_.keyNearBlack, texels.get());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, imageWidth, rows, GL_RGBA, GL_UNSIGNED_BYTE, texels.get());
  }
}

BOOL GLRenderer::DeleteContext() {
  if (context == nullptr) return FALSE;
  const BOOL result = DeleteGLContext(context);
  if (result) context = nullptr;  // a context current elsewhere is kept for a retry
  return result;
}

}  // namespace lw::gl
