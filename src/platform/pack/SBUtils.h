// Component-pack stand-in: byte-array and text helpers.
#pragma once

#include <cstdint>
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
