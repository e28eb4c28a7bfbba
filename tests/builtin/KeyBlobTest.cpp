/*
 * Tests the built-in symmetric key's blob format and its other key operations. Export writes four
 * header bytes, the key, a two-byte IV length, the IV and a SHA-256 digest of everything before
 * it, and a refused import leaves the key unchanged. The fixture builds keys through NewKey and
 * measures blobs through Export's size-query-then-fill calls. ImportError turns an import into an
 * error code, so many cases can each be compared against 88070. The tests cover per-algorithm key
 * and IV limits, the key lengths the engines accept, damaged and truncated blobs, generation,
 * cloning, equality, reset and construction from an object identifier.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInSymKey.h"
#include "platform/pack/SBAlgorithmMaps.h"

using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;

namespace {

// Deterministic bytes where Out[I] = Seed + 13 * I, truncated to 8 bits; for example, Pattern(3,
// 1) is {1, 14, 27}, so different seeds give keys and IVs that can be told apart.
ByteArray Pattern(size_t Size, uint8_t Seed) {
  ByteArray Out(Size);
  for (size_t I = 0; I < Size; ++I) Out[I] = uint8_t(Seed + I * 13);
  return Out;
}

class KeyBlobTest : public testing::Test {
 protected:
  // The key is bound to the fixture's provider, and its mode stays at its default unless a test
  // sets it afterwards.
  std::unique_ptr<TElBuiltInSymmetricCryptoKey> NewKey(int32_t Algorithm, const ByteArray& Value,
                                                       const ByteArray& IV) {
    auto Key = std::make_unique<TElBuiltInSymmetricCryptoKey>(Provider.get());
    Key->ChangeAlgorithm(Algorithm);
    Key->SetValue(Value);
    Key->SetIV(IV);
    return Key;
  }

  // The first call passes a null buffer and only reports the needed size. The second fills a
  // buffer of exactly that size, and the expectation checks that it wrote that many bytes.
  static ByteArray Export(TElCustomCryptoKey& Key) {
    int32_t Size = 0;
    Key.ExportPublic(nullptr, Size, nullptr);
    ByteArray Blob(size_t(Size), 0);
    Key.ExportPublic(Blob.data(), Size, nullptr);
    EXPECT_EQ(size_t(Size), Blob.size());
    return Blob;
  }

  // The code of the error an import raises; 0 when it succeeds.
  int32_t ImportError(const ByteArray& Blob) {
    // A new key for every call, so one refused import cannot affect the next case.
    TElBuiltInSymmetricCryptoKey Key(Provider.get());
    try {
      Key.ImportPublic(Blob.data(), int32_t(Blob.size()), nullptr);
      return 0;
    } catch (const EElSymmetricCryptoError& E) {
      EXPECT_EQ(E.Message(), "Invalid key material");
      return E.ErrorCode();
    }
  }

  // Each test gets its own provider, shared by every key the fixture builds.
  std::unique_ptr<TElBuiltInCryptoProvider> Provider = TElBuiltInCryptoProvider::Create();
};

TEST_F(KeyBlobTest, AES256BlobLayoutAndRoundTrip) {
  auto Key = NewKey(algAES256, Pattern(32, 1), Pattern(16, 99));
  Key->SetMode(pmCTR);
  const ByteArray Blob = Export(*Key);
  // 86 = 4 header bytes + 32 key bytes + 2 IV-length bytes + 16 IV bytes + 32 digest bytes.
  ASSERT_EQ(Blob.size(), 86u);
  // The last two header bytes hold the key length, 0x0020 = 32, big-endian.
  EXPECT_EQ(ByteArray(Blob.begin(), Blob.begin() + 4), (ByteArray{0x70, 0x07, 0x00, 0x20}));
  EXPECT_EQ(ByteArray(Blob.begin() + 4, Blob.begin() + 36), Pattern(32, 1));
  // The IV length is 0x0010 = 16, also big-endian.
  EXPECT_EQ(ByteArray(Blob.begin() + 36, Blob.begin() + 38), (ByteArray{0x00, 0x10}));
  EXPECT_EQ(ByteArray(Blob.begin() + 38, Blob.begin() + 54), Pattern(16, 99));
  uint8_t Digest[32];
  // The trailing 32 bytes are the SHA-256 of the first 54, which cover the header, key, IV length
  // and IV.
  SHA256(Blob.data(), 54, Digest);
  EXPECT_EQ(ByteArray(Blob.begin() + 54, Blob.end()), ByteArray(Digest, Digest + 32));

  TElBuiltInSymmetricCryptoKey Fresh(Provider.get());
  Fresh.SetMode(pmCBC);
  Fresh.ImportSecret(Blob.data(), int32_t(Blob.size()), nullptr);
  EXPECT_EQ(Fresh.Algorithm(), algAES256);
  EXPECT_EQ(Fresh.Value(), Pattern(32, 1));
  EXPECT_EQ(Fresh.IV(), Pattern(16, 99));
  EXPECT_EQ(Fresh.Mode(), pmCBC);  // the blob carries no mode
  // Equals holds even though the modes differ (CTR on the source, CBC on the import).
  EXPECT_TRUE(Fresh.Equals(Key.get(), false, nullptr));
  EXPECT_EQ(Fresh.Bits(), 256);
}

TEST_F(KeyBlobTest, ExportSizeQueryAndRoom) {
  auto Key = NewKey(algAES256, Pattern(32, 1), Pattern(16, 2));
  int32_t Size = 0;
  // The secret export reports the same 86 bytes as the public one.
  Key->ExportSecret(nullptr, Size, nullptr);
  EXPECT_EQ(Size, 86);
  ByteArray Buffer(100, 0xEE);
  Size = 40;
  // A 40-byte room is too small for 86, so the call throws 88080 and leaves both Size and the
  // buffer's 0xEE fill untouched.
  try {
    Key->ExportPublic(Buffer.data(), Size, nullptr);
    ADD_FAILURE();
  } catch (const EElSymmetricCryptoError& E) {
    EXPECT_EQ(E.ErrorCode(), 88080);
    EXPECT_EQ(E.Message(), "Buffer too small");
  }
  EXPECT_EQ(Size, 40);
  EXPECT_EQ(Buffer, ByteArray(100, 0xEE));
  Size = 100;
  // With room to spare, Size drops to the bytes written and the tail of the buffer keeps its fill.
  Key->ExportPublic(Buffer.data(), Size, nullptr);
  EXPECT_EQ(Size, 86);
  EXPECT_EQ(ByteArray(Buffer.begin() + 86, Buffer.end()), ByteArray(14, 0xEE));
  // Extra bytes after a blob are ignored by the import.
  EXPECT_EQ(ImportError(Buffer), 0);
}

TEST_F(KeyBlobTest, EveryAlgorithmRoundTripsAtItsLengthLimits) {
  struct TRow {
    int32_t Algorithm;
    size_t MinKey, MaxKey, IV;  // IV 0: any length (tried with 5 and 0)
  };
  // For each algorithm, the inclusive key-length range and the exact IV length the import accepts.
  // The rows for 0 and algNone show that an unrecognised algorithm falls back to 1..56 with any IV
  // length.
  const TRow Rows[] = {
      {algRC4, 1, 32, 0},       {algDES, 8, 8, 8},
      {alg3DES, 24, 24, 8},     {algRC2, 1, 16, 8},
      {algAES128, 16, 16, 16},  {algAES192, 24, 24, 16},
      {algAES256, 32, 32, 16},  {algBlowfish, 4, 56, 8},
      {algTwofish, 16, 32, 16}, {algCamellia, 16, 32, 16},
      {algCAST128, 16, 16, 8},  {algIDEA, 16, 16, 8},
      {algSerpent, 16, 32, 16}, {algGenericSymmetric, 1, 256, 0},
      {algSEED, 1, 56, 0},      {0, 1, 56, 0},
      {algNone, 1, 56, 0},
  };
  for (const TRow& R : Rows) {
    SCOPED_TRACE(R.Algorithm);
    // Rows with no fixed IV length are also tried with a 5-byte IV.
    const size_t GoodIV = R.IV ? R.IV : 5;
    // Both ends of the key range are tried, each with an empty IV and a valid one, so an empty IV
    // round-trips for every algorithm.
    for (size_t K : {R.MinKey, R.MaxKey}) {
      for (size_t I : {size_t(0), GoodIV}) {
        auto Key = NewKey(R.Algorithm, Pattern(K, uint8_t(K)), Pattern(I, 7));
        const ByteArray Blob = Export(*Key);
        TElBuiltInSymmetricCryptoKey Back(Provider.get());
        Back.ImportPublic(Blob.data(), int32_t(Blob.size()), nullptr);
        EXPECT_TRUE(Back.Equals(Key.get(), false, nullptr)) << K << " " << I;
      }
    }
    // Lengths outside the rules export without complaint and are refused.
    EXPECT_EQ(ImportError(Export(*NewKey(R.Algorithm, Pattern(R.MaxKey + 1, 1), {}))), 88070);
    // An empty key is refused in every row, even where the minimum is 1.
    EXPECT_EQ(ImportError(Export(*NewKey(R.Algorithm, {}, {}))), 88070);
    // Only rows with a minimum above 1 have a shorter non-empty length to try.
    if (R.MinKey > 1) {
      EXPECT_EQ(ImportError(Export(*NewKey(R.Algorithm, Pattern(R.MinKey - 1, 1), {}))), 88070);
    }
    // A fixed IV length refuses half of it (8 bytes for a 16-byte IV), while a free IV length
    // accepts even 300 bytes.
    if (R.IV) {
      EXPECT_EQ(
          ImportError(Export(*NewKey(R.Algorithm, Pattern(R.MinKey, 1), Pattern(R.IV / 2, 1)))),
          88070);
    } else {
      EXPECT_EQ(ImportError(Export(*NewKey(R.Algorithm, Pattern(R.MinKey, 1), Pattern(300, 1)))),
                0);
    }
  }
}

TEST_F(KeyBlobTest, EveryKeyAnEngineTakesCanBeSavedAndLoadedBack) {
  auto Registry = TElBuiltInSymmetricCryptoFactory::Create();
  // The lengths each engine takes, found by offering every length.
  const auto Taken = [&](int32_t Algorithm) {
    std::vector<size_t> Lengths;
    for (size_t L = 0; L <= 300; ++L) {
      auto Engine = Registry->CreateInstance(Algorithm, TSBBuiltInSymmetricCryptoMode::cmECB);
      if (!Engine) return Lengths;
      auto Key = NewKey(Algorithm, Pattern(L, 3), {});
      try {
        Engine->SetKeyMaterial(Key.get());
      } catch (const EElSymmetricCryptoError&) {
        continue;
      }
      Lengths.push_back(L);
      EXPECT_EQ(ImportError(Export(*Key)), 0) << std::hex << Algorithm << std::dec << " " << L;
    }
    return Lengths;
  };
  // For these identifiers only the round-trip checks inside Taken run; their length lists are not
  // compared.
  for (int32_t Algorithm : {0x7001, 0x7002, 0x7003, 0x7004, 0x7010, 0x7011, 0x7012, 0x7013, 0x7015,
                            0x7016, 0x7019, 0x701C, 0x7020, 0x7021, 0x7023, 0x7024})
    Taken(Algorithm);
  // RC4 and RC2 as far as the blob goes; CAST-128 at the one length it allows.
  const auto Range = [](size_t From, size_t To) {
    std::vector<size_t> R;
    for (size_t L = From; L <= To; ++L) R.push_back(L);
    return R;
  };
  EXPECT_EQ(Taken(algRC4), Range(1, 32));
  EXPECT_EQ(Taken(algRC2), Range(1, 16));
  EXPECT_EQ(Taken(algCAST128), Range(16, 16));
}

TEST_F(KeyBlobTest, DamagedOrShortBlobsAreRefusedAndLeaveTheKey) {
  const ByteArray Blob = Export(*NewKey(algAES128, Pattern(16, 3), {}));
  // 54 = 4 header + 16 key + 2 IV length + 0 IV + 32 digest.
  ASSERT_EQ(Blob.size(), 54u);
  EXPECT_EQ(ImportError(Blob), 0);  // 0x7005 with an empty IV
  // Flipping the low bit of any single byte, whether in the header, key, length or digest, makes
  // the import fail with 88070.
  for (size_t I = 0; I < Blob.size(); ++I) {
    ByteArray Bad = Blob;
    Bad[I] ^= 0x01;
    EXPECT_EQ(ImportError(Bad), 88070) << "byte " << I;
  }
  // Cut short, anywhere.
  for (size_t Size : {size_t(0), size_t(37), Blob.size() - 1}) {
    // 0 bytes, 37 bytes (partway through the digest) and one byte short are all refused.
    EXPECT_EQ(ImportError(ByteArray(Blob.begin(), Blob.begin() + long(Size))), 88070) << Size;
  }
  // A key length field that points past the buffer.
  ByteArray Huge = Blob;
  // Byte 2 is the high byte of the key-length field, so the field now claims 0xFF10 bytes against
  // a 54-byte blob.
  Huge[2] = 0xFF;
  EXPECT_EQ(ImportError(Huge), 88070);

  // Every property of this key differs from what the AES-128 blob holds, so any partial import
  // would show.
  auto Key = NewKey(algRC4, Pattern(5, 1), Pattern(3, 1));
  Key->SetMode(pmECB);
  ByteArray Bad = Blob;
  // Only the digest is damaged, so header, key and IV are well formed; the refused import must
  // still leave algorithm, value, IV and mode as they were.
  Bad.back() ^= 0x80;
  EXPECT_THROW(Key->ImportPublic(Bad.data(), int32_t(Bad.size()), nullptr),
               EElSymmetricCryptoError);
  EXPECT_EQ(Key->Algorithm(), algRC4);
  EXPECT_EQ(Key->Value(), Pattern(5, 1));
  EXPECT_EQ(Key->IV(), Pattern(3, 1));
  EXPECT_EQ(Key->Mode(), pmECB);
  // A null buffer with a nonzero length throws as well.
  EXPECT_THROW(Key->ImportPublic(nullptr, 100, nullptr), EElSymmetricCryptoError);
}

TEST_F(KeyBlobTest, GenerateAndGenerateIV) {
  auto Key = NewKey(algAES128, {}, Pattern(16, 5));
  // Generating 128 bits fills a 16-byte value and keeps the existing IV.
  Key->Generate(128, nullptr, nullptr, nullptr);
  const ByteArray First = Key->Value();
  EXPECT_EQ(First.size(), 16u);
  EXPECT_EQ(Key->IV(), Pattern(16, 5));
  Key->Generate(128, nullptr, nullptr, nullptr);
  EXPECT_NE(Key->Value(), First);
  // 100 and 7 are not multiples of 8, and -8 is negative. Each throws 88100 from Generate and also
  // throws from GenerateIV, and the 16-byte value survives.
  for (int32_t Bits : {100, -8, 7}) {
    try {
      Key->Generate(Bits, nullptr, nullptr, nullptr);
      ADD_FAILURE() << Bits;
    } catch (const EElSymmetricCryptoError& E) {
      EXPECT_EQ(E.ErrorCode(), 88100);
      EXPECT_EQ(E.Message(), "Invalid input block size");
    }
    EXPECT_THROW(Key->GenerateIV(Bits), EElSymmetricCryptoError);
  }
  EXPECT_EQ(Key->Value().size(), 16u);
  // GenerateIV(64) sets an 8-byte IV without touching the value.
  Key->GenerateIV(64);
  EXPECT_EQ(Key->IV().size(), 8u);
  EXPECT_EQ(Key->Value().size(), 16u);
  // Zero bits is accepted and empties the value, so Bits reports 0.
  Key->Generate(0, nullptr, nullptr, nullptr);
  EXPECT_TRUE(Key->Value().empty());
  EXPECT_EQ(Key->Bits(), 0);
}

TEST_F(KeyBlobTest, CloneEqualsAndReset) {
  auto Key = NewKey(algAES256, Pattern(32, 1), Pattern(16, 2));
  Key->SetMode(pmCTR);
  // The clone keeps mode, value and provider, with its own copy of the value bytes. Its algorithm
  // reads 0, so Equals fails until ChangeAlgorithm restores AES-256.
  std::unique_ptr<TElCustomCryptoKey> Clone(Key->ClonePublic(nullptr));
  auto* Sym = dynamic_cast<TElBuiltInSymmetricCryptoKey*>(Clone.get());
  ASSERT_NE(Sym, nullptr);
  EXPECT_EQ(Sym->Algorithm(), 0);
  EXPECT_EQ(Sym->Mode(), pmCTR);
  EXPECT_EQ(Sym->Value(), Key->Value());
  EXPECT_NE(Sym->Value().data(), Key->Value().data());
  EXPECT_EQ(Sym->CryptoProvider(), Provider.get());
  EXPECT_FALSE(Key->Equals(Sym, false, nullptr));
  Sym->ChangeAlgorithm(algAES256);
  EXPECT_TRUE(Key->Matches(Sym, nullptr));
  // The mode is not compared; value and IV are.
  Sym->SetMode(pmECB);
  EXPECT_TRUE(Key->Equals(Sym, true, nullptr));
  Sym->SetIV({});
  EXPECT_FALSE(Key->Equals(Sym, false, nullptr));

  // Reset empties value and IV and zeroes the mode but keeps the algorithm, and the handle becomes
  // sixteen zero characters.
  Key->Reset();
  EXPECT_TRUE(Key->Value().empty());
  EXPECT_TRUE(Key->IV().empty());
  EXPECT_EQ(Key->Mode(), 0);
  EXPECT_EQ(Key->Algorithm(), algAES256);
  EXPECT_EQ(Key->KeyHandle(), u"0000000000000000");

  // A key on a plain custom provider cannot be cloned and throws 88084.
  auto Other = TElCustomCryptoProvider::Create();
  TElBuiltInSymmetricCryptoKey Foreign(Other.get());
  try {
    Foreign.Clone(nullptr);
    ADD_FAILURE();
  } catch (const EElBuiltInCryptoProviderError& E) {
    EXPECT_EQ(E.ErrorCode(), 88084);
    EXPECT_EQ(E.Message(), "Unsupported crypto provider");
  }
}

TEST_F(KeyBlobTest, ConstructedFromObjectIdentifier) {
  const ByteArray AESOID = OIDFromAlgorithm(algAES128);
  // Params is a DER OCTET STRING: tag 0x04, length 0x10, then the 16 IV bytes.
  ByteArray Params{0x04, 0x10};
  const ByteArray IV = Pattern(16, 42);
  Params.insert(Params.end(), IV.begin(), IV.end());
  TElBuiltInSymmetricCryptoKey WithIV(Provider.get(), AESOID, Params);
  EXPECT_EQ(WithIV.Algorithm(), algAES128);
  EXPECT_EQ(WithIV.IV(), IV);
  TElBuiltInSymmetricCryptoKey NoIV(Provider.get(), AESOID, {});
  EXPECT_TRUE(NoIV.IV().empty());
  // The length byte says 16 but only one byte follows, so the IV is left empty rather than an
  // exception being thrown.
  TElBuiltInSymmetricCryptoKey Malformed(Provider.get(), AESOID, {0x04, 0x10, 0x01});
  EXPECT_TRUE(Malformed.IV().empty());
  // The generic identifier of the decryption road has an identifier of its own.
  TElBuiltInSymmetricCryptoKey Generic(Provider.get(), OIDFromAlgorithm(algGenericSymmetric), {});
  EXPECT_EQ(Generic.Algorithm(), algGenericSymmetric);
  // An unrecognised identifier does not throw; it gives algNone.
  TElBuiltInSymmetricCryptoKey Unknown(Provider.get(), {0x2A, 0x03}, {});
  EXPECT_EQ(Unknown.Algorithm(), algNone);
  EXPECT_TRUE(Unknown.IsSecret() && Unknown.IsPublic() && Unknown.IsExportable() &&
              Unknown.IsValid() && !Unknown.IsPersistent());
  EXPECT_EQ(Unknown.KeyContainer(), nullptr);
}

}  // namespace
