// One Morvane key derivation (PBKDF2-HMAC-SHA1, 2048 iterations, 48 bytes,
// 16-byte salt) through TElPKCS5PBE on both paths of the SHA-1 core, next to
// OpenSSL's PKCS5_PBKDF2_HMAC on the same input. The built-in provider runs
// the derivation on the password's HMAC states, computed once: each iteration
// is two compressions of the core.
#include <openssl/evp.h>

#include <string>

#include "BenchUtil.h"
#include "crypto/SBPKCS5.h"
#include "platform/pack/SBAlgorithmMaps.h"

namespace {

constexpr int32_t Iterations = 2048;
constexpr int32_t KeyBytes = 48;
const std::u16string Password = u"correct horse battery staple";
const std::string PasswordUtf8 = "correct horse battery staple";
const ByteArray Salt = {'0', '1', '2', '3', '4', '5', '6', '7',
                        '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

void PBKDF2_ours(benchmark::State& State, bool Instructions) {
  const bench::TSHA1Path Path(State, Instructions);
  for (auto _ : State) {
    auto P = TElPKCS5PBE::Create(algAES128, algSHA256, true);
    P->SetSalt(Salt);
    P->SetIterationCount(Iterations);
    P->SetPseudoRandomFunction(algHMACSHA1);
    ByteArray Key = P->DeriveKey(Password, KeyBytes * 8);
    benchmark::DoNotOptimize(Key.data());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * KeyBytes);
}

void PBKDF2_OpenSSL(benchmark::State& State) {
  unsigned char Key[KeyBytes];
  for (auto _ : State) {
    PKCS5_PBKDF2_HMAC(PasswordUtf8.data(), int(PasswordUtf8.size()), Salt.data(), int(Salt.size()),
                      Iterations, EVP_sha1(), KeyBytes, Key);
    benchmark::DoNotOptimize(Key);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * KeyBytes);
}

}  // namespace

BENCHMARK_CAPTURE(PBKDF2_ours, portable, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PBKDF2_ours, shani, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(PBKDF2_OpenSSL)->Unit(benchmark::kMicrosecond);

static const bool Registered[] = {
    bench::AddRatioPerUnit("PBKDF2-HMAC-SHA1 2048 it. 48 bytes [portable]", "PBKDF2_ours/portable",
                           "PBKDF2_OpenSSL", KeyBytes, "derivations"),
    bench::AddRatioPerUnit("PBKDF2-HMAC-SHA1 2048 it. 48 bytes [SHA-NI] (>= 2.0)",
                           "PBKDF2_ours/shani", "PBKDF2_OpenSSL", KeyBytes, "derivations"),
};
