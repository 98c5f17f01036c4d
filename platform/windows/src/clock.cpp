// The multimedia timer's millisecond clock, called through winmm's import so that a
// host (or a test host) sees and may replace it.
#include "win32.h"

namespace lw {

DWORD timeGetTime() { return ::timeGetTime(); }

}  // namespace lw
