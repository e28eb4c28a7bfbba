// Component-pack stand-in: message digest, checksum and MAC cores.
//
// Every core computes its published algorithm behind one small interface
// (start, feed, finish, clone). The factories take the pack's hash and MAC
// identifiers (0x71xx and 0x73xx) and answer null for an identifier this
// layer has no core for; the hash engine turns that into its own
// "unsupported" error. SHA-1 and the HMAC construction are not here: they
// belong to the engines, which run HMAC over the plain digest cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pack/SBTypes.h"

// Raised by a core for an argument it cannot take: a key or a nonce of a
// length the algorithm does not define, an output length out of range.
class EElDigestCoreError : public EDovariRirarureError {
 public:
  using EDovariRirarureError::EDovariRirarureError;
};

class TElDigestCore {
 public:
  virtual ~TElDigestCore() = default;

  // Back to the initial state; a keyed core keeps its key (and nonce).
  virtual void Reset() = 0;
  // Feeds Size bytes; any split of a message gives the same result.
  virtual void Update(const void* Data, size_t Size) = 0;
  // Writes DigestSize() bytes to Out, then the core is back in its initial
  // state (as after Reset).
  virtual void Final(uint8_t* Out) = 0;
  ByteArray Final();
  // An independent core in the same state.
  virtual std::unique_ptr<TElDigestCore> Clone() const = 0;
  // Result length in bytes.
  virtual size_t DigestSize() const = 0;
  // Input block length in bytes (the rate of the sponge hashes).
  virtual size_t BlockLength() const = 0;
  // Extendable-output cores (SHAKE) take any result length and answer true;
  // the other cores keep theirs and answer false. The state is not touched.
  virtual bool SetDigestSize(size_t Size);
  // Nonce-taking MACs (UMAC: 1 to 16 bytes; empty selects the all-zero
  // nonce) store the nonce used by the next Final and answer true; the
  // others answer false. A length out of range raises EElDigestCoreError.
  virtual bool SetNonce(const uint8_t* Nonce, size_t Size);
};

// Hash and checksum cores by identifier: MD5 0x7102, MD2 0x7103, SHA-256
// 0x7104, SHA-384 0x7105, SHA-512 0x7106, SHA-224 0x7107, RIPEMD-160 0x7109,
// CRC-32 0x710A (result: the 32-bit value, least significant byte first),
// GOST R 34.11-94 0x710C (test parameter set), Whirlpool 0x710D,
// SHA3-224/384/512/256 0x710F to 0x7112, BLAKE2s 16/20/28/32 bytes 0x7113 to
// 0x7116, BLAKE2b 20/32/48/64 bytes 0x7117 to 0x711A, SHAKE128 32 bytes
// 0x711B and 0x711D, SHAKE256 64 bytes 0x711C and 0x711E (SetDigestSize
// changes the length). Null for every other identifier (SHA-1 0x7101 and the
// MD5+SHA-1 pair 0x710B are composed by the engine).
std::unique_ptr<TElDigestCore> CreateDigestCore(int32_t Algorithm);

// Keyed MAC cores by identifier: UMAC with 4, 8, 12, 16-byte tags 0x7310 to
// 0x7313 (16-byte key; the nonce through SetNonce), Poly1305 0x7316 (32-byte
// one-time key r || s), keyed BLAKE2s 0x731B to 0x731E and BLAKE2b 0x731F to
// 0x7322 (result lengths as the hash rows; keys up to 32 and 64 bytes). A key
// the algorithm cannot take raises EElDigestCoreError. Null for every other
// identifier: the HMAC rows run on CreateDigestCore of their hash, and the
// GOST 28147-89 MAC 0x7314, which also takes an IV and substitution boxes, is
// TElGOST28147MACCore (SBGOST28147.h).
std::unique_ptr<TElDigestCore> CreateMACCore(int32_t Algorithm, const uint8_t* Key, size_t KeySize);

// BLAKE2s (Big false: result 1 to 32 bytes, key up to 32) or BLAKE2b (Big
// true: result 1 to 64 bytes, key up to 64); no key when KeySize is 0.
std::unique_ptr<TElDigestCore> CreateBLAKE2Core(bool Big, size_t DigestSize, const uint8_t* Key,
                                                size_t KeySize);

// True when CreateDigestCore or CreateMACCore has a core for the identifier.
bool IsDigestCoreSupported(int32_t Algorithm);

// One-shot digest of a buffer with CreateDigestCore's core; empty when there
// is none.
ByteArray DigestOfBuffer(int32_t Algorithm, const void* Data, size_t Size);

// The 32-byte SHA-256 (FIPS 180-4) digest of a buffer.
ByteArray SHA256OfBuffer(const void* Buffer, size_t Size);
ByteArray SHA256OfBuffer(const ByteArray& Buffer);

// Byte-wise equality of two buffers over Size bytes; the time taken does not
// depend on where they differ.
bool SameBuffers(const void* A, const void* B, size_t Size);

// CRC-32 (ISO 3309, reflected polynomial 0xEDB88320) continued from a
// running value: CRC32Feed(0, M) is the checksum of M, and
// CRC32Feed(CRC32Feed(0, A), B) that of A followed by B.
uint32_t CRC32Feed(uint32_t Crc, const void* Data, size_t Size);

// The 16-byte Poly1305 tag (RFC 8439) of a buffer under a 32-byte key.
ByteArray Poly1305OfBuffer(const ByteArray& Key, const void* Data, size_t Size);

// GOST R 34.11-94 substitution blocks. A block is written as 128 hexadecimal
// characters: the eight 16-entry S-boxes K1 to K8 in turn, one digit per
// entry.
enum class TSBGOSTR3411ParamSet { Test, CryptoPro };

extern const char GOSTR3411TestSubstBlockHex[129];
extern const char GOSTR3411CryptoProSubstBlockHex[129];

// The parameter set whose substitution block the 128 characters spell (upper
// or lower case digits); false for any other block, which this layer cannot
// load.
bool GOSTR3411ParamSetOfSubstBlock(const ByteArray& HexText, TSBGOSTR3411ParamSet& ParamSet);

// The GOST R 34.11-94 core with a choice of parameter set (CreateDigestCore
// gives the test set).
class TElGOSTR3411DigestCore : public TElDigestCore {
 public:
  explicit TElGOSTR3411DigestCore(TSBGOSTR3411ParamSet ParamSet = TSBGOSTR3411ParamSet::Test);
  ~TElGOSTR3411DigestCore() override;
  TElGOSTR3411DigestCore(const TElGOSTR3411DigestCore& Source);
  TElGOSTR3411DigestCore& operator=(const TElGOSTR3411DigestCore&) = delete;

  // Selects the parameter set and starts again.
  void SetParamSet(TSBGOSTR3411ParamSet ParamSet);
  TSBGOSTR3411ParamSet ParamSet() const { return FParamSet; }

  void Reset() override;
  void Update(const void* Data, size_t Size) override;
  void Final(uint8_t* Out) override;
  using TElDigestCore::Final;
  std::unique_ptr<TElDigestCore> Clone() const override;
  size_t DigestSize() const override { return 32; }
  size_t BlockLength() const override { return 32; }

 private:
  struct TState;
  TSBGOSTR3411ParamSet FParamSet;
  std::unique_ptr<TState> FState;
};
