// The AES core's constant tables. They belong to the core's table-driven path:
// only SBAES.cpp and the core's tests include this header; callers of the core
// use the routines of SBAES.h, which work the same on either path.
#pragma once

#include <array>
#include <cstdint>

// Defined in SBAES.cpp, computed at compile time.
extern const std::array<uint32_t, 256> AESSBox;     // S[x] in the low byte
extern const std::array<uint32_t, 256> AESInvSBox;  // Si[x] in the low byte
extern const std::array<uint32_t, 256> AESTe0;      // 2S, S, S, 3S from the low byte up
extern const std::array<uint32_t, 256> AESTe1;      // AESTe0 rotated left by 8
extern const std::array<uint32_t, 256> AESTe2;      // ... by 16
extern const std::array<uint32_t, 256> AESTe3;      // ... by 24
extern const std::array<uint32_t, 256> AESTd0;      // 14Si, 9Si, 13Si, 11Si from the low byte up
extern const std::array<uint32_t, 256> AESTd1;      // AESTd0 rotated left by 8
extern const std::array<uint32_t, 256> AESTd2;      // ... by 16
extern const std::array<uint32_t, 256> AESTd3;      // ... by 24
// The 30 round constants. Round constant i (i = 1..30) is AESRcon[i - 1]:
// x^(i-1) in GF(2^8) in the low byte, upper bits zero.
extern const std::array<uint32_t, 30> AESRcon;
