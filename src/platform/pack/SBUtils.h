// Component-pack stand-in: byte-array and text helpers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/pack/SBTypes.h"

// Raised by CopyByteRange for a negative start.
class EOutOfBoundsError : public Exception {
 public:
  using Exception::Exception;
};

// Count bytes of Source from Start; the count is clipped to the bytes
// available (a start past the end gives an empty array). A negative start
// raises EOutOfBoundsError.
ByteArray CopyByteRange(const ByteArray& Source, int64_t Start, int64_t Count);

ByteArray JoinByteArrays(const ByteArray& A, const ByteArray& B);
ByteArray JoinByteArrays(const ByteArray& A, const ByteArray& B, const ByteArray& C);

// Value as 4 big-endian bytes.
ByteArray UInt32ToBytesBE(uint32_t Value);

// Fixed-width words read from / written to unaligned bytes in a set byte order.
inline uint32_t GetUInt32LE(const uint8_t* P) {
  uint32_t V;
  std::memcpy(&V, P, 4);
  if constexpr (std::endian::native == std::endian::big) V = __builtin_bswap32(V);
  return V;
}

inline void PutUInt32LE(uint8_t* P, uint32_t V) {
  if constexpr (std::endian::native == std::endian::big) V = __builtin_bswap32(V);
  std::memcpy(P, &V, 4);
}

inline uint32_t GetUInt32BE(const uint8_t* P) {
  uint32_t V;
  std::memcpy(&V, P, 4);
  if constexpr (std::endian::native == std::endian::little) V = __builtin_bswap32(V);
  return V;
}

inline void PutUInt32BE(uint8_t* P, uint32_t V) {
  if constexpr (std::endian::native == std::endian::little) V = __builtin_bswap32(V);
  std::memcpy(P, &V, 4);
}

inline uint64_t GetUInt64BE(const uint8_t* P) {
  uint64_t V;
  std::memcpy(&V, P, 8);
  if constexpr (std::endian::native == std::endian::little) V = __builtin_bswap64(V);
  return V;
}

inline void PutUInt64BE(uint8_t* P, uint64_t V) {
  if constexpr (std::endian::native == std::endian::little) V = __builtin_bswap64(V);
  std::memcpy(P, &V, 8);
}

// Same length and same bytes.
bool SameByteArrays(const ByteArray& A, const ByteArray& B);

// UTF-8 bytes of UTF-16 text, no byte-order mark; a lone surrogate becomes its
// own three-byte sequence.
ByteArray TextToUTF8Bytes(const std::u16string& Text);

// Text from its UTF-8 bytes, strictly: bytes that are not well-formed UTF-8
// raise EEncodingError.
std::u16string UTF8BytesToText(const ByteArray& Bytes);

// The low byte of each UTF-16 code unit of Text, one byte a code unit.
ByteArray NarrowTextToBytes(const std::u16string& Text);

// Bytes as upper-case hexadecimal text, two digits a byte.
std::string BytesToHexText(const uint8_t* Data, size_t Count);
std::string BytesToHexText(const ByteArray& Data);

// Bytes viewed as a byte string (for messages and identifiers).
ByteArray BytesOf(const std::string& Text);
