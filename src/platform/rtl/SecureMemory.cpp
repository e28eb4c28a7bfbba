#include "platform/rtl/SecureMemory.h"

#include <string.h>

void WipeMemoryCall(void* Data, size_t Size) noexcept {
  explicit_bzero(Data, Size);
}
