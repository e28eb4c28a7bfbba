// AES-256-GCM encryption of 64 KiB messages: the built-in engine (AES core
// through the engine's block transform, table-driven GHASH) against OpenSSL's
// EVP in the same run. Each iteration is one whole message: initialisation
// with key and nonce, 16 bytes of associated data, the payload and the tag.
#include <openssl/evp.h>

#include <vector>

#include "BenchUtil.h"
#include "SymmetricEngineTestKey.h"

namespace {

// 64 KiB of payload; each output buffer has 16 more bytes for the tag.
constexpr int32_t MessageSize = 65536;

std::vector<uint8_t> MessageData() {
  return bench::PseudoRandomBytes(MessageSize, 0x2545F491);
}

// The same key, 12-byte nonce and 16-byte associated data are used on both sides, so both encrypt
// identical messages.
const ByteArray Key256 = Hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const ByteArray Nonce = Hex("cafebabefacedbaddecaf888");
const ByteArray AD = Hex("feedfacedeadbeeffeedfacedeadbeef");

void GCM256_ours(benchmark::State& State) {
  const std::vector<uint8_t> In = MessageData();
  std::vector<uint8_t> Out(MessageSize + 16);
  // Keyed from Key256; the second argument is left empty.
  TTestSymmetricKey Key(Key256, {});
  auto E = TElBuiltInAESSymmetricCrypto::Create(0x7007, TSBBuiltInSymmetricCryptoMode::cmGCM);
  E->SetKeyMaterial(&Key);
  E->SetNonce(Nonce);
  // Sixteen bytes, the same length that OpenSSL's tag is read with below.
  E->SetTagSize(16);
  for (auto _ : State) {
    // Re-initialised on every iteration, so each iteration pays for key and nonce set-up, as
    // OpenSSL's EncryptInit below does.
    E->InitializeEncryption();
    int32_t Size = static_cast<int32_t>(Out.size());
    // The associated data goes in first. SetAssociatedData(false) is called before the payload,
    // matching OpenSSL's order below.
    E->EncryptUpdate(AD.data(), static_cast<int32_t>(AD.size()), Out.data(), Size);
    E->SetAssociatedData(false);
    // Size is set back to the full capacity before the payload update.
    Size = static_cast<int32_t>(Out.size());
    E->EncryptUpdate(In.data(), MessageSize, Out.data(), Size);
    // Whatever space the payload output left is offered to FinalizeEncryption; if the payload
    // wrote all 65,536 bytes, Rest = 65,552 − 65,536 = 16.
    int32_t Rest = static_cast<int32_t>(Out.size()) - Size;
    E->FinalizeEncryption(Out.data() + Size, Rest);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * MessageSize);
}

void GCM256_OpenSSL(benchmark::State& State) {
  const std::vector<uint8_t> In = MessageData();
  std::vector<uint8_t> Out(MessageSize + 16);
  EVP_CIPHER_CTX* C = EVP_CIPHER_CTX_new();
  uint8_t Tag[16];
  for (auto _ : State) {
    int Len = 0, Fin = 0;
    EVP_EncryptInit_ex(C, EVP_aes_256_gcm(), nullptr, Key256.data(), Nonce.data());
    // With a null output pointer, OpenSSL takes these bytes as associated data.
    EVP_EncryptUpdate(C, nullptr, &Len, AD.data(), static_cast<int>(AD.size()));
    EVP_EncryptUpdate(C, Out.data(), &Len, In.data(), MessageSize);
    EVP_EncryptFinal_ex(C, Out.data() + Len, &Fin);
    // The tag can only be read after EncryptFinal_ex.
    EVP_CIPHER_CTX_ctrl(C, EVP_CTRL_GCM_GET_TAG, 16, Tag);
    benchmark::DoNotOptimize(Out.data());
    benchmark::DoNotOptimize(Tag);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(C);
  State.SetBytesProcessed(int64_t(State.iterations()) * MessageSize);
}

}  // namespace

BENCHMARK(GCM256_ours);
BENCHMARK(GCM256_OpenSSL);

static const bool GCMRatio =
    bench::AddRatio("AES-256-GCM encryption (64 KiB)", "GCM256_ours", "GCM256_OpenSSL");
