/*
 * Each constructor passes its arguments unchanged to the run-time file stream, which does the
 * opening, creating or taking over of the handle.
 */
#include "platform/pack/SBFileStream.h"

TElFileStream::TElFileStream(const std::string& FileName, uint16_t Mode)
    : TFileStream(FileName, Mode) {}

TElFileStream::TElFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights)
    : TFileStream(FileName, Mode, Rights) {}

TElFileStream::TElFileStream(int Handle, const std::string& FileName)
    : TFileStream(Handle, FileName) {}
