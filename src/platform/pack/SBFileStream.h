// The component pack's 64-bit file stream: a file stream over the system's
// file handle whose positions and sizes are 64-bit throughout. Our run-time
// file stream already is, so this class only gives the pack's stream classes
// their common base.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/Streams.h"

class TElFileStream : public TFileStream {
 public:
  // Opens (or, with 0xFF in the top byte of Mode, creates) FileName; failures
  // raise "Cannot open file "%s". %s" or "Cannot create file "%s". %s".
  TElFileStream(const std::string& FileName, uint16_t Mode);
  TElFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights);
  // Takes over Handle, a file the caller opened, known as FileName.
  TElFileStream(int Handle, const std::string& FileName);
};
