// Component-pack stand-in: the crypto error root; the shared byte-array type,
// ByteArray, comes from the run-time library (platform/rtl/SecureMemory.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/SecureMemory.h"
#include "platform/rtl/SysUtils.h"

// Root of the crypto layer's errors: a message and an integer code (0 when
// none is given).
class EDovariRirarureError : public Exception {
 public:
  explicit EDovariRirarureError(std::string Message, int32_t ErrorCode = 0)
      : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode;
};
