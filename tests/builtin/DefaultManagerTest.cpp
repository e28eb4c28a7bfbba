// The default provider manager: created once with the extended built-in
// provider as its default and the CryptoAPI stand-in behind it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "builtin/SBCryptoProvBuiltInEx.h"
#include "builtin/SBCryptoProvManager.h"
#include "builtin/SBCryptoProvWin32.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBSharedResource.h"

namespace {

TEST(DefaultManager, IsCreatedOnceWithTheExtendedProviderAsDefault) {
  TElBuiltInCryptoProviderManager* M = GetDefaultProviderManager();
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(GetDefaultProviderManager(), M);
  EXPECT_EQ(M->Count(), 2);
  TElCustomCryptoProvider* Ext = GetBuiltInExtendedProvider();
  EXPECT_EQ(M->GetCryptoProvider(0), Ext);
  EXPECT_EQ(M->DefaultCryptoProvider(), Ext);
  EXPECT_EQ(M->BuiltInCryptoProvider(), Ext);
  EXPECT_EQ(Ext->GetDefaultInstance(), Ext);
  EXPECT_NE(dynamic_cast<TElWin32CryptoProvider*>(M->GetCryptoProvider(1)), nullptr);
  EXPECT_EQ(M->Win32CryptoProvider(), M->GetCryptoProvider(1));
  EXPECT_EQ(M->EngineType(), TSBCryptoEngineType::cetDefault);
  EXPECT_TRUE(M->IsProviderAllowed(Ext));
  EXPECT_TRUE(M->IsProviderAllowed(M->GetCryptoProvider(1)));
  // The plain built-in provider's instance is a different object.
  EXPECT_NE(TElBuiltInCryptoProvider::Create()->GetDefaultInstance(), Ext);
}

TEST(DefaultManager, TheCryptoAPIStandInIsNeverChosen) {
  TElBuiltInCryptoProviderManager* M = GetDefaultProviderManager();
  TElCustomCryptoProvider* W = M->GetCryptoProvider(1);
  for (int32_t Alg : {algAES256, algSHA1, algHMACSHA1, algRSA, algIDEA}) {
    EXPECT_FALSE(W->IsAlgorithmSupported(Alg, 0));
    EXPECT_FALSE(W->IsOperationSupported(opHash, Alg, 0, nullptr, nullptr));
    EXPECT_EQ(W->GetAlgorithmClass(Alg), 0);
    EXPECT_EQ(M->GetSuitableProvider(Alg, 0), M->DefaultCryptoProvider());
  }
  EXPECT_EQ(M->GetSuitableProvider(opHash, algHMACSHA1, 0, nullptr, nullptr),
            GetBuiltInExtendedProvider());
  // Even with the default provider disabled, the search ends at it.
  GetBuiltInExtendedProvider()->SetEnabled(false);
  EXPECT_EQ(M->GetSuitableProvider(algAES256, 0), GetBuiltInExtendedProvider());
  GetBuiltInExtendedProvider()->SetEnabled(true);
}

TEST(DefaultManager, EngineTypeSwitchesProvidersAndBack) {
  TElBuiltInCryptoProviderManager* M = GetDefaultProviderManager();
  auto* Ext = GetBuiltInExtendedProvider();
  auto* W = dynamic_cast<TElWin32CryptoProvider*>(M->GetCryptoProvider(1));
  ASSERT_NE(W, nullptr);
  M->SetEngineType(TSBCryptoEngineType::cetFIPS);
  EXPECT_FALSE(Ext->Enabled());
  EXPECT_EQ(M->DefaultCryptoProvider(), W);
  EXPECT_FALSE(M->IsProviderAllowed(Ext));
  EXPECT_TRUE(M->IsProviderAllowed(W));
  EXPECT_EQ(M->BuiltInCryptoProvider(), nullptr);
  EXPECT_TRUE(W->Win32Options().FIPSMode());
  M->SetEngineType(TSBCryptoEngineType::cetDefault);
  EXPECT_TRUE(Ext->Enabled());
  EXPECT_TRUE(W->Enabled());
  EXPECT_EQ(M->DefaultCryptoProvider(), Ext);
  const auto& O = W->Win32Options();
  EXPECT_FALSE(O.FIPSMode());
  EXPECT_TRUE(O.UseForPublicKeyOperations());
  EXPECT_FALSE(O.UseForSymmetricKeyOperations() || O.UseForHashingOperations() ||
               O.UseForNonPrivateOperations());
  M->SetEngineType(TSBCryptoEngineType::cetCustom);
  EXPECT_EQ(M->EngineType(), TSBCryptoEngineType::cetCustom);
  EXPECT_EQ(M->DefaultCryptoProvider(), Ext);
  M->SetEngineType(TSBCryptoEngineType::cetDefault);
}

// Searches, registration (and destruction of registered providers) and engine
// type changes on one manager from several threads at once. The results are
// only checked loosely here; the ThreadSanitizer build checks the accesses.
TEST(DefaultManager, SearchesRegistrationAndEngineTypeFromSeveralThreads) {
  auto M = TElBuiltInCryptoProviderManager::Create();
  TElCustomCryptoProvider* Ext = GetBuiltInExtendedProvider();
  TElCustomCryptoProvider* W = Win32ProviderInstance();
  constexpr int Rounds = 150;
  std::atomic<int> Running{0}, Searches{0}, Found{0}, Refused{0}, Odd{0}, WritersLeft{2};
  std::atomic<bool> Go{false};
  const auto Start = [&] {
    ++Running;
    while (!Go.load()) std::this_thread::yield();
  };
  std::vector<std::thread> Threads;
  for (int t = 0; t < 2; ++t)
    Threads.emplace_back([&] {
      Start();
      // At least 4 * Rounds searches, and on until both writers are done.
      for (int i = 0; i < Rounds * 4 || WritersLeft.load() > 0; ++i) {
        ++Searches;
        try {
          TElCustomCryptoProvider* P = M->GetSuitableProvider(opHash, algSHA1, 0, nullptr, nullptr);
          ++(P == nullptr ? Odd : Found);
        } catch (const EElCryptoProviderManagerError& E) {
          // Under cetFIPS only the CryptoAPI stand-in is enabled, and it
          // supports nothing.
          ++(E.ErrorCode() == 88088 ? Refused : Odd);
        }
        M->IsAlgorithmSupported(algAES256, 0);
        M->IsProviderAllowed(Ext);
        M->EngineType();
        if (M->Count() < 2 || M->DefaultCryptoProvider() == nullptr) ++Odd;
      }
    });
  Threads.emplace_back([&] {
    Start();
    for (int i = 0; i < Rounds; ++i) {
      auto P = TElBuiltInExtendedCryptoProvider::Create();
      M->RegisterCryptoProvider(P.get());
      if (i % 2 == 0) M->UnregisterCryptoProvider(P.get());
      // Otherwise the provider leaves the manager as it is destroyed.
    }
    --WritersLeft;
  });
  Threads.emplace_back([&] {
    Start();
    const TSBCryptoEngineType Types[] = {TSBCryptoEngineType::cetFIPS,
                                         TSBCryptoEngineType::cetCustom,
                                         TSBCryptoEngineType::cetDefault};
    for (int i = 0; i < Rounds; ++i) M->SetEngineType(Types[i % 3]);
    --WritersLeft;
  });
  while (Running.load() < static_cast<int>(Threads.size())) std::this_thread::yield();
  Go = true;
  for (auto& T : Threads) T.join();
  // How many searches found a provider depends on the timing: under cetFIPS
  // (and cetCustom after it) none does.
  EXPECT_EQ(Odd.load(), 0);
  EXPECT_EQ(Found.load() + Refused.load(), Searches.load());
  // Back to the state of a new manager.
  M->SetEngineType(TSBCryptoEngineType::cetDefault);
  EXPECT_EQ(M->Count(), 2);
  EXPECT_EQ(M->DefaultCryptoProvider(), Ext);
  EXPECT_TRUE(Ext->Enabled() && W->Enabled());
  EXPECT_EQ(M->GetSuitableProvider(opHash, algSHA1, 0, nullptr, nullptr), Ext);
}

TEST(DefaultManager, ExtendedRegistryAddsIDEALast) {
  auto Ext = TElBuiltInExtendedSymmetricCryptoFactory::Create();
  auto Plain = TElBuiltInSymmetricCryptoFactory::Create();
  EXPECT_EQ(Ext->RegisteredClassCount(), 17);
  EXPECT_EQ(Ext->GetRegisteredClass(16), &TElBuiltInIDEASymmetricCrypto::Descriptor);
  EXPECT_TRUE(Ext->IsAlgorithmSupported(algIDEA));
  EXPECT_FALSE(Plain->IsAlgorithmSupported(algIDEA));
  int32_t KeyLen = 0, BlockLen = 0;
  EXPECT_TRUE(Ext->GetDefaultKeyAndBlockLengths(algIDEA, KeyLen, BlockLen));
  EXPECT_EQ(KeyLen, 16);
  EXPECT_EQ(BlockLen, 8);
}

// AES-256 ECB, the decryption road's cipher, through the default provider.
TEST(DefaultManager, EncryptsEndToEndThroughTheDefaultProvider) {
  TElCustomCryptoProvider* P = GetDefaultProviderManager()->DefaultCryptoProvider();
  ByteArray Key(32), Plain(64);
  for (size_t i = 0; i < Key.size(); ++i) Key[i] = static_cast<uint8_t>(i * 3);
  for (size_t i = 0; i < Plain.size(); ++i) Plain[i] = static_cast<uint8_t>(i);
  TElCryptoKeyHolder K(P->CreateKey(algGenericSymmetric, 0, nullptr));
  K->SetValue(Key);
  TElCryptoContextHolder C(P->EncryptInit(algAES256, pmECB, K.get(), nullptr, {}, nullptr));
  C->SetPadding(ppNone);
  C->SetContextProp(PropIDCTRLittleEndian, ByteArray{0});
  ByteArray Out(64);
  int32_t Size = 64;
  P->EncryptUpdate(C.get(), Plain.data(), 64, Out.data(), Size, nullptr, {}, nullptr);
  ASSERT_EQ(Size, 64);
  ByteArray Expected(64);
  EVP_CIPHER_CTX* X = EVP_CIPHER_CTX_new();
  int L = 0;
  EVP_EncryptInit_ex(X, EVP_aes_256_ecb(), nullptr, Key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(X, 0);
  EVP_EncryptUpdate(X, Expected.data(), &L, Plain.data(), 64);
  EVP_CIPHER_CTX_free(X);
  EXPECT_EQ(Out, Expected);
}

// True when another thread can take the process lock within two seconds.
bool ProcessLockIsFree() {
  auto Taken = std::async(std::launch::async, [] {
    EnterProcessLock();
    LeaveProcessLock();
  });
  return Taken.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

// Runs in a fresh process, where no default manager exists yet.
void FailedCreationIsRetried() {
  SetWin32CryptoAPIAvailable(false);
  bool Raised = false;
  try {
    GetDefaultProviderManager();
  } catch (const EElCryptoProviderError&) {
    Raised = true;
  }
  if (!Raised || !ProcessLockIsFree()) std::exit(1);
  SetWin32CryptoAPIAvailable(true);
  TElBuiltInCryptoProviderManager* M = GetDefaultProviderManager();
  // The retry registers the same extended provider, once.
  if (M == nullptr || M->Count() != 2 || M->GetCryptoProvider(0) != GetBuiltInExtendedProvider() ||
      M->DefaultCryptoProvider() != GetBuiltInExtendedProvider() || !ProcessLockIsFree())
    std::exit(2);
  // Created inside the process lock as well.
  EnterProcessLock();
  const bool Same = GetDefaultProviderManager() == M;
  LeaveProcessLock();
  std::exit(Same ? 0 : 3);
}

TEST(DefaultManagerDeathTest, AFailedCreationLeavesTheLockFreeAndIsRetried) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FailedCreationIsRetried(), testing::ExitedWithCode(0), "");
}

// Runs in a fresh process, where SetAsDefault is the first cryptographic call:
// it creates the default manager and then moves its default.
void SetAsDefaultReachesTheManagerFromTheStart() {
  TElWin32CryptoProvider::SetAsDefault();
  TElBuiltInCryptoProviderManager* M = GetDefaultProviderManager();
  std::exit(M->DefaultCryptoProvider() == Win32ProviderInstance() ? 0 : 1);
}

TEST(DefaultManagerDeathTest, SetAsDefaultBeforeAnyManagerCreatesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SetAsDefaultReachesTheManagerFromTheStart(), testing::ExitedWithCode(0), "");
}

}  // namespace
