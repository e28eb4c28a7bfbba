// The symmetric key material: provider key, key derivation and key blobs.
#include <algorithm>

#include "builtin/SBCryptoProvManager.h"
#include "crypto/SBPKCS5.h"
#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBKDF.h"
#include "platform/pack/SBRandom.h"
#include "platform/pack/SBUtils.h"
#include "platform/pack/SBWinCrypt.h"

using SBSymmetricCrypto::EElSymmetricCryptoError;

namespace {

// The provider for generic symmetric keys: Prov, else Manager's (or the
// default manager's) suitable provider.
TElCustomCryptoProvider* ChooseProvider(TElCustomCryptoProviderManager* Manager,
                                        TElCustomCryptoProvider* Prov) {
  // An explicit provider is used as is; only without one is a manager searched, and then for
  // generic symmetric keys whatever algorithm the caller wants.
  if (Prov != nullptr) return Prov;
  return SymmetricManagerOrDefault(Manager)->GetSuitableProvider(algGenericSymmetric, 0);
}

// Backs Key() and IV() when there is no key object; it lives for the whole program, so the
// references they return never dangle.
const ByteArray EmptyBytes;

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TElSymmetricKeyMaterial::TElSymmetricKeyMaterial(int32_t Algorithm,
                                                 TElCustomCryptoProviderManager* Manager,
                                                 TElCustomCryptoProvider* Prov) {
  // Construction asks the chosen provider for a key of Algorithm; a provider that makes none fails
  // construction, so an object built here starts out Valid.
  FProvider = ChooseProvider(Manager, Prov);
  FCryptoKey = FProvider->CreateKey(Algorithm, 0, nullptr);
  if (FCryptoKey == nullptr) throw EElSymmetricCryptoError(SNoKeyObject);
}

// Wraps a key that already exists; CreateFromKey turns a null Key away before this runs.
TElSymmetricKeyMaterial::TElSymmetricKeyMaterial(TElCustomCryptoKey* Key,
                                                 TElCustomCryptoProvider* Prov)
    : TElKeyMaterial(Key, Prov) {}

// Generic symmetric key, from Prov or else the default manager's provider.
std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::Create(
    TElCustomCryptoProvider* Prov) {
  return std::unique_ptr<TElSymmetricKeyMaterial>(
      new TElSymmetricKeyMaterial(algGenericSymmetric, nullptr, Prov));
}

std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::CreateFromKey(
    TElCustomCryptoKey* Key, TElCustomCryptoProvider* Prov) {
  if (Key == nullptr) throw EElSymmetricCryptoError(SNoKeyObject);
  return std::unique_ptr<TElSymmetricKeyMaterial>(new TElSymmetricKeyMaterial(Key, Prov));
}

std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::Create(
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Prov) {
  return std::unique_ptr<TElSymmetricKeyMaterial>(
      new TElSymmetricKeyMaterial(algGenericSymmetric, Manager, Prov));
}

// The manager is not used: wrapping an existing key needs no provider search.
std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::CreateFromKey(
    TElCustomCryptoKey* Key, TElCustomCryptoProviderManager*, TElCustomCryptoProvider* Prov) {
  return CreateFromKey(Key, Prov);
}

std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::Create(
    int32_t Algorithm, TElCustomCryptoProvider* Prov) {
  return std::unique_ptr<TElSymmetricKeyMaterial>(
      new TElSymmetricKeyMaterial(Algorithm, nullptr, Prov));
}

std::unique_ptr<TElSymmetricKeyMaterial> TElSymmetricKeyMaterial::Create(
    int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Prov) {
  return std::unique_ptr<TElSymmetricKeyMaterial>(
      new TElSymmetricKeyMaterial(Algorithm, Manager, Prov));
}

TElSymmetricKeyMaterial::~TElSymmetricKeyMaterial() {
  // The CryptoAPI handles are freed first, then the provider key if one is still held.
  ReleaseWin32Handles();
  if (FCryptoKey != nullptr) {
    // Given back to the provider that made the key, not necessarily FProvider.
    if (TElCustomCryptoProvider* Owner = FCryptoKey->CryptoProvider()) {
      try {
        Owner->ReleaseKey(FCryptoKey);
      } catch (...) {
        // Nothing more can be done for a key its provider refuses to free.
      }
    }
  }
}

// The key handle is destroyed before its context is released, and each is zeroed so a repeated
// call frees nothing twice.
void TElSymmetricKeyMaterial::ReleaseWin32Handles() {
  if (FWin32Handle != 0) {
    CryptDestroyKey(FWin32Handle);
    FWin32Handle = 0;
  }
  if (FWin32Prov != 0) {
    CryptReleaseContext(FWin32Prov, 0);
    FWin32Prov = 0;
  }
}

// Gate for every member that needs the key: throws once there is no key object instead of handing
// out a null reference.
TElCustomCryptoKey& TElSymmetricKeyMaterial::KeyObject() const {
  if (FCryptoKey == nullptr) throw EElSymmetricCryptoError(SKeyObjectReleased);
  return *FCryptoKey;
}

// ---------------------------------------------------------------------------
// Properties

bool TElSymmetricKeyMaterial::Valid() const {
  return FCryptoKey != nullptr;
}

int32_t TElSymmetricKeyMaterial::Bits() const {
  return KeyObject().Bits();
}

int32_t TElSymmetricKeyMaterial::Algorithm() const {
  return KeyObject().Algorithm();
}

void TElSymmetricKeyMaterial::SetAlgorithm(int32_t Value) {
  KeyObject().ChangeAlgorithm(Value);
}

// Key and IV read as empty when there is no key object, while their setters throw through
// KeyObject.
const ByteArray& TElSymmetricKeyMaterial::Key() const {
  return FCryptoKey != nullptr ? FCryptoKey->Value() : EmptyBytes;
}

void TElSymmetricKeyMaterial::SetKey(const ByteArray& Value) {
  KeyObject().SetValue(Value);
}

const ByteArray& TElSymmetricKeyMaterial::IV() const {
  return FCryptoKey != nullptr ? FCryptoKey->IV() : EmptyBytes;
}

void TElSymmetricKeyMaterial::SetIV(const ByteArray& Value) {
  KeyObject().SetIV(Value);
}

void TElSymmetricKeyMaterial::Generate(int32_t Bits) {
  KeyObject().Generate(Bits, nullptr, TSBProgressFunc(), nullptr);
}

void TElSymmetricKeyMaterial::GenerateIV(int32_t Bits) {
  // Whole bytes only: Bits = 128 gives 16 random bytes, 0 gives an empty IV with no random fill,
  // and 12 or -8 throw.
  if (Bits < 0 || Bits % 8 != 0) throw EElSymmetricCryptoError(SInvalidInputBlockSize);
  ByteArray Value(static_cast<size_t>(Bits / 8));
  if (!Value.empty()) FillRandomBytes(Value.data(), Value.size());
  SetIV(Value);
}

void TElSymmetricKeyMaterial::Persistentiate() {
  KeyObject().Persistentiate(nullptr);
}

bool TElSymmetricKeyMaterial::ImportEncryptedSymmetricKeyWin32(const ByteArray&, int32_t, int32_t,
                                                               const ByteArray&, uint64_t,
                                                               uint64_t) {
  return false;
}

// ---------------------------------------------------------------------------
// Key derivation

void TElSymmetricKeyMaterial::DeriveKey(int32_t Bits, const std::u16string& Password) {
  // An empty salt string, which becomes an empty byte salt.
  DeriveKey(Bits, Password, std::u16string());
}

void TElSymmetricKeyMaterial::DeriveKey(int32_t Bits, const std::u16string& Password,
                                        const std::u16string& Salt) {
  // A text salt is used as its UTF-8 bytes.
  DeriveKey(Bits, Password, TextToUTF8Bytes(Salt));
}

void TElSymmetricKeyMaterial::DeriveKey(int32_t Bits, const std::u16string& Password,
                                        const ByteArray& Salt) {
  // With the default iteration count these overloads all end in PKCS#5 v2 derivation with
  // HMAC-SHA1 through DeriveKeyMaterial.
  DeriveKey(Bits, Password, Salt, DefaultDeriveKeyIterations);
}

void TElSymmetricKeyMaterial::DeriveKey(int32_t Bits, const std::u16string& Password,
                                        const ByteArray& Salt, int32_t Iterations) {
  KeyObject();  // no derivation for a key that cannot take its result
  SetKey(
      DeriveKeyMaterial(Bits, Password, Salt, Iterations, TSBKeyDerivationAlgorithm::kdaPKCS5v2));
}

void TElSymmetricKeyMaterial::DeriveKey(int32_t Bits, const std::u16string& Password,
                                        const ByteArray& Salt, int32_t Iterations,
                                        int32_t HMACAlgorithm) {
  // Same gate as the overload above, checked before the derivation spends its iterations;
  // HMACAlgorithm replaces HMAC-SHA1 as the pseudo-random function.
  KeyObject();
  SetKey(DeriveKeyMaterial(Bits, Password, Salt, Iterations, TSBKeyDerivationAlgorithm::kdaPKCS5v2,
                           HMACAlgorithm));
}

ByteArray TElSymmetricKeyMaterial::DeriveKeyMaterial(int32_t Bits, const std::u16string& Password,
                                                     const ByteArray& Salt, int32_t Iterations,
                                                     TSBKeyDerivationAlgorithm Algorithm) {
  // HMAC-SHA1 is the default pseudo-random function; only the PKCS#5 branch uses it.
  return DeriveKeyMaterial(Bits, Password, Salt, Iterations, Algorithm, algHMACSHA1);
}

ByteArray TElSymmetricKeyMaterial::DeriveKeyMaterial(int32_t Bits, const std::u16string& Password,
                                                     const ByteArray& Salt, int32_t Iterations,
                                                     TSBKeyDerivationAlgorithm Algorithm,
                                                     int32_t HMACAlgorithm) {
  // Iterations feeds each branch differently: the PKCS#5 iteration count, bcrypt's first argument,
  // scrypt's third.
  switch (Algorithm) {
    case TSBKeyDerivationAlgorithm::kdaPKCS5v2: {
      // The PBE object serves only its key derivation here; salt, iteration count and
      // pseudo-random function come from the arguments before DeriveKey.
      std::unique_ptr<TElPKCS5PBE> PBE = TElPKCS5PBE::Create(algAES128, algSHA256, true);
      PBE->SetSalt(Salt);
      PBE->SetIterationCount(Iterations);
      PBE->SetPseudoRandomFunction(HMACAlgorithm);
      return PBE->DeriveKey(Password, Bits);
    }
    case TSBKeyDerivationAlgorithm::kdaBCrypt: {
      if (Bits > 192) throw EElBCryptException(SBCryptOutputLimit);
      // Whole bytes only: fewer than 8 bits would be an empty key.
      if (Bits < 8) throw EElBCryptException(SKDFInvalidKeyLength);
      ByteArray Result = TElBCrypt::EncryptRaw(Iterations, TextToUTF8Bytes(Password), Salt);
      // Whole bytes: Bits = 100 gives 12 bytes; a longer bcrypt output is cut to that length, a
      // shorter one is returned as it is.
      const int32_t Bytes = Bits / 8;
      if (Bytes < static_cast<int32_t>(Result.size())) Result.resize(std::max(Bytes, 0));
      return Result;
    }
    case TSBKeyDerivationAlgorithm::kdaSCrypt:
      // As with bcrypt, the length is Bits / 8, so 260 bits ask for the same 32 bytes as 256.
      if (Bits < 8) throw EElScryptError(SKDFInvalidKeyLength);
      return ScryptDeriveKey(Password, Salt, Iterations, 8, 1, Bits / 8);
  }
  // Any other derivation value yields an empty key.
  return ByteArray();
}

// ---------------------------------------------------------------------------
// Key blobs

void TElSymmetricKeyMaterial::Load(const void* Buffer, int32_t Size) {
  KeyObject().ImportSecret(Buffer, Size, nullptr);
}

// A null Buffer with Size 0 is how the stream overload asks for the export size first.
void TElSymmetricKeyMaterial::Save(void* Buffer, int32_t& Size) {
  KeyObject().ExportSecret(Buffer, Size, nullptr);
}

void TElSymmetricKeyMaterial::Load(TStream& Stream, int32_t Count) {
  // Blob: algorithm (2), key length K (2), key, IV length V (2), IV, SHA-256
  // of what precedes (32): K + V + 38 bytes.
  KeyObject();  // nothing is read for a key that cannot take the blob
  // Count 0 means everything from the current position to the end of the stream.
  const int64_t Total = Count != 0 ? Count : Stream.Size() - Stream.Position();
  // 38 bytes is a blob with empty key and IV, the least that can hold the header and digest.
  if (Total < 38) throw EElSymmetricCryptoError(SInvalidKeyFormat);
  ByteArray Blob(4);
  Stream.Read(Blob.data(), 4);
  // Big-endian length: bytes 0x00 0x10 give K = 16, so the blob grows to 22 bytes, the key plus
  // the two IV-length bytes after the four header bytes.
  const int64_t K = Blob[2] * 256 + Blob[3];
  // Each length is checked against Total before the bytes it announces are read.
  if (Total < K + 38) throw EElSymmetricCryptoError(SInvalidKeyFormat);
  Blob.resize(static_cast<size_t>(K + 6));
  Stream.Read(Blob.data() + 4, static_cast<int32_t>(K + 2));
  // With K = 16 the IV length sits at offsets 20 and 21; V = 16 makes the full blob 16 + 16 + 38 =
  // 70 bytes.
  const int64_t V = Blob[K + 4] * 256 + Blob[K + 5];
  if (Total < K + V + 38) throw EElSymmetricCryptoError(SInvalidKeyFormat);
  Blob.resize(static_cast<size_t>(K + V + 38));
  Stream.Read(Blob.data() + K + 6, static_cast<int32_t>(V + 32));
  // Bytes a short stream did not deliver stay zero, and the import refuses them.
  Load(Blob.data(), static_cast<int32_t>(Blob.size()));
}

// Exports through the buffer overload twice, first for the size, then for the bytes.
void TElSymmetricKeyMaterial::Save(TStream& Stream) {
  int32_t Size = 0;
  Save(nullptr, Size);
  // A negative reported size gives an empty buffer rather than a huge allocation.
  ByteArray Buffer(static_cast<size_t>(std::max(Size, 0)));
  Save(Buffer.data(), Size);
  // A blob the stream did not take whole raises "Stream write error" rather
  // than leaving a truncated key behind as if it had been saved.
  if (Size > 0) Stream.WriteBuffer(Buffer.data(), Size);
}
