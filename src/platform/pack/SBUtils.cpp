/*
 * Byte-array helpers: range copies, concatenation, big-endian words, text conversions and hex
 * formatting. The UTF-8 conversions hand the work to the run-time library's UTF16ToUTF8Bytes and
 * UTF8ToUTF16.
 */
#include "platform/pack/SBUtils.h"

#include <algorithm>

ByteArray CopyByteRange(const ByteArray& Source, int64_t Start, int64_t Count) {
  if (Start < 0) throw EOutOfBoundsError("Index out of bounds");
  const int64_t Size = static_cast<int64_t>(Source.size());
  // A start at or past the end, or a count of zero or less, gives an empty array instead of
  // raising.
  if (Start >= Size || Count <= 0) return {};
  // Clips the count to what remains; with Size 10, Start 8 and Count 5, Count becomes 2 and bytes
  // 8 and 9 are copied.
  Count = std::min(Count, Size - Start);
  return ByteArray(Source.begin() + Start, Source.begin() + Start + Count);
}

ByteArray JoinByteArrays(const ByteArray& A, const ByteArray& B) {
  ByteArray R;
  // Reserving the full size first means the two inserts never reallocate.
  R.reserve(A.size() + B.size());
  R.insert(R.end(), A.begin(), A.end());
  R.insert(R.end(), B.begin(), B.end());
  return R;
}

ByteArray JoinByteArrays(const ByteArray& A, const ByteArray& B, const ByteArray& C) {
  ByteArray R = JoinByteArrays(A, B);
  R.insert(R.end(), C.begin(), C.end());
  return R;
}

ByteArray UInt32ToBytesBE(uint32_t Value) {
  ByteArray Out(4);
  PutUInt32BE(Out.data(), Value);
  return Out;
}

bool SameByteArrays(const ByteArray& A, const ByteArray& B) {
  return A == B;
}

ByteArray TextToUTF8Bytes(const std::u16string& Text) {
  // No std::string on the way: the bytes may be a password's.
  return UTF16ToUTF8Bytes(Text);
}

std::u16string UTF8BytesToText(const ByteArray& Bytes) {
  return UTF8ToUTF16(Bytes.data(), Bytes.size());
}

ByteArray NarrowTextToBytes(const std::u16string& Text) {
  ByteArray Out(Text.size());
  // Code units above 0xFF lose their high byte; U+0141, for example, becomes 0x41.
  for (size_t i = 0; i < Text.size(); ++i) Out[i] = static_cast<uint8_t>(Text[i] & 0xFF);
  return Out;
}

std::string BytesToHexText(const uint8_t* Data, size_t Count) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Count * 2);
  for (size_t i = 0; i < Count; ++i) {
    // High nibble first, so the byte 0x3A gives "3A".
    Out.push_back(Digits[Data[i] >> 4]);
    Out.push_back(Digits[Data[i] & 0x0F]);
  }
  return Out;
}

std::string BytesToHexText(const ByteArray& Data) {
  return BytesToHexText(Data.data(), Data.size());
}

ByteArray BytesOf(const std::string& Text) {
  // Each char is copied as its byte value, with no encoding step.
  return ByteArray(Text.begin(), Text.end());
}
