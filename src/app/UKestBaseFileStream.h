// Base of the program's file streams: the pack's file stream and two public
// fields that callers may use to tag a stream; the streams never read them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pack/SBFileStream.h"

class TKestBaseFS : public TElFileStream {
 public:
  TKestBaseFS(const std::string& FileName, uint16_t Mode);
  TKestBaseFS(const std::string& FileName, uint16_t Mode, uint32_t Rights);
  // Takes over Handle, a file the caller opened, known as FileName.
  TKestBaseFS(int Handle, const std::string& FileName);

  std::u16string PosixFilename;
  std::string OpenedBySessionID;
};
