/*
 * Forwards each constructor's arguments unchanged to the pack's file stream; the two public tag
 * fields start out empty.
 */
#include "app/UKestBaseFileStream.h"

TKestBaseFS::TKestBaseFS(const std::string& FileName, uint16_t Mode)
    : TElFileStream(FileName, Mode) {}

TKestBaseFS::TKestBaseFS(const std::string& FileName, uint16_t Mode, uint32_t Rights)
    : TElFileStream(FileName, Mode, Rights) {}

TKestBaseFS::TKestBaseFS(int Handle, const std::string& FileName)
    : TElFileStream(Handle, FileName) {}
