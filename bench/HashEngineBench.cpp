// HMAC-SHA1 through the built-in hash engine against OpenSSL's HMAC, in the
// shape of a PBKDF2 step: a short message (20 to 64 bytes) under a freshly
// keyed MAC each time. Ours makes a new MAC key object and a new engine per
// message, as the key derivation does; OpenSSL re-keys one MAC context.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "BenchUtil.h"
#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInHash.h"
#include "platform/pack/SBAlgorithmMaps.h"

namespace {

// Message lengths run from 20 to 64 bytes inclusive.
constexpr size_t MinMessage = 20, MaxMessage = 64;
// 64 − 20 + 1 = 45 MACs per round.
constexpr size_t MessagesPerRound = MaxMessage - MinMessage + 1;

struct TInput {
  ByteArray Password;
  std::vector<ByteArray> Messages;  // 20, 21, ..., 64 bytes
  int64_t RoundBytes = 0;
};

// Built once on first call, which happens before the timed loop. Both benchmarks share it, so they
// MAC identical bytes.
const TInput& Input() {
  static const TInput Data = [] {
    TInput D;
    // The same generator constants as bench::PseudoRandomBytes, with a seed of its own. The
    // password is drawn first, so reordering the draws changes every message.
    uint32_t X = 0x9E3779B9u;
    auto Next = [&] {
      X = X * 1664525u + 1013904223u;
      return static_cast<uint8_t>(X >> 24);
    };
    D.Password.resize(16);
    for (auto& B : D.Password) B = Next();
    for (size_t Size = MinMessage; Size <= MaxMessage; ++Size) {
      ByteArray M(Size);
      for (auto& B : M) B = Next();
      // The round total is 20 + 21 + … + 64 = 45 × 84 / 2 = 1,890 bytes.
      D.RoundBytes += int64_t(Size);
      D.Messages.push_back(std::move(M));
    }
    return D;
  }();
  return Data;
}

void HMACSHA1Step_ours(benchmark::State& State) {
  const TInput& In = Input();
  // One provider for the whole benchmark; only the key object and the engine are made per message.
  auto Provider = TElBuiltInCryptoProvider::Create();
  for (auto _ : State) {
    for (const ByteArray& Message : In.Messages) {
      // The key object is created and given the password before the engine is made with it. It
      // lives only until the next message.
      TElBuiltInMACKey Key(Provider.get());
      Key.SetValue(In.Password);
      auto Engine = TElBuiltInHashFunction::Create(algHMACSHA1, nullptr, &Key);
      Engine->Update(Message.data(), int32_t(Message.size()));
      ByteArray Mac = Engine->Finish();
      benchmark::DoNotOptimize(Mac.data());
    }
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * In.RoundBytes);
  // The item count (45 per round) gives MACs per second beside the byte throughput.
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(MessagesPerRound));
}

void HMACSHA1Step_OpenSSL(benchmark::State& State) {
  const TInput& In = Input();
  EVP_MAC* Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* Ctx = EVP_MAC_CTX_new(Mac);
  // A non-const array because the OSSL_PARAM constructor takes char*. Its size argument of 0 makes
  // OpenSSL take the string's own length.
  char Digest[] = "SHA1";
  const OSSL_PARAM Params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, Digest, 0),
                               OSSL_PARAM_construct_end()};
  // The digest is set once. Each EVP_MAC_init below re-keys the same context with the password.
  EVP_MAC_CTX_set_params(Ctx, Params);
  uint8_t Out[20];
  for (auto _ : State) {
    for (const ByteArray& Message : In.Messages) {
      size_t Len = 0;
      EVP_MAC_init(Ctx, In.Password.data(), In.Password.size(), nullptr);
      EVP_MAC_update(Ctx, Message.data(), Message.size());
      // Twenty bytes, SHA-1's output size.
      EVP_MAC_final(Ctx, Out, &Len, sizeof(Out));
      benchmark::DoNotOptimize(Out);
    }
  }
  EVP_MAC_CTX_free(Ctx);
  EVP_MAC_free(Mac);
  State.SetBytesProcessed(int64_t(State.iterations()) * In.RoundBytes);
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(MessagesPerRound));
}

BENCHMARK(HMACSHA1Step_ours);
BENCHMARK(HMACSHA1Step_OpenSSL);

// Both benchmarks count the same bytes per round, so the summary ratio equals their time ratio.
const bool Registered = bench::AddRatio("HMAC-SHA1 PBKDF2 step (20-64 B, new key)",
                                        "HMACSHA1Step_ours", "HMACSHA1Step_OpenSSL");

}  // namespace
