// The AES-256 engine (ECB and CTR, 61,440-byte updates) against the bare AES
// core on the same data and against OpenSSL's EVP in the same run.
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "../tests/engines/SymmetricEngineTestKey.h"
#include "BenchUtil.h"
#include "engines/SBAES.h"

namespace {

constexpr int32_t UpdateSize = 61440;

std::vector<uint8_t> BenchData() {
  std::vector<uint8_t> Data(UpdateSize);
  uint32_t X = 0x9E3779B9;
  for (auto& B : Data) {
    X = X * 1664525u + 1013904223u;
    B = static_cast<uint8_t>(X >> 24);
  }
  return Data;
}

const ByteArray Key256 = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const ByteArray Counter0 = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

inline uint32_t LoadLE32(const uint8_t* P) {
  uint32_t W;
  std::memcpy(&W, P, 4);
  return W;
}
inline void StoreLE32(uint8_t* P, uint32_t W) {
  std::memcpy(P, &W, 4);
}

// The AES engine with its whole-buffer workers switched back to the generic
// ones of the base class (a virtual block call per block), for comparison.
class TGenericPathAES : public TElBuiltInAESSymmetricCrypto {
 public:
  static std::unique_ptr<TGenericPathAES> Make(TSBBuiltInSymmetricCryptoMode Mode) {
    std::unique_ptr<TGenericPathAES> E(new TGenericPathAES());
    E->CreateWithMode(Mode);
    E->FKeySize = 32;
    E->FBlockSize = 16;
    return E;
  }

 protected:
  void ProcessEncryptECB128(const void* In, void* Out, int32_t Size) override {
    TElBuiltInSymmetricCrypto::ProcessEncryptECB128(In, Out, Size);
  }
  void ProcessCTR128(const void* In, void* Out, int32_t Size) override {
    TElBuiltInSymmetricCrypto::ProcessCTR128(In, Out, Size);
  }
};

template <class TMake>
void RunEngine(benchmark::State& State, TSBBuiltInSymmetricCryptoMode Mode, TMake Make) {
  const std::vector<uint8_t> In = BenchData();
  std::vector<uint8_t> Out(UpdateSize);
  TTestSymmetricKey Key(Key256,
                        Mode == TSBBuiltInSymmetricCryptoMode::cmECB ? ByteArray() : Counter0);
  auto E = Make(Mode);
  E->SetKeyMaterial(&Key);
  E->InitializeEncryption();
  for (auto _ : State) {
    int32_t Size = UpdateSize;
    E->EncryptUpdate(In.data(), UpdateSize, Out.data(), Size);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * UpdateSize);
}

void SymAES256ECB_engine(benchmark::State& State) {
  RunEngine(State, TSBBuiltInSymmetricCryptoMode::cmECB,
            [](auto M) { return TElBuiltInAESSymmetricCrypto::Create(0x7007, M); });
}
void SymAES256CTR_engine(benchmark::State& State) {
  RunEngine(State, TSBBuiltInSymmetricCryptoMode::cmCTR,
            [](auto M) { return TElBuiltInAESSymmetricCrypto::Create(0x7007, M); });
}
void SymAES256ECB_genericpath(benchmark::State& State) {
  RunEngine(State, TSBBuiltInSymmetricCryptoMode::cmECB,
            [](auto M) { return TGenericPathAES::Make(M); });
}
void SymAES256CTR_genericpath(benchmark::State& State) {
  RunEngine(State, TSBBuiltInSymmetricCryptoMode::cmCTR,
            [](auto M) { return TGenericPathAES::Make(M); });
}

// The bare core over the same buffer: ECB block by block, and CTR with a
// big-endian counter kept in words.
void SymAES256ECB_core(benchmark::State& State) {
  const std::vector<uint8_t> In = BenchData();
  std::vector<uint8_t> Out(UpdateSize);
  TAESExpandedKey256 W;
  ExpandAESKey256(Key256.data(), W);
  for (auto _ : State) {
    for (int32_t I = 0; I < UpdateSize; I += 16) {
      uint32_t B0 = LoadLE32(&In[I]), B1 = LoadLE32(&In[I + 4]), B2 = LoadLE32(&In[I + 8]),
               B3 = LoadLE32(&In[I + 12]);
      CipherAESBlock256(B0, B1, B2, B3, W);
      StoreLE32(&Out[I], B0);
      StoreLE32(&Out[I + 4], B1);
      StoreLE32(&Out[I + 8], B2);
      StoreLE32(&Out[I + 12], B3);
    }
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * UpdateSize);
}

void SymAES256CTR_core(benchmark::State& State) {
  const std::vector<uint8_t> In = BenchData();
  std::vector<uint8_t> Out(UpdateSize);
  TAESExpandedKey256 W;
  ExpandAESKey256(Key256.data(), W);
  uint32_t C[4] = {LoadLE32(&Counter0[0]), LoadLE32(&Counter0[4]), LoadLE32(&Counter0[8]),
                   LoadLE32(&Counter0[12])};
  for (auto _ : State) {
    for (int32_t I = 0; I < UpdateSize; I += 16) {
      uint32_t K0 = C[0], K1 = C[1], K2 = C[2], K3 = C[3];
      CipherAESBlock256(K0, K1, K2, K3, W);
      StoreLE32(&Out[I], LoadLE32(&In[I]) ^ K0);
      StoreLE32(&Out[I + 4], LoadLE32(&In[I + 4]) ^ K1);
      StoreLE32(&Out[I + 8], LoadLE32(&In[I + 8]) ^ K2);
      StoreLE32(&Out[I + 12], LoadLE32(&In[I + 12]) ^ K3);
      // Big-endian increment of the last byte (carry ignored: the benchmark
      // never reaches one).
      C[3] += 0x01000000u;
    }
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * UpdateSize);
}

void RunOpenSSL(benchmark::State& State, const EVP_CIPHER* Cipher, const uint8_t* IV) {
  const std::vector<uint8_t> In = BenchData();
  std::vector<uint8_t> Out(UpdateSize + 16);
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(Ctx, Cipher, nullptr, Key256.data(), IV);
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  for (auto _ : State) {
    int Len = 0;
    EVP_EncryptUpdate(Ctx, Out.data(), &Len, In.data(), UpdateSize);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(Ctx);
  State.SetBytesProcessed(int64_t(State.iterations()) * UpdateSize);
}

void SymAES256ECB_OpenSSL(benchmark::State& State) {
  RunOpenSSL(State, EVP_aes_256_ecb(), nullptr);
}
void SymAES256CTR_OpenSSL(benchmark::State& State) {
  RunOpenSSL(State, EVP_aes_256_ctr(), Counter0.data());
}

}  // namespace

BENCHMARK(SymAES256ECB_engine);
BENCHMARK(SymAES256ECB_genericpath);
BENCHMARK(SymAES256ECB_core);
BENCHMARK(SymAES256ECB_OpenSSL);
BENCHMARK(SymAES256CTR_engine);
BENCHMARK(SymAES256CTR_genericpath);
BENCHMARK(SymAES256CTR_core);
BENCHMARK(SymAES256CTR_OpenSSL);

static const bool RegisteredSymmetric[] = {
    bench::AddRatio("Engine AES-256-ECB vs bare core", "SymAES256ECB_engine", "SymAES256ECB_core"),
    bench::AddRatio("Engine AES-256-CTR vs bare core", "SymAES256CTR_engine", "SymAES256CTR_core"),
    bench::AddRatio("Generic-path ECB vs bare core", "SymAES256ECB_genericpath",
                    "SymAES256ECB_core"),
    bench::AddRatio("Generic-path CTR vs bare core", "SymAES256CTR_genericpath",
                    "SymAES256CTR_core"),
    bench::AddRatio("Engine AES-256-ECB vs OpenSSL", "SymAES256ECB_engine", "SymAES256ECB_OpenSSL"),
    bench::AddRatio("Engine AES-256-CTR vs OpenSSL", "SymAES256CTR_engine", "SymAES256CTR_OpenSSL"),
};
