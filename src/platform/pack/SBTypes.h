// Component-pack stand-in: shared byte-array type and the crypto error root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

using ByteArray = std::vector<uint8_t>;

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
