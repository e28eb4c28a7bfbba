// Built-in symmetric engine: the cipher-independent engine, its modes and
// paddings, the engine classes and their registry, and the symmetric key.
#pragma once

#include <cstdint>

// The engine's own numberings (CCM before GCM, unlike the front end's).
enum class TSBBuiltInSymmetricCryptoMode : uint8_t {
  cmDefault = 0,
  cmECB = 1,
  cmCBC = 2,
  cmCTR = 3,
  cmCFB8 = 4,
  cmCCM = 5,
  cmGCM = 6,
  cmAEADChaCha20Poly1305 = 7
};

enum class TSBBuiltInSymmetricCipherPadding : uint8_t { cpNone = 0, cpPKCS5 = 1, cpANSIX923 = 2 };

enum class TSBBuiltInSymmetricCryptoOperation : uint8_t {
  coNone = 0,
  coEncryption = 1,
  coDecryption = 2
};
