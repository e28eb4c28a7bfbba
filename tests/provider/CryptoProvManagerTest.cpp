// The provider manager: registration, the default provider, the searches, the
// class-based default, the mended lifetime faults, and the re-entrant lock
// the manager relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "builtin/SBCryptoProvManager.h"
#include "provider/FakeCryptoProvTest.h"
#include "provider/SBCryptoProv.h"

namespace {

struct Fixture {
  std::unique_ptr<TElCustomCryptoProviderManager> M = TElCustomCryptoProviderManager::Create();
};

TEST(ProviderManager, RegistrationAndDefault) {
  Fixture F;
  auto A = TFakeProvider::Create();
  auto B = TFakeProvider::Create();
  EXPECT_EQ(F.M->DefaultCryptoProvider(), nullptr);
  EXPECT_EQ(F.M->RegisterCryptoProvider(A.get()), 0);
  EXPECT_EQ(F.M->RegisterCryptoProvider(B.get()), 1);
  EXPECT_EQ(F.M->DefaultCryptoProvider(), A.get());
  EXPECT_EQ(F.M->Count(), 2);
  EXPECT_EQ(F.M->GetCryptoProvider(1), B.get());
  EXPECT_EQ(A->CryptoProviderManager(), F.M.get());
  EXPECT_THROW(F.M->GetCryptoProvider(2), EListError);
  EXPECT_THROW(F.M->UnregisterCryptoProvider(5), EListError);
  EXPECT_TRUE(F.M->IsProviderAllowed(B.get()));
}

TEST(ProviderManager, NullProviderIsRefused) {
  Fixture F;
  auto A = TFakeProvider::Create();
  F.M->RegisterCryptoProvider(A.get());
  for (auto Call : {std::function<void()>([&] { F.M->RegisterCryptoProvider(nullptr); }),
                    std::function<void()>([&] { F.M->SetDefaultCryptoProvider(nullptr); })}) {
    try {
      Call();
      ADD_FAILURE() << "no error";
    } catch (const EElCryptoProviderManagerError& E) {
      EXPECT_EQ(E.ErrorCode(), 88075);
      EXPECT_EQ(E.Message(), "Invalid cryptographic provider");
    }
    EXPECT_EQ(F.M->Count(), 1);
    EXPECT_EQ(F.M->DefaultCryptoProvider(), A.get());
  }
}

TEST(ProviderManager, RegisteredTwiceKeepsLinkUntilLastEntryGoes) {
  Fixture F;
  auto Def = TFakeProvider::Create();
  auto P = TFakeProvider::Create();
  F.M->RegisterCryptoProvider(Def.get());
  F.M->RegisterCryptoProvider(P.get());
  F.M->RegisterCryptoProvider(P.get());
  EXPECT_EQ(F.M->Count(), 3);
  F.M->UnregisterCryptoProvider(P.get());
  EXPECT_EQ(F.M->Count(), 2);
  EXPECT_EQ(P->CryptoProviderManager(), F.M.get());  // one entry remains
  F.M->UnregisterCryptoProvider(P.get());
  EXPECT_EQ(F.M->Count(), 1);
  EXPECT_EQ(P->CryptoProviderManager(), nullptr);
  F.M->UnregisterCryptoProvider(P.get());  // not listed: ignored
  EXPECT_EQ(F.M->Count(), 1);
}

TEST(ProviderManager, UnregisteringTheDefault) {
  Fixture F;
  auto Def = TFakeProvider::Create();
  auto P = TFakeProvider::Create();
  F.M->RegisterCryptoProvider(Def.get());
  F.M->RegisterCryptoProvider(P.get());
  try {
    F.M->UnregisterCryptoProvider(Def.get());
    ADD_FAILURE();
  } catch (const EElCryptoProviderManagerError& E) {
    EXPECT_EQ(E.ErrorCode(), 88087);
    EXPECT_EQ(E.Message(), "Cannot unregister the default cryptographic provider");
  }
  EXPECT_EQ(F.M->Count(), 2);
  // The index form removes it; it stays the default and is still asked first.
  F.M->UnregisterCryptoProvider(0);
  EXPECT_EQ(F.M->Count(), 1);
  EXPECT_EQ(F.M->DefaultCryptoProvider(), Def.get());
  EXPECT_EQ(Def->CryptoProviderManager(), nullptr);  // its last entry went
  Def->Algorithms = {1};
  P->Algorithms = {1};
  EXPECT_EQ(F.M->GetSuitableProvider(1, 0), Def.get());
  // Moving the default away lets the unlisted provider go.
  F.M->SetDefaultCryptoProvider(0);
  EXPECT_EQ(F.M->DefaultCryptoProvider(), P.get());
  EXPECT_EQ(Def->CryptoProviderManager(), nullptr);
}

TEST(ProviderManager, SetDefaultRegistersUnknownProvider) {
  Fixture F;
  auto A = TFakeProvider::Create();
  auto B = TFakeProvider::Create();
  F.M->RegisterCryptoProvider(A.get());
  F.M->SetDefaultCryptoProvider(B.get());
  EXPECT_EQ(F.M->Count(), 2);
  EXPECT_EQ(F.M->DefaultCryptoProvider(), B.get());
  F.M->SetDefaultCryptoProvider(B.get());  // already listed: no second entry
  EXPECT_EQ(F.M->Count(), 2);
}

// The search order as a table. Providers: the default D (registered first)
// and two more, X and Y; each row says who supports algorithm 1 and who is
// enabled, and which provider the search returns (nullptr: error 88088).
TEST(ProviderManager, SearchOrder) {
  struct Row {
    const char* Name;
    bool DSupports, DEnabled, XSupports, XEnabled, YSupports, YEnabled;
    char Expected;  // 'D', 'X', 'Y' or '-'
    bool ManagerSupports;
  };
  const Row Rows[] = {
      {"default supports", true, true, true, true, true, true, 'D', true},
      {"disabled default still first", true, false, true, true, false, true, 'D', true},
      {"disabled default, nobody else", true, false, false, true, false, true, 'D', false},
      {"earliest supporting registration", false, true, true, true, true, true, 'X', true},
      {"disabled provider skipped", false, true, true, false, true, true, 'Y', true},
      {"only disabled providers support", false, true, true, false, true, false, '-', false},
      {"nobody supports", false, true, false, true, false, true, '-', false},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(R.Name);
    Fixture F;
    auto D = TFakeProvider::Create(R.DSupports ? std::set<int32_t>{1} : std::set<int32_t>{});
    auto X = TFakeProvider::Create(R.XSupports ? std::set<int32_t>{1} : std::set<int32_t>{});
    auto Y = TFakeProvider::Create(R.YSupports ? std::set<int32_t>{1} : std::set<int32_t>{});
    D->SetEnabled(R.DEnabled);
    X->SetEnabled(R.XEnabled);
    Y->SetEnabled(R.YEnabled);
    F.M->RegisterCryptoProvider(D.get());
    F.M->RegisterCryptoProvider(X.get());
    F.M->RegisterCryptoProvider(Y.get());
    TElCustomCryptoProvider* Expected = R.Expected == 'D'   ? D.get()
                                        : R.Expected == 'X' ? X.get()
                                        : R.Expected == 'Y' ? Y.get()
                                                            : nullptr;
    const ByteArray OID{1};
    if (Expected != nullptr) {
      EXPECT_EQ(F.M->GetSuitableProvider(opHash, 1, 0, nullptr, nullptr), Expected);
      EXPECT_EQ(F.M->GetSuitableProvider(opHash, OID, {}, 0, nullptr, nullptr), Expected);
      EXPECT_EQ(F.M->GetSuitableProvider(1, 0), Expected);
      EXPECT_EQ(F.M->GetSuitableProvider(OID, {}, 0), Expected);
    } else {
      EXPECT_THROW(F.M->GetSuitableProvider(opHash, 1, 0, nullptr, nullptr),
                   EElCryptoProviderManagerError);
      EXPECT_THROW(F.M->GetSuitableProvider(OID, {}, 0), EElCryptoProviderManagerError);
    }
    EXPECT_EQ(F.M->IsOperationSupported(opHash, 1, 0, nullptr, nullptr), R.ManagerSupports);
    EXPECT_EQ(F.M->IsAlgorithmSupported(OID, {}, 0), R.ManagerSupports);
    EXPECT_EQ(F.M->GetAlgorithmClass(1), R.ManagerSupports ? 4 : 0);
    EXPECT_EQ(F.M->GetAlgorithmProperty(1, 0, {}), R.ManagerSupports ? ByteArray{42} : ByteArray{});
  }
}

TEST(ProviderManager, SearchErrorMessages) {
  Fixture F;
  auto P = TFakeProvider::Create();
  F.M->RegisterCryptoProvider(P.get());
  try {
    F.M->GetSuitableProvider(7, 0x7101, 0, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const EElCryptoProviderManagerError& E) {
    EXPECT_EQ(E.ErrorCode(), 88088);
    EXPECT_EQ(E.Message(),
              "Unsupported cryptographic operation. Operation: 7, Algorithm: 28929, Mode: 0.");
  }
  try {
    F.M->GetSuitableProvider(0x7007, 1);
    ADD_FAILURE();
  } catch (const EElCryptoProviderManagerError& E) {
    EXPECT_EQ(E.Message(),
              "Unsupported cryptographic operation. Operation: 0, Algorithm: 28679, Mode: 1.");
  }
  const ByteArray SHA1{0x2B, 0x0E, 0x03, 0x02, 0x1A};
  try {
    F.M->GetSuitableProvider(opHash, SHA1, {0x05, 0x00}, 2, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const EElCryptoProviderManagerError& E) {
    EXPECT_EQ(E.ErrorCode(), 88088);
    EXPECT_EQ(E.Message(),
              "Unsupported cryptographic operation. Operation: 7, Algorithm: 1.3.14.3.2.26, "
              "Params: 0500, Mode: 2.");
  }
  try {
    F.M->GetSuitableProvider(SHA1, {}, 0);
    ADD_FAILURE();
  } catch (const EElCryptoProviderManagerError& E) {
    EXPECT_EQ(E.Message(),
              "Unsupported cryptographic operation. Operation: 0, Algorithm: 1.3.14.3.2.26, "
              "Params: , Mode: 0.");
  }
}

TEST(ProviderManager, SetDefaultByClass) {
  Fixture F;
  auto Base = TElCustomCryptoProvider::Create();
  auto Fake = TFakeProvider::Create();
  F.M->RegisterCryptoProvider(Base.get());
  F.M->RegisterCryptoProvider(Fake.get());
  const int Count = F.M->Count();
  // The class of the current default (every provider is a custom provider).
  F.M->SetDefaultCryptoProviderType(TElCustomCryptoProvider::Class());
  EXPECT_EQ(F.M->DefaultCryptoProvider(), Base.get());
  // A registered provider of the class becomes the default; nothing is made.
  F.M->SetDefaultCryptoProviderType(TFakeProvider::Class());
  EXPECT_EQ(F.M->DefaultCryptoProvider(), Fake.get());
  EXPECT_EQ(F.M->Count(), Count);

  // No listed instance: the class's default instance is registered.
  Fixture G;
  G.M->RegisterCryptoProvider(Base.get());
  auto Instance = TFakeProvider::Create();
  TFakeProvider::DefaultInstance = Instance.get();
  G.M->SetDefaultCryptoProviderType(TFakeProvider::Class());
  TFakeProvider::DefaultInstance = nullptr;
  EXPECT_EQ(G.M->Count(), 2);
  EXPECT_EQ(G.M->DefaultCryptoProvider(), Instance.get());

  // A class without a default instance: 88086, default unchanged, lock free.
  Fixture H;
  H.M->RegisterCryptoProvider(Fake.get());
  try {
    H.M->SetDefaultCryptoProviderType(TElExternalCryptoProvider::Class());
    ADD_FAILURE();
  } catch (const EElCryptoProviderError& E) {
    EXPECT_EQ(E.ErrorCode(), 88086);
  }
  EXPECT_EQ(H.M->DefaultCryptoProvider(), Fake.get());
  EXPECT_EQ(H.M->Count(), 1);
}

TEST(ProviderManager, DefaultManagerHook) {
  static TElCustomCryptoProviderManager* Installed = nullptr;
  Fixture F;
  auto A = TElCustomCryptoProvider::Create();
  auto B = TFakeProvider::Create();
  F.M->RegisterCryptoProvider(A.get());
  F.M->RegisterCryptoProvider(B.get());
  // Units linked into this binary may have installed the real default
  // manager; this test starts from none.
  SetDefaultCryptoProviderManagerFunc(nullptr);
  EXPECT_EQ(DefaultCryptoProviderManager(), nullptr);
  TElCustomCryptoProvider::SetAsDefault();  // no default manager: nothing happens
  Installed = F.M.get();
  SetDefaultCryptoProviderManagerFunc([] { return Installed; });
  TElCustomCryptoProvider::SetAsDefault();  // base class: the default is one already
  EXPECT_EQ(F.M->DefaultCryptoProvider(), A.get());
  SetProviderClassAsDefault(TFakeProvider::Class());
  EXPECT_EQ(F.M->DefaultCryptoProvider(), B.get());
  // Give the rest of the binary the real default manager back.
  SetDefaultCryptoProviderManagerFunc(
      [] { return static_cast<TElCustomCryptoProviderManager*>(GetDefaultProviderManager()); });
}

TEST(ProviderManager, DestroyedProviderLeavesItsManagers) {
  Fixture F, G;
  auto Def = TFakeProvider::Create({1});
  auto P = TFakeProvider::Create({1});
  F.M->RegisterCryptoProvider(Def.get());
  F.M->RegisterCryptoProvider(P.get());
  F.M->RegisterCryptoProvider(P.get());
  G.M->SetDefaultCryptoProvider(P.get());  // P is also G's default
  P.reset();
  EXPECT_EQ(F.M->Count(), 1);
  EXPECT_EQ(F.M->GetSuitableProvider(1, 0), Def.get());
  EXPECT_EQ(G.M->Count(), 0);
  EXPECT_EQ(G.M->DefaultCryptoProvider(), nullptr);
  // Destroying the default hands the role to the first remaining entry.
  auto Q = TFakeProvider::Create();
  F.M->RegisterCryptoProvider(Q.get());
  Def.reset();
  EXPECT_EQ(F.M->DefaultCryptoProvider(), Q.get());
}

// A provider whose own destructor looks at the managers it was listed in.
class TWatchingProvider : public TFakeProvider {
 public:
  static std::unique_ptr<TWatchingProvider> Create(TElCustomCryptoProviderManager* Watched) {
    auto P = Construct(std::unique_ptr<TWatchingProvider>(new TWatchingProvider), nullptr);
    P->FWatched = Watched;
    return P;
  }
  ~TWatchingProvider() override {
    SeenCount = FWatched->Count();
    SeenDefault = FWatched->DefaultCryptoProvider();
  }
  static inline int32_t SeenCount = -1;
  static inline TElCustomCryptoProvider* SeenDefault = nullptr;

 private:
  TWatchingProvider() = default;
  TElCustomCryptoProviderManager* FWatched = nullptr;
};

// The provider has left its managers before the destructor of its most
// derived class starts, so no search can reach a half-destroyed provider.
TEST(ProviderManager, ProviderLeavesItsManagersBeforeItsDerivedPartGoes) {
  Fixture F;
  auto Other = TFakeProvider::Create({1});
  std::unique_ptr<TElCustomCryptoProvider> P = TWatchingProvider::Create(F.M.get());
  F.M->RegisterCryptoProvider(P.get());
  F.M->RegisterCryptoProvider(Other.get());
  F.M->RegisterCryptoProvider(P.get());
  P.reset();  // deleted through the base class, as the owners do
  EXPECT_EQ(TWatchingProvider::SeenCount, 1);
  EXPECT_EQ(TWatchingProvider::SeenDefault, Other.get());
}

TEST(ProviderManager, DestroyedManagerReleasesItsProviders) {
  auto P = TFakeProvider::Create();
  {
    Fixture F;
    F.M->RegisterCryptoProvider(P.get());
  }
  EXPECT_EQ(P->CryptoProviderManager(), nullptr);
  P.reset();  // no call into the freed manager (checked under the sanitizer build)
}

// A provider that asks the manager during its answers, as the manager's own
// nested calls do: reads inside the manager's read lock must not deadlock.
TEST(SharedResource, ReentranceOfTheHolder) {
  TElSharedResource R;
  R.WaitToWrite();
  R.WaitToRead();  // a read inside a write: one more write level
  EXPECT_EQ(R.WriteDepth(), 2);
  R.WaitToWrite();  // a write inside a write
  EXPECT_EQ(R.WriteDepth(), 3);
  R.Done();
  R.Done();
  EXPECT_EQ(R.WriteDepth(), 1);

  // Another thread cannot read until the outermost level is done.
  std::atomic<bool> Read{false};
  std::thread T([&] {
    TElReadLock L(R);
    Read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Read);
  R.Done();
  T.join();
  EXPECT_TRUE(Read);
  EXPECT_EQ(R.WriteDepth(), 0);
}

TEST(SharedResource, ReadersShareWritersWait) {
  TElSharedResource R;
  R.WaitToRead();
  R.WaitToRead();  // nested read of the same thread
  EXPECT_EQ(R.ReadDepth(), 2);
  std::atomic<bool> OtherRead{false}, Wrote{false};
  std::thread Reader([&] {
    TElReadLock L(R);
    OtherRead = true;
  });
  Reader.join();
  EXPECT_TRUE(OtherRead);  // readers run together
  std::thread Writer([&] {
    TElWriteLock L(R);
    Wrote = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Wrote);
  R.WaitToRead();  // a nested read is not held up by the waiting writer
  R.Done();
  // A write requested while holding only a read would deadlock: refused.
  EXPECT_THROW(R.WaitToWrite(), ESharedResourceError);
  R.Done();
  R.Done();
  Writer.join();
  EXPECT_TRUE(Wrote);
}

TEST(SharedResource, ManagerNestedSectionsUnderItsLock) {
  // SetDefaultCryptoProvider registers (a nested write) and
  // UnregisterCryptoProvider reads the default (a nested read) while holding
  // the write lock; both finish and leave the lock free for another thread.
  Fixture F;
  auto A = TFakeProvider::Create({1});
  auto B = TFakeProvider::Create();
  F.M->SetDefaultCryptoProvider(A.get());
  F.M->RegisterCryptoProvider(B.get());
  F.M->UnregisterCryptoProvider(B.get());
  TElCustomCryptoProvider* Found = nullptr;
  std::thread T([&] { Found = F.M->GetSuitableProvider(1, 0); });
  T.join();
  EXPECT_EQ(Found, A.get());
}

TEST(ProcessLock, ReentrantForTheHolder) {
  EnterProcessLock();
  EnterProcessLock();
  std::atomic<bool> Entered{false};
  std::thread T([&] {
    TElProcessLockGuard G;
    Entered = true;
  });
  LeaveProcessLock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Entered);
  LeaveProcessLock();
  T.join();
  EXPECT_TRUE(Entered);
}

TEST(Component, OwnerIsToldAndLinksDoNotDangle) {
  struct TOwner : TComponent {
    TOwner() : TComponent(nullptr) {}
    std::vector<TOperation> Seen;
    void Notification(TComponent* C, TOperation Op) override {
      TComponent::Notification(C, Op);
      Seen.push_back(Op);
    }
  };
  auto Owner = std::make_unique<TOwner>();
  auto A = std::make_unique<TComponent>(Owner.get());
  auto B = std::make_unique<TComponent>(Owner.get());
  EXPECT_EQ(Owner->ComponentCount(), 2);
  A.reset();
  EXPECT_EQ(Owner->ComponentCount(), 1);
  EXPECT_EQ(Owner->Seen, (std::vector<TOperation>{TOperation::opInsert, TOperation::opInsert,
                                                  TOperation::opRemove}));
  Owner.reset();
  EXPECT_EQ(B->Owner(), nullptr);
}

TEST(List, OperationsAndIndexErrors) {
  int X = 1, Y = 2;
  TList<int> L;
  EXPECT_EQ(L.Add(&X), 0);
  EXPECT_EQ(L.Add(&Y), 1);
  EXPECT_EQ(L.Add(&X), 2);
  EXPECT_EQ(L.IndexOf(&X), 0);
  EXPECT_EQ(L.Remove(&X), 0);  // the first match only
  EXPECT_EQ(L.Count(), 2);
  EXPECT_EQ(L.Items(1), &X);
  int Z = 3;
  EXPECT_EQ(L.Remove(&Z), -1);
  try {
    L.Delete(2);
    ADD_FAILURE();
  } catch (const EListError& E) {
    EXPECT_EQ(E.Message(), "List index out of bounds (2)");
  }
  EXPECT_THROW(L.Items(-1), EListError);
}

}  // namespace
