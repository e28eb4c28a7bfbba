/*
 * Maps algorithm constants to DER object-identifier content octets and back, and gives digest
 * sizes. The dotted texts in kPrimary, kAliases and kSignatures are converted once by
 * DottedTextToOID into the maps that GetTables holds. The lookup functions query those maps.
 * OIDToDottedText and DottedTextToOID convert between content octets and dotted text through
 * BigNat, so arcs of any size, such as the 2.25 UUID arc, convert without overflow.
 * DigestBitsOfAlgorithm scans its own table directly.
 */
#include "platform/pack/SBAlgorithmMaps.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// A small natural number of any size, 32-bit limbs, least significant first;
// enough arithmetic for writing object-identifier arcs in decimal and base 128.
struct BigNat {
  // Zero is the empty vector. Trim removes zero top limbs, so IsZero and LessThan can judge by
  // size.
  std::vector<uint32_t> Limbs;

  bool IsZero() const { return Limbs.empty(); }
  void Trim() {
    while (!Limbs.empty() && Limbs.back() == 0) Limbs.pop_back();
  }
  // this := this * Mul + Add
  void MulAdd(uint32_t Mul, uint32_t Add) {
    // Add enters as the first carry. Example: MulAdd(10, 7) on zero, which has no limbs, pushes 7
    // as the only limb.
    uint64_t Carry = Add;
    for (auto& L : Limbs) {
      const uint64_t V = uint64_t(L) * Mul + Carry;
      L = static_cast<uint32_t>(V);
      Carry = V >> 32;
    }
    if (Carry) Limbs.push_back(static_cast<uint32_t>(Carry));
    Trim();
  }
  // this := this div Div; returns this mod Div.
  uint32_t DivMod(uint32_t Div) {
    uint64_t Rem = 0;
    // Runs from the most significant limb down, carrying the remainder as the high half of the
    // next value. Since Rem < Div, each quotient fits in 32 bits.
    for (size_t I = Limbs.size(); I-- > 0;) {
      const uint64_t V = (Rem << 32) | Limbs[I];
      Limbs[I] = static_cast<uint32_t>(V / Div);
      Rem = V % Div;
    }
    Trim();
    return static_cast<uint32_t>(Rem);
  }
  bool LessThan(uint32_t V) const { return Limbs.empty() || (Limbs.size() == 1 && Limbs[0] < V); }
  void SubSmall(uint32_t V) {  // requires this >= V
    uint64_t Borrow = V;
    for (auto& L : Limbs) {
      // The loop stops once no borrow is left, so only the low limbs that change are touched.
      if (!Borrow) break;
      const uint64_t Cur = L;
      L = static_cast<uint32_t>(Cur - Borrow);
      Borrow = Cur < Borrow ? 1 : 0;
    }
    Trim();
  }
  // Works in base 10^9 chunks, least significant first, then reverses. Example: 1000000005 yields
  // chunk 5 as nine digits "500000000", then chunk 1 as "1", which reversed gives "1000000005".
  std::string ToDecimal() const {
    if (IsZero()) return "0";
    BigNat T = *this;
    std::string Out;
    while (!T.IsZero()) {
      uint32_t Chunk = T.DivMod(1000000000u);
      for (int I = 0; I < 9; ++I) {
        Out.push_back(static_cast<char>('0' + Chunk % 10));
        Chunk /= 10;
        // The loop breaks early only in the top chunk, so leading zeros are dropped while lower
        // chunks keep all nine digits.
        if (T.IsZero() && Chunk == 0) break;
      }
    }
    std::reverse(Out.begin(), Out.end());
    return Out;
  }
  // Base-128 groups, most significant first, continuation bit on all but the last.
  void AppendBase128(ByteArray& Out) const {
    BigNat T = *this;
    ByteArray Groups;
    // Do-while, so zero still yields one 0x00 group. Example: 840 = 6·128 + 72 gives 0x86 0x48.
    do {
      Groups.push_back(static_cast<uint8_t>(T.DivMod(128)));
    } while (!T.IsZero());
    for (size_t I = Groups.size(); I-- > 0;)
      Out.push_back(static_cast<uint8_t>(Groups[I] | (I ? 0x80 : 0)));
  }
};

bool ParseDecimal(const std::string& Text, BigNat& Out) {
  // Refuses empty text, any non-digit and leading zeros other than "0" itself, so each arc has
  // only one accepted spelling.
  if (Text.empty() || (Text.size() > 1 && Text[0] == '0')) return false;
  Out.Limbs.clear();
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    Out.MulAdd(10, static_cast<uint32_t>(C - '0'));
  }
  return true;
}

struct OIDEntry {
  int32_t Algorithm;
  const char* Dotted;
};

// One object identifier per identifier: the standard identifier of the
// algorithm (for block ciphers, the CBC form that carries the IV as its
// parameters). The generic symmetric key has no standard identifier; it uses a
// UUID-based identifier under the 2.25 arc (ITU-T X.667), which needs no
// registration and cannot collide with an assigned one.
const OIDEntry kPrimary[] = {
    // Symmetric ciphers.
    {algRC4, "1.2.840.113549.3.4"},
    {algDES, "1.3.14.3.2.7"},
    {alg3DES, "1.2.840.113549.3.7"},
    {algRC2, "1.2.840.113549.3.2"},
    {algAES128, "2.16.840.1.101.3.4.1.2"},
    {algAES192, "2.16.840.1.101.3.4.1.22"},
    {algAES256, "2.16.840.1.101.3.4.1.42"},
    {algBlowfish, "1.3.6.1.4.1.3029.1.2"},
    {algCAST128, "1.2.840.113533.7.66.10"},
    {algIDEA, "1.3.6.1.4.1.188.7.1.1.2"},
    {algCamellia128, "1.2.392.200011.61.1.1.1.2"},
    {algCamellia192, "1.2.392.200011.61.1.1.1.3"},
    {algCamellia256, "1.2.392.200011.61.1.1.1.4"},
    {algSerpent128, "1.3.6.1.4.1.11591.13.2.2"},
    {algSerpent192, "1.3.6.1.4.1.11591.13.2.22"},
    {algSerpent256, "1.3.6.1.4.1.11591.13.2.42"},
    {algSEED, "1.2.410.200004.1.4"},
    {algGenericSymmetric, "2.25.190028402732297486724661074222080452281"},
    {algGOST28147, "1.2.643.2.2.21"},
    // Hashes.
    {algSHA1, "1.3.14.3.2.26"},
    {algMD5, "1.2.840.113549.2.5"},
    {algMD2, "1.2.840.113549.2.2"},
    {algSHA256, "2.16.840.1.101.3.4.2.1"},
    {algSHA384, "2.16.840.1.101.3.4.2.2"},
    {algSHA512, "2.16.840.1.101.3.4.2.3"},
    {algSHA224, "2.16.840.1.101.3.4.2.4"},
    {algRIPEMD160, "1.3.36.3.2.1"},
    {algGOSTR3411, "1.2.643.2.2.9"},
    {algWhirlpool, "1.0.10118.3.0.55"},
    {algSHA3_224, "2.16.840.1.101.3.4.2.7"},
    {algSHA3_256, "2.16.840.1.101.3.4.2.8"},
    {algSHA3_384, "2.16.840.1.101.3.4.2.9"},
    {algSHA3_512, "2.16.840.1.101.3.4.2.10"},
    {algSHAKE128, "2.16.840.1.101.3.4.2.11"},
    {algSHAKE256, "2.16.840.1.101.3.4.2.12"},
    {algSHAKE128Len, "2.16.840.1.101.3.4.2.17"},
    {algSHAKE256Len, "2.16.840.1.101.3.4.2.18"},
    {algBLAKE2b160, "1.3.6.1.4.1.1722.12.2.1.5"},
    {algBLAKE2b256, "1.3.6.1.4.1.1722.12.2.1.8"},
    {algBLAKE2b384, "1.3.6.1.4.1.1722.12.2.1.12"},
    {algBLAKE2b512, "1.3.6.1.4.1.1722.12.2.1.16"},
    {algBLAKE2s128, "1.3.6.1.4.1.1722.12.2.2.4"},
    {algBLAKE2s160, "1.3.6.1.4.1.1722.12.2.2.5"},
    {algBLAKE2s224, "1.3.6.1.4.1.1722.12.2.2.7"},
    {algBLAKE2s256, "1.3.6.1.4.1.1722.12.2.2.8"},
    // Password-based schemes and key derivation.
    {algPBEWithMD2AndDES, "1.2.840.113549.1.5.1"},
    {algPBEWithMD5AndDES, "1.2.840.113549.1.5.3"},
    {algPBEWithMD2AndRC2, "1.2.840.113549.1.5.4"},
    {algPBEWithMD5AndRC2, "1.2.840.113549.1.5.6"},
    {algPBEWithSHA1AndDES, "1.2.840.113549.1.5.10"},
    {algPBEWithSHA1AndRC2, "1.2.840.113549.1.5.11"},
    {algPBKDF2, "1.2.840.113549.1.5.12"},
    {algPBES2, "1.2.840.113549.1.5.13"},
    // MACs.
    {algHMACSHA1, "1.2.840.113549.2.7"},
    {algHMACSHA224, "1.2.840.113549.2.8"},
    {algHMACSHA256, "1.2.840.113549.2.9"},
    {algHMACSHA384, "1.2.840.113549.2.10"},
    {algHMACSHA512, "1.2.840.113549.2.11"},
    {algHMACMD5, "1.3.6.1.5.5.8.1.1"},
    {algHMACRIPEMD160, "1.3.6.1.5.5.8.1.4"},
    {algGOST28147MAC, "1.2.643.2.2.22"},
    {algHMACSHA3_224, "2.16.840.1.101.3.4.2.13"},
    {algHMACSHA3_256, "2.16.840.1.101.3.4.2.14"},
    {algHMACSHA3_384, "2.16.840.1.101.3.4.2.15"},
    {algHMACSHA3_512, "2.16.840.1.101.3.4.2.16"},
    // Public-key algorithms.
    {algRSA, "1.2.840.113549.1.1.1"},
    {algDSA, "1.2.840.10040.4.1"},
    {algGOST341094, "1.2.643.2.2.20"},
    {algEC, "1.2.840.10045.2.1"},
    {algDH, "1.2.840.10046.2.1"},
    {algGOST34102001, "1.2.643.2.2.19"},
    {algEdDSA, "1.3.101.112"},
};

// Further identifiers that map to an algorithm whose own identifier is above.
const OIDEntry kAliases[] = {
    {algEdDSA, "1.3.101.113"},  // Ed448
};

struct SignatureEntry {
  const char* Dotted;
  int32_t Plain;    // without normalisation
  int32_t KeyAlg;   // with normalisation
  int32_t HashAlg;  // algNone when the hash is a parameter
};

// AlgorithmFromOID returns Plain or KeyAlg, and HashAlgorithmFromOID returns HashAlg. Plain and
// KeyAlg differ only in the ECDSA rows, whose key algorithm is algEC.
const SignatureEntry kSignatures[] = {
    {"1.2.840.113549.1.1.2", algRSA, algRSA, algMD2},
    {"1.2.840.113549.1.1.4", algRSA, algRSA, algMD5},
    {"1.2.840.113549.1.1.5", algRSA, algRSA, algSHA1},
    {"1.2.840.113549.1.1.10", algRSA, algRSA, algNone},  // RSASSA-PSS
    {"1.2.840.113549.1.1.11", algRSA, algRSA, algSHA256},
    {"1.2.840.113549.1.1.12", algRSA, algRSA, algSHA384},
    {"1.2.840.113549.1.1.13", algRSA, algRSA, algSHA512},
    {"1.2.840.113549.1.1.14", algRSA, algRSA, algSHA224},
    {"1.2.840.10040.4.3", algDSA, algDSA, algSHA1},
    {"2.16.840.1.101.3.4.3.1", algDSA, algDSA, algSHA224},
    {"2.16.840.1.101.3.4.3.2", algDSA, algDSA, algSHA256},
    {"1.2.840.10045.4.1", algECDSA, algEC, algSHA1},
    {"1.2.840.10045.4.3.1", algECDSA, algEC, algSHA224},
    {"1.2.840.10045.4.3.2", algECDSA, algEC, algSHA256},
    {"1.2.840.10045.4.3.3", algECDSA, algEC, algSHA384},
    {"1.2.840.10045.4.3.4", algECDSA, algEC, algSHA512},
    {"1.2.643.2.2.3", algGOST34102001, algGOST34102001, algGOSTR3411},
    {"1.2.643.2.2.4", algGOST341094, algGOST341094, algGOSTR3411},
};

struct Tables {
  std::map<ByteArray, int32_t> ToAlgorithm;
  std::map<int32_t, ByteArray> ToOID;
  std::map<ByteArray, const SignatureEntry*> Signatures;
};

// Built once on first use and never changed afterwards.
const Tables& GetTables() {
  // As a function-local static, the value is initialised once on the first call, even across
  // threads. emplace keeps the first entry for a repeated key, so an alias never displaces a
  // primary mapping. ToOID is filled only from kPrimary, so OIDFromAlgorithm never returns an
  // alias.
  static const Tables T = [] {
    Tables R;
    for (const auto& E : kPrimary) {
      const ByteArray OID = DottedTextToOID(E.Dotted);
      R.ToAlgorithm.emplace(OID, E.Algorithm);
      R.ToOID.emplace(E.Algorithm, OID);
    }
    for (const auto& E : kAliases) R.ToAlgorithm.emplace(DottedTextToOID(E.Dotted), E.Algorithm);
    // Keeps pointers into kSignatures, which has static storage, so the pointers never dangle.
    for (const auto& E : kSignatures) R.Signatures.emplace(DottedTextToOID(E.Dotted), &E);
    return R;
  }();
  return T;
}

struct DigestEntry {
  int32_t Algorithm;
  int32_t Bits;
};

const DigestEntry kDigestBits[] = {
    {algSHA1, 160},          {algMD5, 128},           {algMD2, 128},
    {algSHA256, 256},        {algSHA384, 384},        {algSHA512, 512},
    {algSHA224, 224},        {algRIPEMD160, 160},     {algCRC32, 32},
    {algMD5SHA1, 288},       {algGOSTR3411, 256},     {algWhirlpool, 512},
    {algSHA3_224, 224},      {algSHA3_384, 384},      {algSHA3_512, 512},
    {algSHA3_256, 256},      {algBLAKE2s128, 128},    {algBLAKE2s160, 160},
    {algBLAKE2s224, 224},    {algBLAKE2s256, 256},    {algBLAKE2b160, 160},
    {algBLAKE2b256, 256},    {algBLAKE2b384, 384},    {algBLAKE2b512, 512},
    {algSHAKE128, 256},      {algSHAKE256, 512},      {algSHAKE128Len, 256},
    {algSHAKE256Len, 512},   {algHMACSHA1, 160},      {algHMACSHA224, 224},
    {algHMACSHA256, 256},    {algHMACSHA384, 384},    {algHMACSHA512, 512},
    {algHMACMD5, 128},       {algHMACRIPEMD160, 160}, {algUMAC32, 32},
    {algUMAC64, 64},         {algUMAC96, 96},         {algUMAC128, 128},
    {algGOST28147MAC, 64},   {algPoly1305, 128},      {algHMACSHA3_224, 224},
    {algHMACSHA3_256, 256},  {algHMACSHA3_384, 384},  {algHMACSHA3_512, 512},
    {algMACBLAKE2s128, 128}, {algMACBLAKE2s160, 160}, {algMACBLAKE2s224, 224},
    {algMACBLAKE2s256, 256}, {algMACBLAKE2b160, 160}, {algMACBLAKE2b256, 256},
    {algMACBLAKE2b384, 384}, {algMACBLAKE2b512, 512},
};

}  // namespace

int32_t AlgorithmFromOID(const ByteArray& OID, bool NormalizeSignature) {
  const Tables& T = GetTables();
  // ToAlgorithm is searched before the signature map; an OID in neither gives algNone.
  if (auto It = T.ToAlgorithm.find(OID); It != T.ToAlgorithm.end()) return It->second;
  if (auto It = T.Signatures.find(OID); It != T.Signatures.end())
    return NormalizeSignature ? It->second->KeyAlg : It->second->Plain;
  return algNone;
}

ByteArray OIDFromAlgorithm(int32_t Algorithm) {
  const Tables& T = GetTables();
  // Gives an empty array for a constant absent from kPrimary, such as algECDSA.
  if (auto It = T.ToOID.find(Algorithm); It != T.ToOID.end()) return It->second;
  return {};
}

int32_t HashAlgorithmFromOID(const ByteArray& OID) {
  const Tables& T = GetTables();
  // A plain OID that is neither a hash nor a MAC gives algNone without the signature map being
  // consulted. A signature OID gives its hash, or algNone for the RSASSA-PSS row, whose hash is a
  // parameter.
  if (auto It = T.ToAlgorithm.find(OID); It != T.ToAlgorithm.end())
    return (AlgorithmIsHash(It->second) || AlgorithmIsMAC(It->second)) ? It->second : algNone;
  if (auto It = T.Signatures.find(OID); It != T.Signatures.end()) return It->second->HashAlg;
  return algNone;
}

ByteArray HashOIDFromAlgorithm(int32_t Algorithm) {
  if (!AlgorithmIsHash(Algorithm) && !AlgorithmIsMAC(Algorithm)) return {};
  return OIDFromAlgorithm(Algorithm);
}

int32_t DigestBitsOfAlgorithm(int32_t Algorithm) {
  // Linear scan; a constant that is not listed gives −1.
  for (const auto& E : kDigestBits)
    if (E.Algorithm == Algorithm) return E.Bits;
  return -1;
}

// Example: 0x2A gives "1.2", and 0x88 0x37 gives 1079, which splits into 2 and 999 and yields
// "2.999". Empty input gives an empty string.
std::string OIDToDottedText(const ByteArray& OID) {
  std::string Out;
  BigNat Arc;
  bool Pending = false, First = true;
  auto Emit = [&] {
    if (First) {
      // The first sub-identifier holds the first two arcs: X * 40 + Y.
      uint32_t X = Arc.LessThan(40) ? 0 : Arc.LessThan(80) ? 1 : 2;
      Arc.SubSmall(X * 40);
      Out += std::to_string(X) + "." + Arc.ToDecimal();
      First = false;
    } else {
      Out += "." + Arc.ToDecimal();
    }
    Arc.Limbs.clear();
    Pending = false;
  };
  for (uint8_t B : OID) {
    Arc.MulAdd(128, B & 0x7F);
    Pending = true;
    if (!(B & 0x80)) Emit();
  }
  // A final byte that still has its continuation bit set is emitted as an arc anyway.
  if (Pending) Emit();
  return Out;
}

// Example: "1.2.840.113549" gives 0x2A, then 0x86 0x48 for 840, then 0x86 0xF7 0x0D for 113549.
ByteArray DottedTextToOID(const std::string& Text) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    const size_t Dot = Text.find('.', Start);
    Parts.push_back(Text.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start));
    if (Dot == std::string::npos) break;
    Start = Dot + 1;
  }
  // Text without a dot gives an empty result. An empty part, as in "1..2", fails ParseDecimal
  // below and also gives an empty result.
  if (Parts.size() < 2) return {};
  std::vector<BigNat> Arcs(Parts.size());
  for (size_t I = 0; I < Parts.size(); ++I)
    if (!ParseDecimal(Parts[I], Arcs[I])) return {};
  // The first arc must be 0, 1 or 2, and under 2 the second arc must be below 40, so that X·40 + Y
  // decodes back unambiguously.
  if (!Arcs[0].LessThan(3)) return {};
  const uint32_t X = Arcs[0].IsZero() ? 0 : Arcs[0].Limbs[0];
  if (X < 2 && !Arcs[1].LessThan(40)) return {};
  ByteArray Out;
  BigNat FirstSub = Arcs[1];
  // FirstSub := X * 40 + Y
  {
    // Adds X·40 with a carry through the limbs. When the second arc is zero and has no limbs, the
    // carry becomes the only limb.
    uint64_t Carry = X * 40;
    for (auto& L : FirstSub.Limbs) {
      if (!Carry) break;
      const uint64_t V = uint64_t(L) + Carry;
      L = static_cast<uint32_t>(V);
      Carry = V >> 32;
    }
    if (Carry) FirstSub.Limbs.push_back(static_cast<uint32_t>(Carry));
  }
  FirstSub.AppendBase128(Out);
  for (size_t I = 2; I < Arcs.size(); ++I) Arcs[I].AppendBase128(Out);
  return Out;
}
