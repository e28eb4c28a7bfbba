// Component-pack stand-in: algorithm identifiers, their classes, their object
// identifiers (DER content octets) and the digest sizes of hashes and MACs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pack/SBTypes.h"

// ---------------------------------------------------------------------------
// Algorithm identifiers. The identifier with its low byte and its top bit
// cleared gives the class (see AlgorithmClassOf).

constexpr int32_t algNone = 0x7FFF;

// Symmetric ciphers (class 0x7000).
constexpr int32_t algRC4 = 0x7001;
constexpr int32_t algDES = 0x7002;
constexpr int32_t alg3DES = 0x7003;
constexpr int32_t algRC2 = 0x7004;
constexpr int32_t algAES128 = 0x7005;
constexpr int32_t algAES192 = 0x7006;
constexpr int32_t algAES256 = 0x7007;
constexpr int32_t algIdentity = 0x700A;
constexpr int32_t algBlowfish = 0x7010;
constexpr int32_t algTwofish = 0x7011;
constexpr int32_t algCamellia = 0x7012;
constexpr int32_t algCAST128 = 0x7013;
constexpr int32_t algIDEA = 0x7014;
constexpr int32_t algSerpent = 0x7015;
constexpr int32_t algTwofish128 = 0x7016;
constexpr int32_t algTwofish192 = 0x7017;
constexpr int32_t algTwofish256 = 0x7018;
constexpr int32_t algCamellia128 = 0x7019;
constexpr int32_t algCamellia192 = 0x701A;
constexpr int32_t algCamellia256 = 0x701B;
constexpr int32_t algSerpent128 = 0x701C;
constexpr int32_t algSerpent192 = 0x701D;
constexpr int32_t algSerpent256 = 0x701E;
constexpr int32_t algSEED = 0x7020;
constexpr int32_t algRabbit = 0x7021;
constexpr int32_t algGenericSymmetric = 0x7022;
constexpr int32_t algGOST28147 = 0x7023;
constexpr int32_t algChaCha20 = 0x7024;

// Hashes (class 0x7100).
constexpr int32_t algSHA1 = 0x7101;
constexpr int32_t algMD5 = 0x7102;
constexpr int32_t algMD2 = 0x7103;
constexpr int32_t algSHA256 = 0x7104;
constexpr int32_t algSHA384 = 0x7105;
constexpr int32_t algSHA512 = 0x7106;
constexpr int32_t algSHA224 = 0x7107;
constexpr int32_t algRIPEMD160 = 0x7109;
constexpr int32_t algCRC32 = 0x710A;
constexpr int32_t algMD5SHA1 = 0x710B;
constexpr int32_t algGOSTR3411 = 0x710C;
constexpr int32_t algWhirlpool = 0x710D;
constexpr int32_t algSHA3_224 = 0x710F;
constexpr int32_t algSHA3_384 = 0x7110;
constexpr int32_t algSHA3_512 = 0x7111;
constexpr int32_t algSHA3_256 = 0x7112;
constexpr int32_t algBLAKE2s128 = 0x7113;
constexpr int32_t algBLAKE2s160 = 0x7114;
constexpr int32_t algBLAKE2s224 = 0x7115;
constexpr int32_t algBLAKE2s256 = 0x7116;
constexpr int32_t algBLAKE2b160 = 0x7117;
constexpr int32_t algBLAKE2b256 = 0x7118;
constexpr int32_t algBLAKE2b384 = 0x7119;
constexpr int32_t algBLAKE2b512 = 0x711A;
constexpr int32_t algSHAKE128 = 0x711B;
constexpr int32_t algSHAKE256 = 0x711C;
constexpr int32_t algSHAKE128Len = 0x711D;
constexpr int32_t algSHAKE256Len = 0x711E;

// Password-based encryption schemes and key derivation (class 0x7200).
constexpr int32_t algPBEWithMD2AndDES = 0x7221;
constexpr int32_t algPBEWithMD2AndRC2 = 0x7222;
constexpr int32_t algPBEWithMD5AndDES = 0x7223;
constexpr int32_t algPBEWithMD5AndRC2 = 0x7224;
constexpr int32_t algPBEWithSHA1AndDES = 0x7225;
constexpr int32_t algPBEWithSHA1AndRC2 = 0x7226;
constexpr int32_t algPBES1 = 0x7241;
constexpr int32_t algPBES2 = 0x7242;
constexpr int32_t algPBKDF1 = 0x7251;
constexpr int32_t algPBKDF2 = 0x7252;

// MACs (class 0x7300).
constexpr int32_t algHMACSHA1 = 0x7301;
constexpr int32_t algHMACSHA224 = 0x7302;
constexpr int32_t algHMACSHA256 = 0x7303;
constexpr int32_t algHMACSHA384 = 0x7304;
constexpr int32_t algHMACSHA512 = 0x7305;
constexpr int32_t algHMACMD5 = 0x7306;
constexpr int32_t algHMACRIPEMD160 = 0x7307;
constexpr int32_t algGenericHMAC = 0x7308;
constexpr int32_t algUMAC32 = 0x7310;
constexpr int32_t algUMAC64 = 0x7311;
constexpr int32_t algUMAC96 = 0x7312;
constexpr int32_t algUMAC128 = 0x7313;
constexpr int32_t algGOST28147MAC = 0x7314;
constexpr int32_t algPoly1305 = 0x7316;
constexpr int32_t algHMACSHA3_224 = 0x7317;
constexpr int32_t algHMACSHA3_256 = 0x7318;
constexpr int32_t algHMACSHA3_384 = 0x7319;
constexpr int32_t algHMACSHA3_512 = 0x731A;
constexpr int32_t algMACBLAKE2s128 = 0x731B;
constexpr int32_t algMACBLAKE2s160 = 0x731C;
constexpr int32_t algMACBLAKE2s224 = 0x731D;
constexpr int32_t algMACBLAKE2s256 = 0x731E;
constexpr int32_t algMACBLAKE2b160 = 0x731F;
constexpr int32_t algMACBLAKE2b256 = 0x7320;
constexpr int32_t algMACBLAKE2b384 = 0x7321;
constexpr int32_t algMACBLAKE2b512 = 0x7322;

// Public-key algorithms (class 0x7400).
constexpr int32_t algRSA = 0x7401;
constexpr int32_t algDSA = 0x7402;
constexpr int32_t algElgamal = 0x7403;
constexpr int32_t algGOST341094 = 0x7404;
constexpr int32_t algEC = 0x7405;
constexpr int32_t algECDSA = 0x7406;
constexpr int32_t algDH = 0x7407;
constexpr int32_t algECDH = 0x7409;
constexpr int32_t algGOST34102001 = 0x740A;
constexpr int32_t algEdDSA = 0x740B;

// Classes.
constexpr uint32_t SB_ALGCLASS_SYMMETRIC = 0x7000;
constexpr uint32_t SB_ALGCLASS_HASH = 0x7100;
constexpr uint32_t SB_ALGCLASS_MAC = 0x7300;
constexpr uint32_t SB_ALGCLASS_PUBLICKEY = 0x7400;

// The identifier with its low byte and its top bit (bit 31) cleared.
constexpr uint32_t AlgorithmClassOf(int32_t Algorithm) {
  return static_cast<uint32_t>(Algorithm) & 0x7FFFFF00u;
}
constexpr bool AlgorithmIsSymmetric(int32_t Algorithm) {
  return AlgorithmClassOf(Algorithm) == SB_ALGCLASS_SYMMETRIC;
}
constexpr bool AlgorithmIsHash(int32_t Algorithm) {
  return AlgorithmClassOf(Algorithm) == SB_ALGCLASS_HASH;
}
constexpr bool AlgorithmIsMAC(int32_t Algorithm) {
  return AlgorithmClassOf(Algorithm) == SB_ALGCLASS_MAC;
}
constexpr bool AlgorithmIsPublicKey(int32_t Algorithm) {
  return AlgorithmClassOf(Algorithm) == SB_ALGCLASS_PUBLICKEY;
}

// ---------------------------------------------------------------------------
// Maps. Object identifiers are DER content octets (no tag, no length) and are
// compared byte for byte.

// The identifier of an object identifier; algNone when none is known. With
// NormalizeSignature, a signature algorithm's identifier (RSA, DSA or ECDSA
// with a hash) gives its key algorithm (algRSA, algDSA, algEC); without it,
// RSA and DSA signatures give algRSA and algDSA and ECDSA signatures algECDSA.
int32_t AlgorithmFromOID(const ByteArray& OID, bool NormalizeSignature = false);

// The object identifier of an identifier; empty when it has none.
ByteArray OIDFromAlgorithm(int32_t Algorithm);

// The hash or MAC identifier of an object identifier: hash and MAC object
// identifiers give their own identifier, signature object identifiers the
// identifier of their hash; algNone otherwise.
int32_t HashAlgorithmFromOID(const ByteArray& OID);

// The object identifier of a hash or MAC identifier; empty for any other.
ByteArray HashOIDFromAlgorithm(int32_t Algorithm);

// Digest size in bits of a hash or MAC identifier; -1 when it is not one the
// hash engine computes (algGenericHMAC included).
int32_t DigestBitsOfAlgorithm(int32_t Algorithm);

// Dotted-decimal text of object identifier content octets ("1.2.840.113549").
// Arcs of any size are written exactly. Malformed content never fails: a last
// sub-identifier cut short is written as if it ended there; empty content gives
// an empty text.
std::string OIDToDottedText(const ByteArray& OID);

// DER content octets of a dotted-decimal text; empty when the text is not a
// valid object identifier (fewer than two arcs, first arc above 2, second arc
// above 39 under a first arc of 0 or 1, or any other character).
ByteArray DottedTextToOID(const std::string& Text);
