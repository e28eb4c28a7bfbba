// Byte helpers for tests and benchmarks alike (no test framework needed):
// hex text to bytes and a seeded byte pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/pack/SBTypes.h"

namespace testsupport {

// Bytes of a hex text in either case; spaces between digits are ignored.
// A stray character or an odd number of digits is a fault in the test itself.
inline ByteArray Hex(std::string_view Text) {
  auto Nibble = [Text](char C) -> uint8_t {
    if (C >= '0' && C <= '9') return uint8_t(C - '0');
    if (C >= 'a' && C <= 'f') return uint8_t(C - 'a' + 10);
    if (C >= 'A' && C <= 'F') return uint8_t(C - 'A' + 10);
    throw std::invalid_argument("not a hex text: " + std::string(Text));
  };
  ByteArray Out;
  Out.reserve(Text.size() / 2);
  bool High = true;
  for (char C : Text) {
    if (C == ' ') continue;
    if (High)
      Out.push_back(uint8_t(Nibble(C) << 4));
    else
      Out.back() |= Nibble(C);
    High = !High;
  }
  if (!High) throw std::invalid_argument("odd number of hex digits: " + std::string(Text));
  return Out;
}

// Size bytes from a linear congruential sequence started at Seed.
inline ByteArray Pattern(size_t Size, uint32_t Seed) {
  ByteArray Out(Size);
  for (auto& B : Out) {
    Seed = Seed * 1664525u + 1013904223u;
    B = static_cast<uint8_t>(Seed >> 24);
  }
  return Out;
}

}  // namespace testsupport
