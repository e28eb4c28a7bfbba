#include "platform/rtl/SecureMemory.h"

#include <cstring>

void WipeMemory(void* Data, size_t Size) noexcept {
  if (Size != 0) explicit_bzero(Data, Size);
}
