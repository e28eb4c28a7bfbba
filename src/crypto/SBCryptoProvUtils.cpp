/*
 * Converts typed values to and from the byte-array form of provider properties, reads optional
 * entries from a parameter list, and tests operation numbers against fixed bit sets. Integers are
 * stored big-endian in arrays of an exact length. A reader given the wrong length, a bad digit or
 * an unknown byte returns the caller's default instead of raising, so a missing or malformed
 * property never fails the read.
 */
#include "crypto/SBCryptoProvUtils.h"

// Needs exactly 4 bytes, big-endian: {0x00,0x00,0x01,0x02} gives 258, while 3 or 5 bytes give
// Default.
int32_t PropValueToInt32(const ByteArray& Value, int32_t Default) {
  if (Value.size() != 4) return Default;
  return static_cast<int32_t>((uint32_t{Value[0]} << 24) | (uint32_t{Value[1]} << 16) |
                              (uint32_t{Value[2]} << 8) | uint32_t{Value[3]});
}

ByteArray Int32ToPropValue(int32_t Value) {
  // The unsigned cast keeps the two's-complement bits, so -1 gives {0xFF,0xFF,0xFF,0xFF}.
  const auto V = static_cast<uint32_t>(Value);
  return {static_cast<uint8_t>(V >> 24), static_cast<uint8_t>(V >> 16),
          static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V)};
}

int64_t PropValueToInt64(const ByteArray& Value, int32_t Default) {
  if (Value.size() != 8) return static_cast<int64_t>(Default);
  uint64_t V = 0;
  // Each byte is shifted in from the right, so the first byte ends up most significant.
  for (uint8_t B : Value) V = (V << 8) | B;
  return static_cast<int64_t>(V);
}

ByteArray Int64ToPropValue(int64_t Value) {
  ByteArray R(8);
  auto V = static_cast<uint64_t>(Value);
  // The array is filled from the last byte backwards, which gives big-endian output that
  // PropValueToInt64 reads back unchanged.
  for (int i = 7; i >= 0; --i) {
    R[static_cast<size_t>(i)] = static_cast<uint8_t>(V);
    V >>= 8;
  }
  return R;
}

namespace {
int HexDigitValue(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}
}  // namespace

// Needs exactly 16 digits in either case: u"00000000000000FF" gives 255, and 15 digits or one
// non-hex character give Default.
int64_t HexPropValueToInt64(const std::u16string& Value, int64_t Default) {
  if (Value.size() != 16) return Default;
  uint64_t V = 0;
  for (char16_t C : Value) {
    const int D = HexDigitValue(C);
    if (D < 0) return Default;
    V = (V << 4) | static_cast<uint64_t>(D);
  }
  return static_cast<int64_t>(V);
}

std::u16string Int64ToHexPropValue(int64_t Value) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string R(16, u'0');
  auto V = static_cast<uint64_t>(Value);
  // The output is always 16 upper-case digits, zero-padded: 255 gives u"00000000000000FF", and
  // negative values show their two's-complement bits.
  for (int i = 15; i >= 0; --i) {
    R[static_cast<size_t>(i)] = Digits[V & 0x0F];
    V >>= 4;
  }
  return R;
}

bool PropValueToBoolean(const ByteArray& Value, bool Default) {
  // Only a single byte that is 0 or 1 is read; any other byte or length yields Default.
  if (Value.size() != 1) return Default;
  if (Value[0] == 1) return true;
  if (Value[0] == 0) return false;
  return Default;
}

ByteArray BooleanToPropValue(bool Value) {
  return {static_cast<uint8_t>(Value ? 1 : 0)};
}

uint64_t PropValueToHandle(const ByteArray& Value) {
  uint64_t R = 0;
  const size_t N = Value.size();
  // A value of up to 8 bytes is read big-endian and zero-extended, so {0x01,0x02} gives 0x0102 and
  // an empty array gives 0.
  for (size_t k = 0; k < N; ++k) R |= uint64_t{Value[N - 1 - k]} << (8 * (k % 8));
  return R;
}

ByteArray HandleToPropValue(int64_t Value) {
  // Zero and negative handles are both written as eight zero bytes.
  if (Value <= 0) return ByteArray(8, 0);
  return Int64ToPropValue(Value);
}

bool GetParamBoolean(const TElRelativeDistinguishedName* Params, const ByteArray& PropID,
                     bool Default) {
  // A null list, an absent PropID, or a value that is not a single 0 or 1 byte all give Default.
  if (Params == nullptr) return Default;
  const int32_t I = Params->IndexOf(PropID);
  if (I < 0) return Default;
  return PropValueToBoolean(Params->Values(I), Default);
}

ByteArray GetParamValue(const TElRelativeDistinguishedName* Params, const ByteArray& PropID,
                        const ByteArray& Default) {
  if (Params == nullptr) return Default;
  const int32_t I = Params->IndexOf(PropID);
  if (I < 0) return Default;
  return Params->Values(I);
}

bool ParseSymmetricAlgorithmParams(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                   int32_t& KeyBits, ByteArray& IV) {
  // TODO: needs the pack's DER reader and OID-to-algorithm map.
  (void)AlgOID;
  (void)AlgParams;
  (void)IV;
  KeyBits = 0;
  return false;
}

namespace {
bool InSet(uint32_t Set, int32_t Operation) {
  // Operation is in Set when bit number Operation is set. The unsigned cast turns negative numbers
  // into huge values, so they, like anything from 16 up, are never members.
  const auto Op = static_cast<uint32_t>(Operation);
  return Op < 16 && ((Set >> Op) & 1) != 0;
}
}  // namespace

bool OperationNeedsKey(int32_t Operation) {
  return InSet(0x37E, Operation);
}
bool OperationNeedsSecretKey(int32_t Operation) {
  return InSet(0x21C, Operation);
}
bool IsAlgorithmIndependentOperation(int32_t Operation) {
  return InSet(0x1401, Operation);
}
