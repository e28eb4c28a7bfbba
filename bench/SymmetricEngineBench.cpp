// The AES-256 engine (ECB and CTR, 61,440-byte updates) against the bare AES
// core on the same data and against OpenSSL's EVP in the same run. Each path
// also runs alone for its own throughput; the engine-vs-core ratios come from
// paired benchmarks that alternate the engine and the core in one loop.
#include <openssl/evp.h>

#include <vector>

#include "BenchUtil.h"
#include "SymmetricEngineTestKey.h"
#include "builtin/SBAES.h"
#include "platform/pack/SBUtils.h"

namespace {

// 61,440 is 3,840 whole 16-byte blocks, so the core loops below step through the buffer with no
// partial block left over.
constexpr int32_t UpdateSize = 61440;

// Every benchmark builds its input through this one call with the same size and seed, so all the
// paths are handed the same request.
std::vector<uint8_t> BenchData() {
  return bench::PseudoRandomBytes(UpdateSize, 0x9E3779B9);
}

const ByteArray Key256 = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// The CTR paths start from this block (the engine through its key, OpenSSL as its IV). ECB gets an
// empty IV instead.
const ByteArray Counter0 = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// The AES engine with its whole-buffer workers switched back to the generic
// ones of the base class (a virtual block call per block), for comparison.
class TGenericPathAES : public TElBuiltInAESSymmetricCrypto {
 public:
  // Builds the engine with new rather than through the factory MakeEngine uses, then fills in the
  // 32-byte key and 16-byte block sizes before TEngineUpdate hands it a key.
  static std::unique_ptr<TGenericPathAES> Make(TSBBuiltInSymmetricCryptoMode Mode) {
    std::unique_ptr<TGenericPathAES> E(new TGenericPathAES());
    E->CreateWithMode(Mode);
    E->FKeySize = 32;
    E->FBlockSize = 16;
    return E;
  }

 protected:
  // Both overrides call the base class explicitly, skipping the AES class's own workers; only ECB
  // encryption and CTR, the two modes measured here, are redirected.
  void ProcessEncryptECB128(const void* In, void* Out, int32_t Size) override {
    TElBuiltInSymmetricCrypto::ProcessEncryptECB128(In, Out, Size);
  }
  void ProcessCTR128(const void* In, void* Out, int32_t Size) override {
    TElBuiltInSymmetricCrypto::ProcessCTR128(In, Out, Size);
  }
};

// One engine set up for encryption with the benchmark key; each call is one
// update over the whole buffer.
template <class TEngine>
struct TEngineUpdate {
  // Declared before E, so Key is built before the engine and destroyed after it, which keeps the
  // engine's link to it valid for the engine's whole life.
  TTestSymmetricKey Key;
  std::unique_ptr<TEngine> E;
  std::vector<uint8_t> Out = std::vector<uint8_t>(UpdateSize);

  // Make is any callable that takes a mode and returns a unique_ptr to TEngine, which lets the
  // factory-made engine and TGenericPathAES share this setup.
  template <class TMake>
  TEngineUpdate(TSBBuiltInSymmetricCryptoMode Mode, TMake Make)
      : Key(Key256, Mode == TSBBuiltInSymmetricCryptoMode::cmECB ? ByteArray() : Counter0),
        E(Make(Mode)) {
    // The key material is attached before InitializeEncryption is called, so the engine is
    // initialised with the benchmark key.
    E->SetKeyMaterial(&Key);
    E->InitializeEncryption();
  }
  // The engine keeps a link to Key: the object stays where it was made.
  TEngineUpdate(TEngineUpdate&&) = delete;
  void operator()(const std::vector<uint8_t>& In) {
    // Size starts at Out's capacity, which equals the input length here.
    int32_t Size = UpdateSize;
    E->EncryptUpdate(In.data(), UpdateSize, Out.data(), Size);
    // Passing Out's pointer to DoNotOptimize and then clobbering memory makes the writes to Out
    // count as observable, so the compiler cannot drop the encryption as dead work.
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
};

auto MakeEngine(TSBBuiltInSymmetricCryptoMode Mode) {
  return TEngineUpdate<TElBuiltInAESSymmetricCrypto>(
      Mode, [](auto M) { return TElBuiltInAESSymmetricCrypto::Create(0x7007, M); });
}
auto MakeGenericPath(TSBBuiltInSymmetricCryptoMode Mode) {
  return TEngineUpdate<TGenericPathAES>(Mode, [](auto M) { return TGenericPathAES::Make(M); });
}

// The bare core over the same buffer: ECB block by block, and CTR with a
// big-endian counter kept in words.
struct TCoreECB {
  TAESExpandedKey256 W;
  std::vector<uint8_t> Out = std::vector<uint8_t>(UpdateSize);

  TCoreECB() { ExpandAESKey256(Key256.data(), W); }
  void operator()(const std::vector<uint8_t>& In) {
    // Each block is loaded as four little-endian words, enciphered in place by CipherAESBlock256,
    // and stored back in the same word order.
    for (int32_t I = 0; I < UpdateSize; I += 16) {
      uint32_t B0 = GetUInt32LE(&In[I]), B1 = GetUInt32LE(&In[I + 4]), B2 = GetUInt32LE(&In[I + 8]),
               B3 = GetUInt32LE(&In[I + 12]);
      CipherAESBlock256(B0, B1, B2, B3, W);
      PutUInt32LE(&Out[I], B0);
      PutUInt32LE(&Out[I + 4], B1);
      PutUInt32LE(&Out[I + 8], B2);
      PutUInt32LE(&Out[I + 12], B3);
    }
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
};

struct TCoreCTR {
  TAESExpandedKey256 W;
  // C lives across calls. The 3,840 increments of 2^24 in one call sum to 15·2^32, so C[3] is back
  // at its starting value when each call ends, and every call encrypts with the same keystream.
  uint32_t C[4] = {GetUInt32LE(&Counter0[0]), GetUInt32LE(&Counter0[4]), GetUInt32LE(&Counter0[8]),
                   GetUInt32LE(&Counter0[12])};
  std::vector<uint8_t> Out = std::vector<uint8_t>(UpdateSize);

  TCoreCTR() { ExpandAESKey256(Key256.data(), W); }
  void operator()(const std::vector<uint8_t>& In) {
    for (int32_t I = 0; I < UpdateSize; I += 16) {
      // The cipher works on copies, so C keeps the plain counter for the increment below.
      uint32_t K0 = C[0], K1 = C[1], K2 = C[2], K3 = C[3];
      CipherAESBlock256(K0, K1, K2, K3, W);
      PutUInt32LE(&Out[I], GetUInt32LE(&In[I]) ^ K0);
      PutUInt32LE(&Out[I + 4], GetUInt32LE(&In[I + 4]) ^ K1);
      PutUInt32LE(&Out[I + 8], GetUInt32LE(&In[I + 8]) ^ K2);
      PutUInt32LE(&Out[I + 12], GetUInt32LE(&In[I + 12]) ^ K3);
      // Big-endian increment of the last byte (carry ignored: the benchmark
      // never reaches one).
      C[3] += 0x01000000u;
    }
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
};

template <class TStep>
void RunAlone(benchmark::State& State, TStep Step) {
  // The input is made before the timed loop, so generating it is not part of the measurement.
  const std::vector<uint8_t> In = BenchData();
  for (auto _ : State) Step(In);
  // Reporting bytes lets the library print throughput. For example, 10,000 iterations count as
  // 614,400,000 bytes.
  State.SetBytesProcessed(int64_t(State.iterations()) * UpdateSize);
}

// Ours and the bare core alternately on the same input (see bench::RunPaired).
template <class TOurs, class TReference>
void RunAgainstCore(benchmark::State& State, TOurs Ours, TReference Reference) {
  // One input buffer serves both sides of the pair, so each side encrypts exactly the same bytes.
  const std::vector<uint8_t> In = BenchData();
  bench::RunPaired(
      State, UpdateSize, [&] { Ours(In); }, [&] { Reference(In); });
}

constexpr auto ECB = TSBBuiltInSymmetricCryptoMode::cmECB;
constexpr auto CTR = TSBBuiltInSymmetricCryptoMode::cmCTR;

void SymAES256ECB_engine(benchmark::State& State, bool Instructions) {
  // Path is built before the engine and lives until RunAlone returns, so both the engine's
  // creation and the timed loop happen inside its lifetime.
  const bench::TAESPath Path(State, Instructions);
  RunAlone(State, MakeEngine(ECB));
}
void SymAES256CTR_engine(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  RunAlone(State, MakeEngine(CTR));
}
// The generic-path benchmarks take no Instructions flag and build no TAESPath, so each is
// registered once, without a tables or aesni capture.
void SymAES256ECB_genericpath(benchmark::State& State) {
  RunAlone(State, MakeGenericPath(ECB));
}
void SymAES256CTR_genericpath(benchmark::State& State) {
  RunAlone(State, MakeGenericPath(CTR));
}
void SymAES256ECB_core(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  RunAlone(State, TCoreECB());
}
void SymAES256CTR_core(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  RunAlone(State, TCoreCTR());
}

void SymAES256ECB_engine_vs_core(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  RunAgainstCore(State, MakeEngine(ECB), TCoreECB());
}
void SymAES256CTR_engine_vs_core(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  RunAgainstCore(State, MakeEngine(CTR), TCoreCTR());
}
void SymAES256ECB_genericpath_vs_core(benchmark::State& State) {
  RunAgainstCore(State, MakeGenericPath(ECB), TCoreECB());
}
void SymAES256CTR_genericpath_vs_core(benchmark::State& State) {
  RunAgainstCore(State, MakeGenericPath(CTR), TCoreCTR());
}

void RunOpenSSL(benchmark::State& State, const EVP_CIPHER* Cipher, const uint8_t* IV) {
  const std::vector<uint8_t> In = BenchData();
  // The buffer has one block more than the input, the room EVP_EncryptUpdate may need beyond the
  // input length.
  std::vector<uint8_t> Out(UpdateSize + 16);
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(Ctx, Cipher, nullptr, Key256.data(), IV);
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  // The context is set up once and reused, so in CTR each update continues the keystream from
  // where the previous one ended instead of restarting at Counter0.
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
  // ECB uses no IV, so none is given.
  RunOpenSSL(State, EVP_aes_256_ecb(), nullptr);
}
void SymAES256CTR_OpenSSL(benchmark::State& State) {
  RunOpenSSL(State, EVP_aes_256_ctr(), Counter0.data());
}

}  // namespace

// Each capture registers its name as function/label, for example "SymAES256ECB_engine/tables". The
// AddRatio and AddPairedRatio strings below look up these exact names, so renaming a benchmark
// means changing them too.
BENCHMARK_CAPTURE(SymAES256ECB_engine, tables, false);
BENCHMARK_CAPTURE(SymAES256ECB_engine, aesni, true);
BENCHMARK(SymAES256ECB_genericpath);
BENCHMARK_CAPTURE(SymAES256ECB_core, tables, false);
BENCHMARK_CAPTURE(SymAES256ECB_core, aesni, true);
BENCHMARK(SymAES256ECB_OpenSSL);
BENCHMARK_CAPTURE(SymAES256CTR_engine, tables, false);
BENCHMARK_CAPTURE(SymAES256CTR_engine, aesni, true);
BENCHMARK(SymAES256CTR_genericpath);
BENCHMARK_CAPTURE(SymAES256CTR_core, tables, false);
BENCHMARK_CAPTURE(SymAES256CTR_core, aesni, true);
BENCHMARK(SymAES256CTR_OpenSSL);
BENCHMARK_CAPTURE(SymAES256ECB_engine_vs_core, tables, false);
BENCHMARK_CAPTURE(SymAES256ECB_engine_vs_core, aesni, true);
BENCHMARK_CAPTURE(SymAES256CTR_engine_vs_core, tables, false);
BENCHMARK_CAPTURE(SymAES256CTR_engine_vs_core, aesni, true);
BENCHMARK(SymAES256ECB_genericpath_vs_core);
BENCHMARK(SymAES256CTR_genericpath_vs_core);

// The array's elements are never read. Storing the results only forces every registration call to
// run during static initialisation, before the benchmarks start.
static const bool RegisteredSymmetric[] = {
    bench::AddPairedRatio("Engine AES-256-ECB vs bare core [tables]",
                          "SymAES256ECB_engine_vs_core/tables"),
    bench::AddPairedRatio("Engine AES-256-ECB vs bare core [AES-NI]",
                          "SymAES256ECB_engine_vs_core/aesni"),
    bench::AddPairedRatio("Engine AES-256-CTR vs bare core [tables]",
                          "SymAES256CTR_engine_vs_core/tables"),
    bench::AddPairedRatio("Engine AES-256-CTR vs bare core [AES-NI]",
                          "SymAES256CTR_engine_vs_core/aesni"),
    bench::AddPairedRatio("Generic-path ECB vs bare core", "SymAES256ECB_genericpath_vs_core"),
    bench::AddPairedRatio("Generic-path CTR vs bare core", "SymAES256CTR_genericpath_vs_core"),
    bench::AddRatio("Engine AES-256-ECB vs OpenSSL [tables]", "SymAES256ECB_engine/tables",
                    "SymAES256ECB_OpenSSL"),
    bench::AddRatio("Engine AES-256-ECB vs OpenSSL [AES-NI]", "SymAES256ECB_engine/aesni",
                    "SymAES256ECB_OpenSSL"),
    bench::AddRatio("Engine AES-256-CTR vs OpenSSL [tables]", "SymAES256CTR_engine/tables",
                    "SymAES256CTR_OpenSSL"),
    bench::AddRatio("Engine AES-256-CTR vs OpenSSL [AES-NI]", "SymAES256CTR_engine/aesni",
                    "SymAES256CTR_OpenSSL"),
};
