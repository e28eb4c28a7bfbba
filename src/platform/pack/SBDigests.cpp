/*
 * Builds the digest, checksum and MAC cores behind TElDigestCore from Crypto++ objects and nettle
 * contexts (UMAC, GOST R 34.11-94). Small adapter templates map Reset, Update, Final and Clone
 * onto each library object's restart, update and finalize calls, and GuardCore turns the library's
 * exceptions into EElDigestCoreError. The factories pick an adapter by identifier and answer null
 * when none fits. Free helpers give one-shot SHA-256, Poly1305 and generic digests, a byte
 * comparison whose time does not depend on where two buffers differ, and a table-driven CRC-32
 * that can be continued across calls.
 */
#include "platform/pack/SBDigests.h"

#ifndef CRYPTOPP_ENABLE_NAMESPACE_WEAK
// Crypto++ keeps MD5 and MD2 in its Weak namespace, which is only declared when this macro is set
// before its headers are included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#endif
#include <cryptopp/blake2.h>
#include <cryptopp/crc.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/md2.h>
#include <cryptopp/md5.h>
#include <cryptopp/poly1305.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>
#include <cryptopp/sha3.h>
#include <cryptopp/shake.h>
#include <cryptopp/whrlpool.h>
#include <nettle/gosthash94.h>
#include <nettle/umac.h>

#include <array>
#include <cstring>
#include <limits>

#include "platform/pack/SBAlgorithmMaps.h"

// Sizes the array from DigestSize(), so a SHAKE core set to a zero length gives an empty result.
ByteArray TElDigestCore::Final() {
  ByteArray Out(DigestSize());
  Final(Out.data());
  return Out;
}

// Fixed-length cores keep the default answer of false; only the SHAKE adapter overrides this.
bool TElDigestCore::SetDigestSize(size_t) {
  return false;
}

// Only the UMAC adapter overrides this; every other core declines a nonce.
bool TElDigestCore::SetNonce(const uint8_t*, size_t) {
  return false;
}

namespace {

// Any library-level failure of a core is reported as our own error.
template <class F>
auto GuardCore(F&& Body) -> decltype(Body()) {
  // Only CryptoPP::Exception is converted; any other exception passes through unchanged.
  try {
    return Body();
  } catch (const CryptoPP::Exception& E) {
    throw EElDigestCoreError(E.what());
  }
}

// A core over one of the library's hash or MAC objects.
template <class H>
class TLibraryDigest final : public TElDigestCore {
 public:
  // Block is given apart from the library arguments because the block length is not taken from the
  // library object; the remaining arguments go straight to the hash constructor (a digest length
  // or key for BLAKE2).
  template <class... Args>
  explicit TLibraryDigest(size_t Block, Args&&... A)
      : FHash(std::forward<Args>(A)...), FBlock(Block) {}

  void Reset() override { FHash.Restart(); }
  void Update(const void* Data, size_t Size) override {
    if (Size > 0) FHash.Update(static_cast<const CryptoPP::byte*>(Data), Size);
  }
  // The library's Final restarts the hash after writing its output, which keeps the interface's
  // rule that Final leaves the core reset.
  void Final(uint8_t* Out) override { FHash.Final(Out); }
  using TElDigestCore::Final;
  std::unique_ptr<TElDigestCore> Clone() const override {
    // Copies the library object by value, so the clone continues from the same running state
    // independently.
    return std::make_unique<TLibraryDigest>(*this);
  }
  size_t DigestSize() const override { return FHash.DigestSize(); }
  size_t BlockLength() const override { return FBlock; }

 private:
  H FHash;
  size_t FBlock;
};

// SHAKE with an adjustable output length. The sponge does not depend on the
// output length, so the library object is made for the largest length and
// asked for a prefix.
template <class H>
class TShakeDigest final : public TElDigestCore {
 public:
  // Length is the result length and Rate the sponge rate reported as the block length, e.g. 32 and
  // 168 for SHAKE128.
  TShakeDigest(size_t Length, size_t Rate)
      : FHash(std::numeric_limits<unsigned int>::max()), FLength(Length), FRate(Rate) {}

  void Reset() override { FHash.Restart(); }
  void Update(const void* Data, size_t Size) override {
    if (Size > 0) FHash.Update(static_cast<const CryptoPP::byte*>(Data), Size);
  }
  void Final(uint8_t* Out) override {
    // With a zero length nothing is read from the sponge, so the absorbed input is discarded by
    // hand to leave the core reset as Final requires.
    if (FLength == 0) {
      FHash.Restart();
      return;
    }
    FHash.TruncatedFinal(Out, FLength);
  }
  using TElDigestCore::Final;
  std::unique_ptr<TElDigestCore> Clone() const override {
    return std::make_unique<TShakeDigest>(*this);
  }
  size_t DigestSize() const override { return FLength; }
  size_t BlockLength() const override { return FRate; }
  bool SetDigestSize(size_t Size) override {
    // The library object takes its output length as unsigned int, so larger requests are refused
    // here rather than truncated.
    if (Size > std::numeric_limits<unsigned int>::max())
      throw EElDigestCoreError("Invalid output length");
    FLength = Size;
    return true;
  }

 private:
  H FHash;
  size_t FLength;
  size_t FRate;
};

// UMAC (RFC 4418, UMAC-AES-128) with a 4, 8, 12 or 16-byte tag.
template <class Ctx, void (*SetKey)(Ctx*, const uint8_t*),
          void (*SetNonceFn)(Ctx*, size_t, const uint8_t*),
          void (*UpdateFn)(Ctx*, size_t, const uint8_t*), void (*DigestFn)(Ctx*, size_t, uint8_t*),
          size_t TagSize>
class TUMACDigest final : public TElDigestCore {
 public:
  // The key is copied because Reset re-keys the nettle context from FKey on every restart.
  explicit TUMACDigest(const uint8_t* Key, size_t KeySize) {
    if (KeySize != UMAC_KEY_SIZE) throw EElDigestCoreError("Invalid UMAC key length");
    std::memcpy(FKey.data(), Key, UMAC_KEY_SIZE);
    Reset();
  }
  ~TUMACDigest() override {
    // Both the context, which holds derived key material, and the raw key are wiped.
    WipeObject(FCtx);
    WipeObject(FKey);
  }
  void Reset() override {
    // Setting the key again is what returns the nettle context to its initial state; the nonce has
    // to be applied afterwards.
    SetKey(&FCtx, FKey.data());
    ApplyNonce();
  }
  void Update(const void* Data, size_t Size) override {
    if (Size > 0) UpdateFn(&FCtx, Size, static_cast<const uint8_t*>(Data));
  }
  void Final(uint8_t* Out) override {
    // The stored nonce is applied again just before the digest so each tag uses the nonce last
    // given to SetNonce, whatever state the context holds.
    ApplyNonce();
    DigestFn(&FCtx, TagSize, Out);
    // Re-keying after the tag keeps the rule that Final leaves the core as after Reset.
    Reset();
  }
  using TElDigestCore::Final;
  std::unique_ptr<TElDigestCore> Clone() const override {
    return std::make_unique<TUMACDigest>(*this);
  }
  size_t DigestSize() const override { return TagSize; }
  size_t BlockLength() const override { return 1024; }
  bool SetNonce(const uint8_t* Nonce, size_t Size) override {
    // Only stored here; it reaches the context at the next Reset or Final.
    if (Size > UMAC_MAX_NONCE_SIZE) throw EElDigestCoreError("Invalid UMAC nonce length");
    FNonce.assign(Nonce, Nonce + Size);
    return true;
  }

 private:
  // An empty nonce stands for sixteen zero bytes, the nonce a fresh key has.
  void ApplyNonce() {
    uint8_t Zero[UMAC_MAX_NONCE_SIZE] = {};
    if (FNonce.empty())
      SetNonceFn(&FCtx, sizeof(Zero), Zero);
    else
      SetNonceFn(&FCtx, FNonce.size(), FNonce.data());
  }

  Ctx FCtx{};
  std::array<uint8_t, UMAC_KEY_SIZE> FKey{};
  ByteArray FNonce;
};

using TUMAC32 =
    TUMACDigest<umac32_ctx, umac32_set_key, umac32_set_nonce, umac32_update, umac32_digest, 4>;
using TUMAC64 =
    TUMACDigest<umac64_ctx, umac64_set_key, umac64_set_nonce, umac64_update, umac64_digest, 8>;
using TUMAC96 =
    TUMACDigest<umac96_ctx, umac96_set_key, umac96_set_nonce, umac96_update, umac96_digest, 12>;
using TUMAC128 = TUMACDigest<umac128_ctx, umac128_set_key, umac128_set_nonce, umac128_update,
                             umac128_digest, 16>;

template <class H>
std::unique_ptr<TElDigestCore> MakeBLAKE2(size_t DigestSize, const uint8_t* Key, size_t KeySize) {
  // A zero length is refused here; the upper bound is the hash's full output, 32 bytes for BLAKE2s
  // and 64 for BLAKE2b.
  if (DigestSize == 0 || DigestSize > H::DIGESTSIZE)
    throw EElDigestCoreError("Invalid BLAKE2 digest length");
  if (KeySize > H::MAX_KEYLENGTH) throw EElDigestCoreError("Invalid BLAKE2 key length");
  return GuardCore([&]() -> std::unique_ptr<TElDigestCore> {
    // An unkeyed hash uses the digest-size constructor; a keyed one passes empty salt and
    // personalization, no tree mode, and the digest size.
    if (KeySize == 0)
      return std::make_unique<TLibraryDigest<H>>(H::BLOCKSIZE,
                                                 static_cast<unsigned int>(DigestSize));
    return std::make_unique<TLibraryDigest<H>>(H::BLOCKSIZE, Key, KeySize, nullptr, 0, nullptr, 0,
                                               false, static_cast<unsigned int>(DigestSize));
  });
}

template <class H>
std::unique_ptr<TElDigestCore> Make(size_t Block) {
  return std::make_unique<TLibraryDigest<H>>(Block);
}

}  // namespace

std::unique_ptr<TElDigestCore> CreateDigestCore(int32_t Algorithm) {
  using namespace CryptoPP;
  switch (Algorithm) {
    case algMD5:
      // The number passed to Make is the block length reported by BlockLength.
      return Make<Weak::MD5>(64);
    case algMD2:
      return Make<Weak::MD2>(16);
    case algSHA256:
      return Make<SHA256>(64);
    case algSHA384:
      return Make<SHA384>(128);
    case algSHA512:
      return Make<SHA512>(128);
    case algSHA224:
      return Make<SHA224>(64);
    case algRIPEMD160:
      return Make<RIPEMD160>(64);
    case algCRC32:
      return Make<CRC32>(4);
    case algGOSTR3411:
      return std::make_unique<TElGOSTR3411DigestCore>();
    case algWhirlpool:
      return Make<Whirlpool>(64);
    case algSHA3_224:
      // SHA-3 block lengths are the sponge rates, 200 minus twice the digest bytes: SHA3-224 gives
      // 200 - 56 = 144.
      return Make<SHA3_224>(144);
    case algSHA3_384:
      return Make<SHA3_384>(104);
    case algSHA3_512:
      return Make<SHA3_512>(72);
    case algSHA3_256:
      return Make<SHA3_256>(136);
    case algBLAKE2s128:
      // The fixed-length BLAKE2 rows reuse the keyed factory with no key, so the same length
      // checks apply.
      return CreateBLAKE2Core(false, 16, nullptr, 0);
    case algBLAKE2s160:
      return CreateBLAKE2Core(false, 20, nullptr, 0);
    case algBLAKE2s224:
      return CreateBLAKE2Core(false, 28, nullptr, 0);
    case algBLAKE2s256:
      return CreateBLAKE2Core(false, 32, nullptr, 0);
    case algBLAKE2b160:
      return CreateBLAKE2Core(true, 20, nullptr, 0);
    case algBLAKE2b256:
      return CreateBLAKE2Core(true, 32, nullptr, 0);
    case algBLAKE2b384:
      return CreateBLAKE2Core(true, 48, nullptr, 0);
    case algBLAKE2b512:
      return CreateBLAKE2Core(true, 64, nullptr, 0);
    case algSHAKE128:
    // Both identifiers of each SHAKE variant yield the same core; the length can then be changed
    // through SetDigestSize.
    case algSHAKE128Len:
      return std::make_unique<TShakeDigest<SHAKE128>>(32, 168);
    case algSHAKE256:
    case algSHAKE256Len:
      return std::make_unique<TShakeDigest<SHAKE256>>(64, 136);
    default:
      return nullptr;
  }
}

namespace {

class TPoly1305Digest final : public TElDigestCore {
 public:
  // The key is r followed by s; any length other than 32 is refused before the library sees it.
  TPoly1305Digest(const uint8_t* Key, size_t KeySize) {
    if (KeySize != 32) throw EElDigestCoreError("Invalid Poly1305 key length");
    GuardCore([&] { FMac.SetKey(Key, KeySize); });
  }
  void Reset() override { FMac.Restart(); }
  void Update(const void* Data, size_t Size) override {
    if (Size > 0) FMac.Update(static_cast<const CryptoPP::byte*>(Data), Size);
  }
  void Final(uint8_t* Out) override { FMac.Final(Out); }
  using TElDigestCore::Final;
  std::unique_ptr<TElDigestCore> Clone() const override {
    return std::make_unique<TPoly1305Digest>(*this);
  }
  size_t DigestSize() const override { return 16; }
  size_t BlockLength() const override { return 16; }

 private:
  CryptoPP::Poly1305TLS FMac;
};

}  // namespace

std::unique_ptr<TElDigestCore> CreateMACCore(int32_t Algorithm, const uint8_t* Key,
                                             size_t KeySize) {
  // Result lengths indexed by offset from algMACBLAKE2s128: offsets 0 to 3 are BLAKE2s and 4 to 7
  // BLAKE2b, which holds only while the eight identifiers stay consecutive. Offset 5, for
  // instance, gives BLAKE2b with a 32-byte result.
  static const uint8_t BlakeSizes[8] = {16, 20, 28, 32, 20, 32, 48, 64};
  switch (Algorithm) {
    case algUMAC32:
      return std::make_unique<TUMAC32>(Key, KeySize);
    case algUMAC64:
      return std::make_unique<TUMAC64>(Key, KeySize);
    case algUMAC96:
      return std::make_unique<TUMAC96>(Key, KeySize);
    case algUMAC128:
      return std::make_unique<TUMAC128>(Key, KeySize);
    case algPoly1305:
      return std::make_unique<TPoly1305Digest>(Key, KeySize);
    default:
      // Identifiers at or above algMACBLAKE2b160 select BLAKE2b; a key too long for the chosen
      // hash raises EElDigestCoreError from MakeBLAKE2.
      if (Algorithm >= algMACBLAKE2s128 && Algorithm <= algMACBLAKE2b512)
        return CreateBLAKE2Core(Algorithm >= algMACBLAKE2b160,
                                BlakeSizes[Algorithm - algMACBLAKE2s128], Key, KeySize);
      return nullptr;
  }
}

std::unique_ptr<TElDigestCore> CreateBLAKE2Core(bool Big, size_t DigestSize, const uint8_t* Key,
                                                size_t KeySize) {
  if (Big) return MakeBLAKE2<CryptoPP::BLAKE2b>(DigestSize, Key, KeySize);
  return MakeBLAKE2<CryptoPP::BLAKE2s>(DigestSize, Key, KeySize);
}

bool IsDigestCoreSupported(int32_t Algorithm) {
  // MAC cores need a key to be built, so they are recognised by identifier range instead of by
  // calling CreateMACCore.
  if (Algorithm >= algUMAC32 && Algorithm <= algUMAC128) return true;
  if (Algorithm == algPoly1305 || (Algorithm >= algMACBLAKE2s128 && Algorithm <= algMACBLAKE2b512))
    return true;
  // Builds and discards a core just to learn whether one exists.
  return CreateDigestCore(Algorithm) != nullptr;
}

ByteArray DigestOfBuffer(int32_t Algorithm, const void* Data, size_t Size) {
  auto Core = CreateDigestCore(Algorithm);
  // An unsupported identifier gives an empty array rather than an error.
  if (!Core) return {};
  Core->Update(Data, Size);
  return Core->Final();
}

ByteArray SHA256OfBuffer(const void* Buffer, size_t Size) {
  ByteArray Out(CryptoPP::SHA256::DIGESTSIZE);
  CryptoPP::SHA256 H;
  // Empty input skips Update, so a null Buffer with Size 0 is never handed to the library.
  if (Size > 0) H.Update(static_cast<const CryptoPP::byte*>(Buffer), Size);
  H.Final(Out.data());
  return Out;
}

ByteArray SHA256OfBuffer(const ByteArray& Buffer) {
  return SHA256OfBuffer(Buffer.data(), Buffer.size());
}

bool SameBuffers(const void* A, const void* B, size_t Size) {
  // Volatile reads and an OR of every byte difference with no early exit make the loop always run
  // over all Size bytes; Size 0 gives true.
  const auto* P = static_cast<const volatile uint8_t*>(A);
  const auto* Q = static_cast<const volatile uint8_t*>(B);
  uint8_t Diff = 0;
  for (size_t I = 0; I < Size; ++I) Diff |= P[I] ^ Q[I];
  return Diff == 0;
}

uint32_t CRC32Feed(uint32_t Crc, const void* Data, size_t Size) {
  // Built on the first call and shared afterwards; each entry is the byte value shifted through
  // eight reflected polynomial steps.
  static const auto Table = [] {
    std::array<uint32_t, 256> T{};
    for (uint32_t I = 0; I < 256; ++I) {
      uint32_t C = I;
      for (int K = 0; K < 8; ++K) C = (C & 1) ? (C >> 1) ^ 0xEDB88320u : C >> 1;
      T[I] = C;
    }
    return T;
  }();
  const auto* P = static_cast<const uint8_t*>(Data);
  // Inverting on entry undoes the inversion made on exit by the previous call, so a returned value
  // can be fed back to continue. An empty buffer returns Crc unchanged, so CRC32Feed(0, empty) is
  // 0.
  Crc = ~Crc;
  for (size_t I = 0; I < Size; ++I) Crc = Table[(Crc ^ P[I]) & 0xFF] ^ (Crc >> 8);
  return ~Crc;
}

ByteArray Poly1305OfBuffer(const ByteArray& Key, const void* Data, size_t Size) {
  // A key that is not 32 bytes raises EElDigestCoreError from the constructor.
  TPoly1305Digest Mac(Key.data(), Key.size());
  Mac.Update(Data, Size);
  return Mac.Final();
}

// ---------------------------------------------------------------------------
// GOST R 34.11-94

const char GOSTR3411TestSubstBlockHex[129] =
    "4A92D80E6B1C7F53"
    "EB4C6DFA23810759"
    "581DA342EFC7609B"
    "7DA1089FE46CB253"
    "6C715FD84A9E03B2"
    "4BA0721D36859CFE"
    "DB413F590AE7682C"
    "1FD057A4923E6B8C";

const char GOSTR3411CryptoProSubstBlockHex[129] =
    "A4568137DCE092BF"
    "5F402DB91763CEA8"
    "7FCE94103B526A8D"
    "4A7C0F28E165DB93"
    "764B9C2A180EFD35"
    "7624D9F0A15B8EC3"
    "DE41705A3C8F629B"
    "13A95B4F867ED02C";

bool GOSTR3411ParamSetOfSubstBlock(const ByteArray& HexText, TSBGOSTR3411ParamSet& ParamSet) {
  auto Same = [&](const char* Hex) {
    // The length check runs first, so shorter or longer text never reaches the comparison; only a
    // to f are folded to upper case before comparing with the stored upper-case strings.
    if (HexText.size() != 128) return false;
    for (size_t I = 0; I < 128; ++I) {
      char C = static_cast<char>(HexText[I]);
      if (C >= 'a' && C <= 'f') C = static_cast<char>(C - 'a' + 'A');
      if (C != Hex[I]) return false;
    }
    return true;
  };
  if (Same(GOSTR3411TestSubstBlockHex)) {
    ParamSet = TSBGOSTR3411ParamSet::Test;
    return true;
  }
  if (Same(GOSTR3411CryptoProSubstBlockHex)) {
    ParamSet = TSBGOSTR3411ParamSet::CryptoPro;
    return true;
  }
  // Neither block matched; ParamSet keeps its previous value.
  return false;
}

// Keeps the nettle context out of the header; both parameter sets share this one context type.
struct TElGOSTR3411DigestCore::TState {
  gosthash94_ctx Ctx;
};

TElGOSTR3411DigestCore::TElGOSTR3411DigestCore(TSBGOSTR3411ParamSet ParamSet)
    : FParamSet(ParamSet), FState(std::make_unique<TState>()) {
  Reset();
}

TElGOSTR3411DigestCore::~TElGOSTR3411DigestCore() {
  // The guard skips wiping when no state object is held.
  if (FState) WipeObject(FState->Ctx);
}

// Copies the nettle context into a new TState so a clone never shares state with its source.
TElGOSTR3411DigestCore::TElGOSTR3411DigestCore(const TElGOSTR3411DigestCore& Source)
    : TElDigestCore(),
      FParamSet(Source.FParamSet),
      FState(std::make_unique<TState>(*Source.FState)) {}

void TElGOSTR3411DigestCore::SetParamSet(TSBGOSTR3411ParamSet ParamSet) {
  FParamSet = ParamSet;
  Reset();
}

void TElGOSTR3411DigestCore::Reset() {
  // The same initialisation serves both parameter sets; they differ only in which update and
  // digest functions are called.
  gosthash94_init(&FState->Ctx);
}

void TElGOSTR3411DigestCore::Update(const void* Data, size_t Size) {
  if (Size == 0) return;
  // The parameter set is read on every call, so SetParamSet resets the context to avoid mixing the
  // two variants within one message.
  if (FParamSet == TSBGOSTR3411ParamSet::CryptoPro)
    gosthash94cp_update(&FState->Ctx, Size, static_cast<const uint8_t*>(Data));
  else
    gosthash94_update(&FState->Ctx, Size, static_cast<const uint8_t*>(Data));
}

void TElGOSTR3411DigestCore::Final(uint8_t* Out) {
  // Nettle's digest functions reinitialise the context after writing the 32-byte result, which
  // gives the reset state Final promises.
  if (FParamSet == TSBGOSTR3411ParamSet::CryptoPro)
    gosthash94cp_digest(&FState->Ctx, GOSTHASH94_DIGEST_SIZE, Out);
  else
    gosthash94_digest(&FState->Ctx, GOSTHASH94_DIGEST_SIZE, Out);
}

std::unique_ptr<TElDigestCore> TElGOSTR3411DigestCore::Clone() const {
  return std::make_unique<TElGOSTR3411DigestCore>(*this);
}
