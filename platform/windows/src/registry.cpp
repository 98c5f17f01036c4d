// The current user's registry through advapi32. A registry key is a kernel handle,
// whose value fits 32 bits on 64-bit Windows too (handles are shared with 32-bit
// processes), so it travels in the platform's 32-bit HKEY.
#include "win32.h"

namespace {
// Spelled outside namespace lw, where HKEY is the SDK's type.
const HKEY kCurrentUser = HKEY_CURRENT_USER;
}  // namespace

namespace lw {
namespace {

::HKEY Real(HKEY key) { return reinterpret_cast<::HKEY>(static_cast<std::uintptr_t>(key)); }

}  // namespace

LONG RegCreateKeyEx(const char* subKey, HKEY* out, DWORD* disposition) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  ::HKEY key = nullptr;
  ::DWORD how = 0;
  const LONG result = ::RegCreateKeyExA(kCurrentUser, subKey, 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &how);
  if (result != ERROR_SUCCESS) return result;
  *out = static_cast<HKEY>(reinterpret_cast<std::uintptr_t>(key));
  if (disposition != nullptr) *disposition = how;
  return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, void* data, DWORD* size) {
  ::DWORD realType = 0;
  ::DWORD realSize = size != nullptr ? *size : 0;
  const LONG result = ::RegQueryValueExA(Real(key), name, nullptr, &realType,
                                         static_cast<BYTE*>(data), size != nullptr ? &realSize : nullptr);
  if (type != nullptr) *type = realType;
  if (size != nullptr) *size = realSize;
  return result;
}

LONG RegCloseKey(HKEY key) { return ::RegCloseKey(Real(key)); }

}  // namespace lw
