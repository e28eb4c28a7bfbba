// AES-256-ECB EncryptUpdate on 61,440-byte buffers (3,840 blocks, the
// decryption road's largest read) through the AES cipher front end and the
// default provider, through the bare AES engine, and through OpenSSL's EVP,
// in the same run.
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "BenchUtil.h"
#include "SymmetricEngineTestKey.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "crypto/SBSymmetricCrypto.h"

namespace {

// 61440 = 3,840 × 16, a whole number of AES blocks, as ECB without padding requires.
constexpr int32_t FrontEndUpdateSize = 61440;

// The seed only makes the input the same on every run and for all three paths.
std::vector<uint8_t> FrontEndData() {
  return bench::PseudoRandomBytes(FrontEndUpdateSize, 0x2545F491);
}

// The front end, the bare engine and OpenSSL are all keyed from this one value.
const ByteArray FrontEndKey =
    Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

void FrontEndAES256ECB_frontend(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  const std::vector<uint8_t> In = FrontEndData();
  std::vector<uint8_t> Out(FrontEndUpdateSize);
  // The road's order of set-up; the key material outlives the front end.
  auto KM = TElSymmetricKeyMaterial::Create();
  // Created with the same first argument and mode as the bare engine below, so the two differ only
  // in the layer between the caller and the engine.
  auto Crypto = TElAESSymmetricCrypto::Create(0x7007, TSBSymmetricCryptoMode::cmECB);
  KM->SetKey(FrontEndKey);
  Crypto->SetKeyMaterial(KM.get());
  Crypto->SetPadding(TSBSymmetricCipherPadding::cpNone);
  // Encryption is initialised once. Each iteration is then one EncryptUpdate of the whole buffer.
  // Since ECB has no chaining, every iteration repeats the same work.
  Crypto->InitializeEncryption();
  for (auto _ : State) {
    // Size starts at the full buffer length for every call.
    int32_t Size = FrontEndUpdateSize;
    Crypto->EncryptUpdate(In.data(), FrontEndUpdateSize, Out.data(), Size);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * FrontEndUpdateSize);
}

void FrontEndAES256ECB_engine(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  const std::vector<uint8_t> In = FrontEndData();
  std::vector<uint8_t> Out(FrontEndUpdateSize);
  // The engine takes this key object directly, with an empty second value. The front end instead
  // goes through TElSymmetricKeyMaterial, and that difference is part of what is timed.
  TTestSymmetricKey Key(FrontEndKey, ByteArray());
  auto Engine = TElBuiltInAESSymmetricCrypto::Create(0x7007, TSBBuiltInSymmetricCryptoMode::cmECB);
  Engine->SetKeyMaterial(&Key);
  Engine->SetPadding(TSBBuiltInSymmetricCipherPadding::cpNone);
  Engine->InitializeEncryption();
  for (auto _ : State) {
    int32_t Size = FrontEndUpdateSize;
    Engine->EncryptUpdate(In.data(), FrontEndUpdateSize, Out.data(), Size);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * FrontEndUpdateSize);
}

void FrontEndAES256ECB_OpenSSL(benchmark::State& State) {
  const std::vector<uint8_t> In = FrontEndData();
  std::vector<uint8_t> Out(FrontEndUpdateSize);
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  // The same key bytes as the front end and the engine.
  EVP_EncryptInit_ex(Ctx, EVP_aes_256_ecb(), nullptr, FrontEndKey.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  for (auto _ : State) {
    int Len = 0;
    // Padding is off and EncryptFinal is never called, matching cpNone on our two paths.
    EVP_EncryptUpdate(Ctx, Out.data(), &Len, In.data(), FrontEndUpdateSize);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(Ctx);
  State.SetBytesProcessed(int64_t(State.iterations()) * FrontEndUpdateSize);
}

// The front end and the bare engine alternately on the same input, for a
// steady ratio (see bench::RunPaired).
void FrontEndAES256ECB_frontend_vs_engine(benchmark::State& State, bool Instructions) {
  // Both halves of the pair run on the same AES path, so the ratio measures only the front end's
  // own cost.
  const bench::TAESPath Path(State, Instructions);
  const std::vector<uint8_t> In = FrontEndData();
  // Each side writes into its own buffer.
  std::vector<uint8_t> FrontEndOut(FrontEndUpdateSize), EngineOut(FrontEndUpdateSize);
  auto KM = TElSymmetricKeyMaterial::Create();
  auto Crypto = TElAESSymmetricCrypto::Create(0x7007, TSBSymmetricCryptoMode::cmECB);
  KM->SetKey(FrontEndKey);
  Crypto->SetKeyMaterial(KM.get());
  Crypto->SetPadding(TSBSymmetricCipherPadding::cpNone);
  Crypto->InitializeEncryption();
  TTestSymmetricKey Key(FrontEndKey, ByteArray());
  auto Engine = TElBuiltInAESSymmetricCrypto::Create(0x7007, TSBBuiltInSymmetricCryptoMode::cmECB);
  Engine->SetKeyMaterial(&Key);
  Engine->SetPadding(TSBBuiltInSymmetricCipherPadding::cpNone);
  Engine->InitializeEncryption();
  // Ours is the front end and Reference is the engine. The ratio is engine time / front-end time:
  // for example, 0.9 means the front end took about 1.11 times as long.
  bench::RunPaired(
      State, FrontEndUpdateSize,
      [&] {
        int32_t Size = FrontEndUpdateSize;
        Crypto->EncryptUpdate(In.data(), FrontEndUpdateSize, FrontEndOut.data(), Size);
        benchmark::DoNotOptimize(FrontEndOut.data());
        benchmark::ClobberMemory();
      },
      [&] {
        int32_t Size = FrontEndUpdateSize;
        Engine->EncryptUpdate(In.data(), FrontEndUpdateSize, EngineOut.data(), Size);
        benchmark::DoNotOptimize(EngineOut.data());
        benchmark::ClobberMemory();
      });
}

BENCHMARK_CAPTURE(FrontEndAES256ECB_frontend, tables, false);
BENCHMARK_CAPTURE(FrontEndAES256ECB_frontend, aesni, true);
BENCHMARK_CAPTURE(FrontEndAES256ECB_engine, tables, false);
BENCHMARK_CAPTURE(FrontEndAES256ECB_engine, aesni, true);
BENCHMARK(FrontEndAES256ECB_OpenSSL);
// This paired benchmark is the only one whose name the AddPairedRatio lines read.
BENCHMARK_CAPTURE(FrontEndAES256ECB_frontend_vs_engine, tables, false);
BENCHMARK_CAPTURE(FrontEndAES256ECB_frontend_vs_engine, aesni, true);

// A paired line takes both throughputs and the median ratio from one benchmark's counters. An
// AddRatio line divides the bytes per second of two separate benchmarks.
const bool FrontEndRatios[] = {
    bench::AddPairedRatio("Front end AES-256-ECB vs bare engine [tables]",
                          "FrontEndAES256ECB_frontend_vs_engine/tables"),
    bench::AddPairedRatio("Front end AES-256-ECB vs bare engine [AES-NI]",
                          "FrontEndAES256ECB_frontend_vs_engine/aesni"),
    bench::AddRatio("Front end AES-256-ECB vs OpenSSL [tables]",
                    "FrontEndAES256ECB_frontend/tables", "FrontEndAES256ECB_OpenSSL"),
    bench::AddRatio("Front end AES-256-ECB vs OpenSSL [AES-NI]", "FrontEndAES256ECB_frontend/aesni",
                    "FrontEndAES256ECB_OpenSSL"),
};

}  // namespace
