// The table of live platform objects. Every object registers itself on creation and
// leaves on destruction; operations validate the pointers they are handed here first.
// An object belongs to the host context it was made in (context.h) and is found only
// from there.
#pragma once
#include <cstdint>
#include <mutex>

#include "context.h"
#include "lw/ddraw.h"

namespace lw::detail {

enum class Kind { DirectDraw, Surface, DeviceContext, Bitmap, GLContext };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  DWORD handle = 0;
  LONG refs = 1;
  std::uint64_t owner = 0;  // the id of the host context it was made in
};

// Operations on objects hold their context's lock (ContextMutex, context.h) around the
// bookkeeping; the table itself is process-wide, with a narrow lock of its own taken
// inside these four for the lookup alone.
// Registers the object as one of the calling thread's context.
DWORD Register(Object* object);
void Unregister(Object* object);
// The live object at this address, if it is of the given kind and of the calling
// thread's context; else null.
Object* Find(const void* address, Kind kind);
Object* FindHandle(DWORD handle, Kind kind);

template <class T>
T* Live(const void* address, Kind kind) {
  return static_cast<T*>(Find(address, kind));
}

}  // namespace lw::detail
