/*
 * Implements PKCS #5 password-based encryption parameters and key derivation. A TElPKCS5PBE is
 * built in one of two ways: from a cipher choice, which draws a random salt (and, for PBES2, an
 * initial vector) and encodes its parameters, or from a received scheme OID with DER parameters
 * that are parsed into the same fields. DeriveKey then turns a password into key bytes with
 * PBKDF1, which repeats a TElHashFunction digest, or PBKDF2, which uses an HMAC key material.
 * FIndex ties each object to a row of the scheme table, whose OID bytes are built once and shared.
 * Malformed or unsupported parameters raise EElPKCS5 errors when they are read.
 */
#include "crypto/SBPKCS5.h"

#include <array>
#include <string>

#include "crypto/SBHashFunction.h"
#include "platform/pack/SBASN1Tree.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBRandom.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Pseudo-random functions of PBKDF2, searched in this order.
constexpr std::array<int32_t, 17> kPRFTable = {
    algHMACSHA1,      algHMACSHA224,    algHMACSHA256,    algHMACSHA384,    algHMACSHA512,
    algHMACSHA3_224,  algHMACSHA3_256,  algHMACSHA3_384,  algHMACSHA3_512,  algMACBLAKE2s128,
    algMACBLAKE2s160, algMACBLAKE2s224, algMACBLAKE2s256, algMACBLAKE2b160, algMACBLAKE2b256,
    algMACBLAKE2b384, algMACBLAKE2b512};

// One supported scheme: its dotted OID and the algorithm identifier reported for it. For PBES1
// rows it also holds the hash and cipher the scheme fixes. Kind chooses between the PBES1 and
// PBES2 readers in Create.
struct TSchemeRow {
  const char* OID;
  int32_t Algorithm;
  int32_t Hash;
  int32_t Cipher;
  int32_t Kind;
};

// Must equal the position of the PBES2 row in kSchemeTable, since Create and the OID table both
// index by it.
constexpr int32_t kSchemePBES2Row = 6;
// Row order matters: the old-version Create picks rows 2 (SHA1 with DES) and 5 (SHA1 with RC2) by
// position, and kSchemePBES2Row names the last row.
constexpr TSchemeRow kSchemeTable[] = {
    {"1.2.840.113549.1.5.1", algPBEWithMD2AndDES, algMD2, algDES, algPBES1},
    {"1.2.840.113549.1.5.3", algPBEWithMD5AndDES, algMD5, algDES, algPBES1},
    {"1.2.840.113549.1.5.10", algPBEWithSHA1AndDES, algSHA1, algDES, algPBES1},
    {"1.2.840.113549.1.5.4", algPBEWithMD2AndRC2, algMD2, algRC2, algPBES1},
    {"1.2.840.113549.1.5.6", algPBEWithMD5AndRC2, algMD5, algRC2, algPBES1},
    {"1.2.840.113549.1.5.11", algPBEWithSHA1AndRC2, algSHA1, algRC2, algPBES1},
    {"1.2.840.113549.1.5.13", algPBES2, algNone, algNone, algPBES2},
};
constexpr int32_t kSchemeCount = static_cast<int32_t>(std::size(kSchemeTable));

struct TCipherRow {
  int32_t Algorithm;
  int32_t KeyBytes;
  int32_t IVBytes;
};

// Key and initial-vector sizes in bytes for the ciphers a new PBES2 object can use; the IV size
// sets how many random bytes Create draws. ReadEncryptionScheme keeps its own key sizes in a
// switch, so a change here must be matched there.
constexpr TCipherRow kCipherTable[] = {
    {algDES, 8, 8},      {alg3DES, 24, 8},    {algRC2, 16, 8},
    {algAES128, 16, 16}, {algAES192, 24, 16}, {algAES256, 32, 16},
};

// RC2 in received PBES2 parameters: RFC 2268 defines effective key bits up
// to 1024, and the RC2 key material takes keys of 1 to 16 bytes. Parameters
// outside these bounds are refused when they are read, before a derivation
// of that many bytes is attempted.
constexpr int32_t kRC2MaxEffectiveBits = 1024;
constexpr int32_t kRC2MinKeyBytes = 1;
constexpr int32_t kRC2MaxKeyBytes = 16;

// The object identifiers, as DER content octets, built once.
struct TSchemeOIDs {
  // One entry per kSchemeTable row, in the same order, so an index from FindSchemeIndex is valid
  // in both.
  ByteArray Scheme[kSchemeCount];
  ByteArray PBKDF2;
  ByteArray HMACSHA1;
  TSchemeOIDs() {
    for (int32_t i = 0; i < kSchemeCount; ++i) Scheme[i] = DottedTextToOID(kSchemeTable[i].OID);
    PBKDF2 = DottedTextToOID("1.2.840.113549.1.5.12");
    HMACSHA1 = DottedTextToOID("1.2.840.113549.2.7");
  }
};

// Built on first use. A function-local static is initialised once even when first calls are
// concurrent, and is only read afterwards.
const TSchemeOIDs& OIDs() {
  static const TSchemeOIDs Table;
  return Table;
}

// Linear search over the DER content bytes. It returns -1 for an unknown OID, and callers treat
// that as unsupported.
int32_t FindSchemeIndex(const ByteArray& OID) {
  for (int32_t i = 0; i < kSchemeCount; ++i)
    if (SameByteArrays(OIDs().Scheme[i], OID)) return i;
  return -1;
}

const TCipherRow* FindCipher(int32_t Algorithm) {
  for (const TCipherRow& Row : kCipherTable)
    if (Row.Algorithm == Algorithm) return &Row;
  return nullptr;
}

// A Count of 0 gives an empty array without calling the random source.
ByteArray RandomBytes(size_t Count) {
  ByteArray Result(Count);
  if (Count > 0) FillRandomBytes(Result.data(), Count);
  return Result;
}

ByteArray Wrap(uint8_t TagId, const ByteArray& Content) {
  return JoinByteArrays(ASN1Header(TagId, Content.size()), Content);
}

[[noreturn]] void RaiseInvalidParameters() {
  throw EElPKCS5InvalidParameterError(SPKCS5InvalidParameters);
}

// Code defaults to 0 when the caller gives none; the message shows the OID in dotted form.
[[noreturn]] void RaiseUnsupportedOID(const ByteArray& OID, int32_t Code = 0) {
  throw EElPKCS5UnsupportedError(
      Format(SPKCS5UnsupportedAlgorithmStr, OIDToDottedText(OID).c_str()), Code);
}

// The single top element of Buffer as a constructed SEQUENCE, or null.
const TElASN1ConstrainedTag* SingleSequence(const TElASN1ConstrainedTag& Root) {
  // The parameters must decode to exactly one top element, so trailing data after the SEQUENCE
  // makes Count 2 and the input is refused.
  if (Root.Count() != 1) return nullptr;
  const TElASN1CustomTag* Top = Root.GetField(0);
  if (!Top->CheckType(SB_ASN1_SEQUENCE, true)) return nullptr;
  return Root.GetConstrainedField(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

std::unique_ptr<TElPKCS5PBE> TElPKCS5PBE::Create(int32_t StreamAlg, int32_t /*HashAlg*/,
                                                 bool UseNewVersion) {
  // HashAlg is ignored: the new version uses HMAC-SHA1 and the old version uses SHA1.
  std::unique_ptr<TElPKCS5PBE> R(new TElPKCS5PBE());
  if (UseNewVersion) {
    const TCipherRow* Cipher = FindCipher(StreamAlg);
    if (Cipher == nullptr)
      throw EElPKCS5UnsupportedError(Format(SPKCS5UnsupportedAlgorithmInt, StreamAlg),
                                     SB_PKCS5_ERROR_UNSUPPORTED_ALGORITHM);
    // The new version always uses the PBES2 row; the cipher's OID goes into the nested encryption
    // scheme instead.
    R->FIndex = kSchemePBES2Row;
    R->FKeyLength = Cipher->KeyBytes;
    R->FSymmetricAlgorithm = OIDFromAlgorithm(StreamAlg);
    R->FAlgorithm = StreamAlg;
    R->FKeyDerivationFunction = algPBKDF2;
    R->FPseudoRandomFunction = algHMACSHA1;
    // 20 bytes is the HMAC-SHA1 output length, which PBKDF2 uses as its block size.
    R->FPseudoRandomFunctionSize = 20;
    R->FHashFunction = algSHA1;
    R->FVersion = TSBPKCS5Version::sbP5v2;
    // The initial vector is drawn before the salt.
    R->FIV = RandomBytes(static_cast<size_t>(Cipher->IVBytes));
  } else {
    // The old version offers only SHA1 with DES or SHA1 with RC2; the index picks the matching
    // PBES1 row.
    if (StreamAlg == algDES) {
      R->FKeyLength = 8;
      R->FIndex = 2;
    } else if (StreamAlg == algRC2) {
      R->FKeyLength = 16;
      R->FIndex = 5;
    } else {
      throw EElPKCS5UnsupportedError(
          Format(SPKCS5UnsupportedAlgorithmStr, std::to_string(StreamAlg).c_str()));
    }
    R->FSymmetricAlgorithm = OIDFromAlgorithm(StreamAlg);
    R->FAlgorithm = StreamAlg;
    R->FKeyDerivationFunction = algPBKDF1;
    R->FHashFunction = algSHA1;
    R->FVersion = TSBPKCS5Version::sbP5v1;
  }
  R->FEncryptionAlgorithm = OIDs().Scheme[R->FIndex];
  // Defaults are 2048 iterations and an 8-byte salt; 8 bytes is also the only salt size PBKDF1
  // accepts.
  R->FIterationCount = 2048;
  R->FSalt = RandomBytes(8);
  // Encoded last, because the encoding reads the salt, IV, count and version set above.
  R->FEncryptionAlgorithmParams = R->EncodeAlgorithmParams();
  return R;
}

// The OID alone decides whether PBES1 or PBES2 parsing runs. If a reader throws, the unique_ptr
// destroys the half-built object.
std::unique_ptr<TElPKCS5PBE> TElPKCS5PBE::Create(const ByteArray& OID, const ByteArray& Params) {
  std::unique_ptr<TElPKCS5PBE> R(new TElPKCS5PBE());
  R->FIndex = FindSchemeIndex(OID);
  if (R->FIndex < 0) RaiseUnsupportedOID(OID, SB_PKCS5_ERROR_UNSUPPORTED_ALGORITHM);
  R->FEncryptionAlgorithm = OID;
  // The raw Params are kept exactly as received rather than re-encoded.
  R->FEncryptionAlgorithmParams = Params;
  if (kSchemeTable[R->FIndex].Kind == algPBES1) {
    R->ReadPBES1Params(Params);
    R->FVersion = TSBPKCS5Version::sbP5v1;
  } else {
    R->ReadPBES2Params(Params);
    R->FVersion = TSBPKCS5Version::sbP5v2;
  }
  return R;
}

TElPKCS5PBE::~TElPKCS5PBE() = default;

// ---------------------------------------------------------------------------
// Tables

bool TElPKCS5PBE::IsPRFSupported(int32_t Alg) {
  for (int32_t Entry : kPRFTable)
    if (Entry == Alg) return true;
  return false;
}

// Matches against the Algorithm column, so algPBES2 counts as supported along with the six PBES1
// algorithms.
bool TElPKCS5PBE::IsAlgorithmSupported(int32_t Alg) {
  for (const TSchemeRow& Row : kSchemeTable)
    if (Row.Algorithm == Alg) return true;
  return false;
}

bool TElPKCS5PBE::IsAlgorithmSupported(const ByteArray& OID) {
  return FindSchemeIndex(OID) >= 0;
}

// Returns algNone for an unknown OID instead of raising.
int32_t TElPKCS5PBE::GetAlgorithmByOID(const ByteArray& OID) {
  const int32_t Index = FindSchemeIndex(OID);
  return Index >= 0 ? kSchemeTable[Index].Algorithm : algNone;
}

void TElPKCS5PBE::SetPseudoRandomFunction(int32_t Value) {
  // Setting the current value again returns before any check.
  if (Value == FPseudoRandomFunction) return;
  const auto Refuse = [Value] {
    throw EElPKCS5UnsupportedError(Format(SPKCS5UnsupportedPRF, std::to_string(Value).c_str()));
  };
  if (!IsPRFSupported(Value)) Refuse();
  // An algorithm that AlgorithmIsMAC does not accept keeps the previous size.
  int32_t Size = FPseudoRandomFunctionSize;
  if (AlgorithmIsMAC(Value)) {
    // The size is asked before anything changes, and a size the provider does
    // not know (or that is not whole bytes) is refused here rather than
    // divided by later.
    const int32_t Bits = TElHashFunction::GetDigestSizeBits(Value, nullptr);
    if (Bits <= 0 || Bits % 8 != 0) Refuse();
    // For example, 256 bits gives 32 bytes; 252 bits would already have been refused above.
    Size = Bits / 8;
  }
  // Both fields change only after every check has passed, so a refusal leaves the object
  // unchanged.
  FPseudoRandomFunction = Value;
  FPseudoRandomFunctionSize = Size;
}

// ---------------------------------------------------------------------------
// Key derivation

ByteArray TElPKCS5PBE::DeriveKey(const std::u16string& Password, int32_t Bits) {
  // The UTF-16 password is converted to UTF-8 bytes before derivation.
  return DeriveKey(TextToUTF8Bytes(Password), Bits);
}

ByteArray TElPKCS5PBE::DeriveKey(const ByteArray& Password, int32_t Bits) {
  if (Bits < 1) throw EElPKCS5InvalidParameterError(SPKCS5InvalidKeyLength);
  // Rounds bits up to whole bytes: 1 to 8 give 1, 128 gives 16, and 129 gives 17.
  const int32_t Length = ((Bits - 1) >> 3) + 1;
  // Any function other than PBKDF2 falls through to PBKDF1.
  if (FKeyDerivationFunction == algPBKDF2) return DeriveKeyPBKDF2(Password, Length);
  return DeriveKeyPBKDF1(Password, Length);
}

ByteArray TElPKCS5PBE::DeriveKeyPBKDF2(const ByteArray& Password, int32_t Length) {
  // Checked here as well, because the PRF can be set by a reader or a factory rather than by the
  // setter.
  if (!IsPRFSupported(FPseudoRandomFunction) || FPseudoRandomFunctionSize <= 0)
    throw EElPKCS5UnsupportedError(
        Format(SPKCS5UnsupportedAlgorithmStr, std::to_string(FPseudoRandomFunction).c_str()));
  if (FIterationCount < 1) throw EElPKCS5InvalidParameterError(SPKCS5InvalidIterationCount);
  // One HMAC key for the whole derivation. Its provider runs the derivation
  // itself where it offers a way for this function and key; otherwise each
  // call of the function goes through a hash context of that provider.
  std::unique_ptr<TElHMACKeyMaterial> KM = TElHMACKeyMaterial::Create(nullptr);
  KM->SetKey(Password);
  // A null result means the provider has no direct PBKDF2 for this PRF and key, so the block loop
  // below runs instead.
  std::unique_ptr<TElCustomPBKDF2Function> Direct =
      KM->CryptoProvider()->CreatePBKDF2Function(FPseudoRandomFunction, KM->KeyObject());
  if (Direct) {
    ByteArray Result(static_cast<size_t>(Length));
    Direct->Derive(FSalt.data(), static_cast<int32_t>(FSalt.size()), FIterationCount, Result.data(),
                   Length);
    return Result;
  }
  const int32_t HLen = FPseudoRandomFunctionSize;
  // Blocks are counted rounding up: a Length of 32 with an HLen of 20 gives 2 blocks (40 bytes),
  // which are cut to 32 at the end.
  const int32_t Blocks = (Length - 1) / HLen + 1;
  ByteArray Result;
  Result.reserve(static_cast<size_t>(Blocks) * static_cast<size_t>(HLen));
  for (int32_t i = 1; i <= Blocks; ++i) {
    ByteArray T(static_cast<size_t>(HLen), 0);
    // U1 is the HMAC of the salt followed by the 4-byte big-endian block number, starting at 1.
    // Each later U is the HMAC of the previous one, and T is the XOR of them all.
    ByteArray U = JoinByteArrays(FSalt, UInt32ToBytesBE(static_cast<uint32_t>(i)));
    for (int32_t j = 0; j < FIterationCount; ++j) {
      U = ComputeHMAC(*KM, U);
      // Guards the XOR below: an HMAC output whose length differs from the recorded size would
      // otherwise index outside T or U.
      if (U.size() != T.size()) throw EElPKCS5InternalError(SPKCS5InternalError);
      for (size_t k = 0; k < T.size(); ++k) T[k] ^= U[k];
    }
    Result.insert(Result.end(), T.begin(), T.end());
  }
  // Drops the unused tail of the last block.
  Result.resize(static_cast<size_t>(Length));
  return Result;
}

ByteArray TElPKCS5PBE::ComputeHMAC(TElHMACKeyMaterial& Key, const ByteArray& Data) {
  // Makes a fresh keyed hash for each call, using the key material's provider. The key outlives H,
  // because H is destroyed on return.
  std::unique_ptr<TElHashFunction> H = TElHashFunction::CreateWithKey(FPseudoRandomFunction, &Key);
  H->Update(Data.data(), static_cast<int32_t>(Data.size()));
  return H->Finish();
}

ByteArray TElPKCS5PBE::DeriveKeyPBKDF1(const ByteArray& Password, int32_t Length) {
  int32_t DigestBits = 0;
  try {
    // PBKDF1 cannot yield more than one digest; for example, SHA1 gives 20 bytes, so a request for
    // 24 bytes raises below.
    DigestBits = TElHashFunction::GetDigestSizeBits(FHashFunction, nullptr);
  } catch (const Exception& E) {
    // Provider errors are rethrown as unsupported, keeping their message.
    throw EElPKCS5UnsupportedError(E.Message());
  }
  if (DigestBits / 8 < Length) throw EElPKCS5InternalError(SPKCS5DigestTooShort);
  // PBKDF1 accepts only an 8-byte salt and a positive iteration count.
  if (FSalt.size() != 8 || FIterationCount < 1)
    throw EElPKCS5InvalidParameterError(SPKCS5InvalidSaltOrIterationCount);
  std::unique_ptr<TElHashFunction> H;
  try {
    H = TElHashFunction::Create(FHashFunction, nullptr);
  } catch (const Exception& E) {
    throw EElPKCS5UnsupportedError(E.Message());
  }
  // T starts as password followed by salt, and each round hashes the previous digest. Reset starts
  // each round afresh, since Finish does not restart the context.
  ByteArray T = JoinByteArrays(Password, FSalt);
  try {
    for (int32_t i = 0; i < FIterationCount; ++i) {
      H->Reset();
      H->Update(T);
      T = H->Finish();
    }
  } catch (const Exception&) {
    // Errors outside the platform's exception tree (out of memory and the
    // like) are not caught and pass unchanged.
    throw EElPKCS5InternalError(SPKCS5InternalError);
  }
  // Checked again because the actual output length comes from the provider.
  if (T.size() < static_cast<size_t>(Length)) throw EElPKCS5InternalError(SPKCS5DigestTooShort);
  T.resize(static_cast<size_t>(Length));
  return T;
}

// ---------------------------------------------------------------------------
// Parameter encodings

ByteArray TElPKCS5PBE::EncodeAlgorithmParams() const {
  return FVersion == TSBPKCS5Version::sbP5v2 ? EncodePBES2Params() : EncodePBES1Params();
}

ByteArray TElPKCS5PBE::EncodePBES1Params() const {
  // SEQUENCE { salt OCTET STRING, iteration count INTEGER }, the layout ReadPBES1Params accepts.
  return Wrap(SB_ASN1_SEQUENCE,
              JoinByteArrays(Wrap(SB_ASN1_OCTETSTRING, FSalt), WriteASN1Integer(FIterationCount)));
}

ByteArray TElPKCS5PBE::EncodePBES2Params() const {
  // keyLength is never written; prf is, although hmacWithSHA1 is its default.
  const ByteArray PRF = WriteAlgorithmIdentifier(OIDs().HMACSHA1, ByteArray(), true);
  const ByteArray KDFParams = Wrap(
      SB_ASN1_SEQUENCE,
      JoinByteArrays(Wrap(SB_ASN1_OCTETSTRING, FSalt), WriteASN1Integer(FIterationCount), PRF));
  const ByteArray KDF = WriteAlgorithmIdentifier(OIDs().PBKDF2, KDFParams, true);
  // RC2 gets its own parameter structure holding effective key bits (key bytes times 8, so 16
  // bytes gives 128) and the IV. Every other cipher takes the IV as a bare OCTET STRING.
  const ByteArray CipherParams = FAlgorithm == algRC2 ? WriteRC2Parameters(FKeyLength * 8, FIV)
                                                      : Wrap(SB_ASN1_OCTETSTRING, FIV);
  const ByteArray Scheme = WriteAlgorithmIdentifier(FSymmetricAlgorithm, CipherParams, true);
  // SEQUENCE { key derivation function, encryption scheme }, the layout ReadPBES2Params expects.
  return Wrap(SB_ASN1_SEQUENCE, JoinByteArrays(KDF, Scheme));
}

void TElPKCS5PBE::ReadPBES1Params(const ByteArray& Params) {
  auto Root = TElASN1ConstrainedTag::CreateInstance();
  if (!Root->LoadFromBuffer(Params)) RaiseInvalidParameters();
  const TElASN1ConstrainedTag* Seq = SingleSequence(*Root);
  if (Seq == nullptr || Seq->Count() != 2) RaiseInvalidParameters();
  const TElASN1CustomTag* SaltTag = Seq->GetField(0);
  const TElASN1CustomTag* CountTag = Seq->GetField(1);
  if (!SaltTag->CheckType(SB_ASN1_OCTETSTRING, false) ||
      !CountTag->CheckType(SB_ASN1_INTEGER, false))
    RaiseInvalidParameters();
  int32_t Count = 0;
  if (!ReadASN1Integer(CountTag, Count)) RaiseInvalidParameters();
  const ByteArray& Salt = Seq->GetSimpleField(0)->Content();
  // The salt must be 8 bytes and the count positive. Fields are assigned only after every check,
  // so a refusal changes nothing.
  if (Salt.size() != 8 || Count <= 0) RaiseInvalidParameters();
  FSalt = Salt;
  FIterationCount = Count;
  // The hash and cipher come from the scheme row, not from the parameters.
  FHashFunction = kSchemeTable[FIndex].Hash;
  FAlgorithm = kSchemeTable[FIndex].Cipher;
}

void TElPKCS5PBE::ReadPBES2Params(const ByteArray& Params) {
  auto Root = TElASN1ConstrainedTag::CreateInstance();
  if (!Root->LoadFromBuffer(Params)) RaiseInvalidParameters();
  const TElASN1ConstrainedTag* Seq = SingleSequence(*Root);
  if (Seq == nullptr || Seq->Count() != 2) RaiseInvalidParameters();
  ByteArray KDFOID, KDFParams, SchemeOID, SchemeParams;
  // Both members must be constructed SEQUENCEs holding algorithm identifiers, and the KDF must be
  // PBKDF2 before its parameters are read.
  if (!Seq->GetField(0)->CheckType(SB_ASN1_SEQUENCE, true) ||
      !Seq->GetField(1)->CheckType(SB_ASN1_SEQUENCE, true) ||
      !ReadAlgorithmIdentifier(Seq->GetField(0), KDFOID, KDFParams) ||
      !ReadAlgorithmIdentifier(Seq->GetField(1), SchemeOID, SchemeParams))
    RaiseInvalidParameters();
  if (!SameByteArrays(KDFOID, OIDs().PBKDF2)) RaiseUnsupportedOID(KDFOID);
  // The KDF is read before the scheme, so a bad scheme after a good KDF leaves the salt and count
  // already assigned before the throw.
  ReadPBKDF2Params(KDFParams);
  ReadEncryptionScheme(SchemeOID, SchemeParams);
}

void TElPKCS5PBE::ReadPBKDF2Params(const ByteArray& Params) {
  auto Root = TElASN1ConstrainedTag::CreateInstance();
  if (!Root->LoadFromBuffer(Params)) RaiseInvalidParameters();
  const TElASN1ConstrainedTag* Seq = SingleSequence(*Root);
  // Requires at least the salt and count; an optional keyLength and prf may follow, in that order.
  if (Seq == nullptr || Seq->Count() < 2) RaiseInvalidParameters();
  // The salt must be the OCTET STRING choice; the algorithm-identifier
  // choice is refused.
  if (!Seq->GetField(0)->CheckType(SB_ASN1_OCTETSTRING, false)) RaiseInvalidParameters();
  int32_t Count = 0;
  if (!Seq->GetField(1)->CheckType(SB_ASN1_INTEGER, false) ||
      !ReadASN1Integer(Seq->GetField(1), Count))
    RaiseInvalidParameters();
  // Index walks the optional fields: keyLength is recognised by its INTEGER type and prf by being
  // a SEQUENCE. For example, salt, count and prf give an Index of 3 with KeyLength unchanged.
  int32_t Index = 2;
  // A keyLength read here is overwritten when ReadEncryptionScheme, which runs next, sets
  // FKeyLength from the cipher.
  int32_t KeyLength = FKeyLength;
  if (Index < Seq->Count() && Seq->GetField(Index)->CheckType(SB_ASN1_INTEGER, false)) {
    if (!ReadASN1Integer(Seq->GetField(Index), KeyLength)) RaiseInvalidParameters();
    ++Index;
  }
  if (Index < Seq->Count() && Seq->GetField(Index)->CheckType(SB_ASN1_SEQUENCE, true)) {
    ByteArray PRFOID, PRFParams;
    if (!ReadAlgorithmIdentifier(Seq->GetField(Index), PRFOID, PRFParams)) RaiseInvalidParameters();
    // Only HMAC-SHA1 is accepted as the prf, matching the fixed function and 20-byte size set
    // below.
    if (!SameByteArrays(PRFOID, OIDs().HMACSHA1)) RaiseUnsupportedOID(PRFOID);
    ++Index;
  }
  // Any field left over, including fields out of order, is refused.
  if (Index < Seq->Count()) RaiseInvalidParameters();
  FSalt = Seq->GetSimpleField(0)->Content();
  FIterationCount = Count;
  FKeyLength = KeyLength;
  FPseudoRandomFunction = algHMACSHA1;
  FPseudoRandomFunctionSize = 20;
  FKeyDerivationFunction = algPBKDF2;
}

void TElPKCS5PBE::ReadEncryptionScheme(const ByteArray& OID, const ByteArray& Params) {
  // The cipher OID must map to a known algorithm. RC2 is handled separately because its parameters
  // are more than a bare IV.
  const int32_t Id = AlgorithmFromOID(OID);
  if (Id == algNone) RaiseUnsupportedOID(OID);
  if (Id == algRC2) {
    int32_t KeyBits = 0;
    ByteArray IV;
    // Parameters that cannot be read are refused here, rather than leaving an
    // object without a cipher that fails only when it is used.
    if (!ReadRC2Parameters(Params, KeyBits, IV) || KeyBits > kRC2MaxEffectiveBits ||
        KeyBits / 8 < kRC2MinKeyBytes || KeyBits / 8 > kRC2MaxKeyBytes)
      throw EElPKCS5UnsupportedError(SPKCS5InvalidParameters);
    // Effective bits become key bytes by truncating division: 128 gives 16 and 40 gives 5, while 7
    // gives 0 and is refused above.
    FKeyLength = KeyBits / 8;
    FIV = IV;
    FSymmetricAlgorithm = OID;
    FAlgorithm = algRC2;
    return;
  }
  auto Root = TElASN1ConstrainedTag::CreateInstance();
  // The parameters must be exactly one OCTET STRING, which is taken as the IV.
  if (!Root->LoadFromBuffer(Params) || Root->Count() != 1 ||
      !Root->GetField(0)->CheckType(SB_ASN1_OCTETSTRING, false))
    throw EElPKCS5UnsupportedError(SPKCS5InvalidParameters);
  ByteArray IV = Root->GetSimpleField(0)->Content();
  int32_t KeyLength = 0;
  switch (Id) {
    case algDES:
      KeyLength = 8;
      break;
    case alg3DES:
      KeyLength = 24;
      break;
    case algAES128:
      KeyLength = 16;
      break;
    case algAES192:
      KeyLength = 24;
      break;
    case algAES256:
      KeyLength = 32;
      break;
    // Any other known algorithm is refused. RaiseUnsupportedOID never returns, so KeyLength is
    // always set past the switch.
    default:
      RaiseUnsupportedOID(OID);
  }
  FKeyLength = KeyLength;
  FIV = std::move(IV);
  FSymmetricAlgorithm = OID;
  FAlgorithm = Id;
}
