/*
 * Converts between provider property values and integers, flags, handles and hex text, and reads
 * entries from a parameter list. It also parses the DER parameters of block ciphers, recovering
 * RC2's effective key bits through a table inverted at compile time. Operation codes are
 * classified by bitmask membership. Each function is stateless.
 */
#include "provider/SBCryptoProvUtils.h"

#include "platform/pack/SBASN1Tree.h"
#include "platform/pack/SBAlgorithmMaps.h"

// Big-endian: the bytes {01 02 03 04} give 0x01020304; any length but 4 gives Default.
int32_t PropValueToInt32(const ByteArray& Value, int32_t Default) {
  if (Value.size() != 4) return Default;
  return static_cast<int32_t>((uint32_t{Value[0]} << 24) | (uint32_t{Value[1]} << 16) |
                              (uint32_t{Value[2]} << 8) | uint32_t{Value[3]});
}

ByteArray Int32ToPropValue(int32_t Value) {
  const auto V = static_cast<uint32_t>(Value);
  return {static_cast<uint8_t>(V >> 24), static_cast<uint8_t>(V >> 16),
          static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V)};
}

// Default is only an int32_t and is widened on return, so a default outside the 32-bit range
// cannot be expressed.
int64_t PropValueToInt64(const ByteArray& Value, int32_t Default) {
  if (Value.size() != 8) return static_cast<int64_t>(Default);
  uint64_t V = 0;
  // Each byte shifts the earlier ones up, so Value[0] ends as the most significant byte.
  for (uint8_t B : Value) V = (V << 8) | B;
  return static_cast<int64_t>(V);
}

ByteArray Int64ToPropValue(int64_t Value) {
  ByteArray R(8);
  auto V = static_cast<uint64_t>(Value);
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

// Both letter cases decode, so "00000000000000ff" and "00000000000000FF" both give 255. Fifteen
// digits, or one 'G', give Default.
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
  // Encoding always emits uppercase digits, zero-padded to all 16 places.
  static const char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string R(16, u'0');
  auto V = static_cast<uint64_t>(Value);
  for (int i = 15; i >= 0; --i) {
    R[static_cast<size_t>(i)] = Digits[V & 0x0F];
    V >>= 4;
  }
  return R;
}

// Only 0 and 1 are flags. The value {02} or an empty array yields Default, not true.
bool PropValueToBoolean(const ByteArray& Value, bool Default) {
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
  // For 8 bytes or fewer this is big-endian. A 9-byte array puts Value[0] (k = 8) at shift 0,
  // OR-ed onto the last byte rather than overflowing.
  for (size_t k = 0; k < N; ++k) R |= uint64_t{Value[N - 1 - k]} << (8 * (k % 8));
  return R;
}

ByteArray HandleToPropValue(int64_t Value) {
  if (Value <= 0) return ByteArray(8, 0);
  return Int64ToPropValue(Value);
}

bool GetParamBoolean(const TElRelativeDistinguishedName* Params, const ByteArray& PropID,
                     bool Default) {
  if (Params == nullptr) return Default;
  // A negative index means PropID is absent, which gives Default.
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

namespace {

// RFC 2268: effective key bits (below 256) to the RC2 parameter version.
constexpr uint8_t RC2KeyBitsToVersion[256] = {
    0xBD, 0x56, 0xEA, 0xF2, 0xA2, 0xF1, 0xAC, 0x2A, 0xB0, 0x93, 0xD1, 0x9C, 0x1B, 0x33, 0xFD, 0xD0,
    0x30, 0x04, 0xB6, 0xDC, 0x7D, 0xDF, 0x32, 0x4B, 0xF7, 0xCB, 0x45, 0x9B, 0x31, 0xBB, 0x21, 0x5A,
    0x41, 0x9F, 0xE1, 0xD9, 0x4A, 0x4D, 0x9E, 0xDA, 0xA0, 0x68, 0x2C, 0xC3, 0x27, 0x5F, 0x80, 0x36,
    0x3E, 0xEE, 0xFB, 0x95, 0x1A, 0xFE, 0xCE, 0xA8, 0x34, 0xA9, 0x13, 0xF0, 0xA6, 0x3F, 0xD8, 0x0C,
    0x78, 0x24, 0xAF, 0x23, 0x52, 0xC1, 0x67, 0x17, 0xF5, 0x66, 0x90, 0xE7, 0xE8, 0x07, 0xB8, 0x60,
    0x48, 0xE6, 0x1E, 0x53, 0xF3, 0x92, 0xA4, 0x72, 0x8C, 0x08, 0x15, 0x6E, 0x86, 0x00, 0x84, 0xFA,
    0xF4, 0x7F, 0x8A, 0x42, 0x19, 0xF6, 0xDB, 0xCD, 0x14, 0x8D, 0x50, 0x12, 0xBA, 0x3C, 0x06, 0x4E,
    0xEC, 0xB3, 0x35, 0x11, 0xA1, 0x88, 0x8E, 0x2B, 0x94, 0x99, 0xB7, 0x71, 0x74, 0xD3, 0xE4, 0xBF,
    0x3A, 0xDE, 0x96, 0x0E, 0xBC, 0x0A, 0xED, 0x77, 0xFC, 0x37, 0x6B, 0x03, 0x79, 0x89, 0x62, 0xC6,
    0xD7, 0xC0, 0xD2, 0x7C, 0x6A, 0x8B, 0x22, 0xA3, 0x5B, 0x05, 0x5D, 0x02, 0x75, 0xD5, 0x61, 0xE3,
    0x18, 0x8F, 0x55, 0x51, 0xAD, 0x1F, 0x0B, 0x5E, 0x85, 0xE5, 0xC2, 0x57, 0x63, 0xCA, 0x3D, 0x6C,
    0xB4, 0xC5, 0xCC, 0x70, 0xB2, 0x91, 0x59, 0x0D, 0x47, 0x20, 0xC8, 0x4F, 0x58, 0xE0, 0x01, 0xE2,
    0x16, 0x38, 0xC4, 0x6F, 0x3B, 0x0F, 0x65, 0x46, 0xBE, 0x7E, 0x2D, 0x7B, 0x82, 0xF9, 0x40, 0xB5,
    0x1D, 0x73, 0xF8, 0xEB, 0x26, 0xC7, 0x87, 0x97, 0x25, 0x54, 0xB1, 0x28, 0xAA, 0x98, 0x9D, 0xA5,
    0x64, 0x6D, 0x7A, 0xD4, 0x10, 0x81, 0x44, 0xEF, 0x49, 0xD6, 0xAE, 0x2E, 0xDD, 0x76, 0x5C, 0x2F,
    0xA7, 0x1C, 0xC9, 0x09, 0x69, 0x9A, 0x83, 0xCF, 0x29, 0x39, 0xB9, 0xE9, 0x4C, 0xFF, 0x43, 0xAB};

// Built as the inverse of RC2KeyBitsToVersion: KeyBits[version] is the effective key bits whose
// table entry is that version.
struct TRC2VersionTable {
  uint8_t KeyBits[256];
  constexpr TRC2VersionTable() : KeyBits() {
    for (int i = 0; i < 256; ++i) KeyBits[RC2KeyBitsToVersion[i]] = static_cast<uint8_t>(i);
  }
};
constexpr TRC2VersionTable RC2VersionTable;

// The table is a permutation, so the inverse is complete.
constexpr bool IsPermutation() {
  bool Seen[256] = {};
  for (uint8_t V : RC2KeyBitsToVersion) {
    if (Seen[V]) return false;
    Seen[V] = true;
  }
  return true;
}
// Without the permutation, some versions would share an entry and others would be left at zero.
static_assert(IsPermutation());
static_assert(RC2VersionTable.KeyBits[160] == 40 && RC2VersionTable.KeyBits[120] == 64 &&
              RC2VersionTable.KeyBits[58] == 128 && RC2VersionTable.KeyBits[0] == 93);

// The version is the last content byte of the INTEGER (so the leading zero of
// 128 to 255 is skipped); no content reads as version 0.
int32_t RC2VersionToKeyBits(const ByteArray& Content) {
  const uint8_t Version = Content.empty() ? 0 : Content.back();
  return RC2VersionTable.KeyBits[Version];
}

}  // namespace

bool ParseSymmetricAlgorithmParams(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                   int32_t& KeyBits, ByteArray& IV) {
  KeyBits = 0;
  const int32_t Algorithm = AlgorithmFromOID(AlgOID);
  // RC4 is rejected before AlgParams is looked at, so even empty parameters give false.
  if (Algorithm == algRC4) return false;  // RC4 takes no parameters
  if (AlgParams.empty()) return false;
  auto Tag = TElASN1ConstrainedTag::CreateInstance();
  // Parameters that do not load as ASN.1 give false, with KeyBits already 0 and IV untouched.
  if (!Tag->LoadFromBuffer(AlgParams)) return false;

  // A Size of 0 accepts an OCTET STRING of any length; otherwise the content must have exactly
  // Size bytes.
  auto IsOctetString = [](const TElASN1CustomTag* T, size_t Size) {
    auto* S = dynamic_cast<const TElASN1SimpleTag*>(T);
    return S != nullptr && S->TagId() == SB_ASN1_OCTETSTRING &&
           (Size == 0 || S->Content().size() == Size);
  };

  // RC2 parameters come in two forms: a SEQUENCE of version and IV, or a bare 8-byte OCTET STRING
  // IV, which implies 32 key bits.
  if (Algorithm == algRC2 && Tag->Count() > 0) {
    const TElASN1CustomTag* First = Tag->GetField(0);
    if (auto* Seq = Tag->GetConstrainedField(0)) {
      // SEQUENCE { INTEGER version, OCTET STRING iv (8 bytes) }
      if (Seq->TagId() != SB_ASN1_SEQUENCE || Seq->Count() != 2) return false;
      auto* Version = Seq->GetSimpleField(0);
      auto* Vector = Seq->GetSimpleField(1);
      if (Version == nullptr || Vector == nullptr || Version->TagId() != SB_ASN1_INTEGER)
        return false;
      // KeyBits is set before the IV is checked, so a bad IV returns false with KeyBits already
      // filled in.
      KeyBits = RC2VersionToKeyBits(Version->Content());
      if (!IsOctetString(Vector, 8)) return false;
      IV = Vector->Content();
      return true;
    }
    if (!IsOctetString(First, 8)) return false;
    KeyBits = 32;
    IV = static_cast<const TElASN1SimpleTag*>(First)->Content();
    return true;
  }

  // Other ciphers take the first field as the IV only when it is an OCTET STRING. Otherwise the
  // result is still true and IV keeps the caller's value.
  if (Tag->Count() > 0 && IsOctetString(Tag->GetField(0), 0))
    IV = Tag->GetSimpleField(0)->Content();
  return true;
}

namespace {
// Bit n of Set marks operation code n. A negative code casts to a huge unsigned value, and the Op
// < 16 check also keeps the shift in range.
bool InSet(uint32_t Set, int32_t Operation) {
  const auto Op = static_cast<uint32_t>(Operation);
  return Op < 16 && ((Set >> Op) & 1) != 0;
}
}  // namespace

bool OperationNeedsKey(int32_t Operation) {
  // Bits 1 to 6, 8 and 9. For opSign (4), 0x37E >> 4 is 0x37, which is odd, so the result is true.
  return InSet(0x37E, Operation);
}
bool OperationNeedsSecretKey(int32_t Operation) {
  // Bits 2, 3, 4 and 9.
  return InSet(0x21C, Operation);
}
bool IsAlgorithmIndependentOperation(int32_t Operation) {
  // Bits 0, 10 and 12, which are all codes without a name.
  return InSet(0x1401, Operation);
}
