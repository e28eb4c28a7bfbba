// Abstract key, context and provider: defaults, ownership, events and the
// one-shot operations with their size queries.
#include <gtest/gtest.h>

#include <functional>

#include "platform/pack/SBUtils.h"
#include "provider/FakeCryptoProvTest.h"
#include "provider/SBCryptoProv.h"

namespace {

// Runs F and checks the coded provider error it raises.
template <class F>
void ExpectProviderError(F Fn, int32_t Code, const std::string& Message) {
  // Fn runs inside the try, and ADD_FAILURE records a non-fatal failure if it returns normally.
  // Only EElCryptoProviderError and its subclasses are caught, which include the manager error, so
  // any other exception escapes and gtest fails the test.
  try {
    Fn();
    ADD_FAILURE() << "no error, expected " << Code;
  } catch (const EElCryptoProviderError& E) {
    EXPECT_EQ(E.ErrorCode(), Code);
    EXPECT_EQ(E.Message(), Message);
  }
}

// The base key separates two kinds of call. Abstract ones raise EAbstractError. Refusing ones
// raise coded provider errors: 88069 for key properties, 88067 for comparing with another key.
TEST(CustomCryptoKey, BaseOperations) {
  auto P = TElCustomCryptoProvider::Create();
  TElCustomCryptoKey Key(P.get());
  TElCustomCryptoKey Other(P.get());
  // Abstract operations fail with the abstract-call error.
  EXPECT_THROW(Key.IsPublic(), EAbstractError);
  EXPECT_THROW(Key.Value(), EAbstractError);
  EXPECT_THROW(Key.SetMode(1), EAbstractError);
  EXPECT_THROW(Key.Clone(nullptr), EAbstractError);
  EXPECT_THROW(Key.Commit(nullptr), EAbstractError);
  // The refusing operations raise their coded errors.
  ExpectProviderError([&] { Key.GetKeyObjectProp({}, nullptr); }, 88069, "Invalid key property");
  ExpectProviderError([&] { Key.SetKeyObjectProp({}, nullptr); }, 88069, "Invalid key property");
  ExpectProviderError([&] { Key.Equals(&Other, false, nullptr); }, 88067, "Unsupported operation");
  ExpectProviderError([&] { Key.Matches(&Other, nullptr); }, 88067, "Unsupported operation");
  // Object equality is identity.
  EXPECT_TRUE(Key.Equals(static_cast<const TObject*>(&Key)));
  EXPECT_FALSE(Key.Equals(static_cast<const TObject*>(&Other)));
  // Each key holds its own copy of its provider's identifier.
  EXPECT_EQ(Key.OwnerUniqueID(), P->UniqueID());
  EXPECT_NE(Key.OwnerUniqueID().data(), P->UniqueID().data());
  EXPECT_EQ(Key.CryptoProvider(), P.get());
}

// A default-constructed context has no provider, and every call shown, down to estimating output
// size, is abstract.
TEST(CustomCryptoContext, AllOperationsAbstract) {
  TElCustomCryptoContext C;
  EXPECT_EQ(C.Provider(), nullptr);
  EXPECT_THROW(C.Algorithm(), EAbstractError);
  EXPECT_THROW(C.SetPadding(0), EAbstractError);
  EXPECT_THROW(C.GetContextProp({}, {}), EAbstractError);
  EXPECT_THROW(C.EstimateOutputSize(1), EAbstractError);
}

// A fresh provider is enabled, with MaxPublicKeySize 8192, StoreKeys off and AutoGenerateKeyIDs
// on. It has a 16-byte UniqueID that differs between instances, and it has no manager until it is
// registered.
TEST(CustomCryptoProvider, NewProviderState) {
  auto A = TElCustomCryptoProvider::Create();
  auto B = TElCustomCryptoProvider::Create();
  EXPECT_TRUE(A->Enabled());
  EXPECT_EQ(A->Options()->MaxPublicKeySize(), 8192);
  EXPECT_FALSE(A->Options()->StoreKeys());
  EXPECT_TRUE(A->Options()->AutoGenerateKeyIDs());
  EXPECT_EQ(A->UniqueID().size(), 16u);
  EXPECT_NE(A->UniqueID(), B->UniqueID());
  EXPECT_EQ(A->CryptoProviderManager(), nullptr);

  auto Opts = TElCustomCryptoProviderOptions::Create();
  Opts->SetStoreKeys(true);
  Opts->SetMaxPublicKeySize(1024);
  // The provider keeps its own options object, so the pointers differ while the copied settings
  // (StoreKeys true, size 1024) match.
  auto C = TElCustomCryptoProvider::Create(*Opts);
  EXPECT_NE(C->Options(), Opts.get());
  EXPECT_TRUE(C->Options()->StoreKeys());
  EXPECT_EQ(C->Options()->MaxPublicKeySize(), 1024);
}

TEST(CustomCryptoProvider, DefaultAnswersAndErrors) {
  auto P = TElCustomCryptoProvider::Create();
  EXPECT_FALSE(P->IsAlgorithmSupported(0x7007, 0));
  EXPECT_FALSE(P->IsAlgorithmSupported(ByteArray{1}, {}, 0));
  EXPECT_FALSE(P->IsOperationSupported(opHash, 0x7101, 0, nullptr, nullptr));
  EXPECT_FALSE(P->IsOperationSupported(opHash, ByteArray{1}, {}, 0, nullptr, nullptr));
  // Messages print numeric algorithms in decimal, so 0x7101 = 7*4096+256+1 = 28929. OID bytes are
  // printed in dotted form: 2A gives 1.2, 86 48 gives 840, and 86 F7 0D gives 113549.
  ExpectProviderError([&] { P->GetAlgorithmProperty(0x7101, 0, {}); }, 88081,
                      "Unsupported algorithm (28929)");
  ExpectProviderError(
      [&] {
        P->GetAlgorithmProperty(ByteArray{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}, {}, 0, {});
      },
      88081, "Unsupported algorithm (1.2.840.113549)");
  ExpectProviderError(
      [&] {
        // Property names print as uppercase hex of their bytes: {0x61,0x62} gives "6162" and
        // {0xAB,0x0C} gives "AB0C".
        P->GetProviderProp({0x61, 0x62}, {});
      },
      88082, "Unsupported property (6162)");
  ExpectProviderError(
      [&] {
        P->SetProviderProp({0xAB, 0x0C}, {});
      },
      88082, "Unsupported property (AB0C)");
  // The base provider cannot make an instance of itself, so GetDefaultInstance and Clone both fail
  // with 88086.
  ExpectProviderError([&] { P->GetDefaultInstance(); }, 88086, "Failed to instantiate the type");
  ExpectProviderError([&] { P->Clone(); }, 88086, "Failed to instantiate the type");
  // The step operations are abstract.
  EXPECT_THROW(P->GetAlgorithmClass(0x7007), EAbstractError);
  EXPECT_THROW(P->CreateKey(0x7007, 0, nullptr), EAbstractError);
  EXPECT_THROW(P->EncryptInit(0x7007, 0, nullptr, nullptr, {}, nullptr), EAbstractError);
  EXPECT_THROW(P->RandomGenerate(10), EAbstractError);
  // A one-shot whose Init step is abstract fails there, with nothing to release.
  int32_t Size = 0;
  // EncryptInit is abstract, so the exception leaves before any context exists and no release step
  // is involved.
  EXPECT_THROW(P->Encrypt(0x7007, 0, nullptr, nullptr, 0, nullptr, Size, nullptr, {}, nullptr),
               EAbstractError);
  // The error classes form one hierarchy under the root exception.
  EXPECT_THROW(throw EElCryptoProviderManagerError("m", 1), EElCryptoProviderError);
  EXPECT_THROW(throw EElCryptoKeyError("m", 1), EDovariRirarureError);
  EXPECT_THROW(throw EElCryptoProviderInvalidSignatureError("m", 1), Exception);
}

// Keys, key containers and plain crypto objects belong to the provider object that made them, not
// to its class. Null and contexts always answer false.
TEST(CustomCryptoProvider, OwnsObjectByIdentifier) {
  auto A = TFakeProvider::Create();
  auto B = TFakeProvider::Create();
  TElCryptoKeyHolder KA(A->CreateKey(0x7007, 0, nullptr));
  TElCryptoKeyHolder KB(B->CreateKey(0x7007, 0, nullptr));
  EXPECT_TRUE(A->OwnsObject(KA.get()));
  EXPECT_FALSE(A->OwnsObject(KB.get()));  // same class, other provider object
  EXPECT_FALSE(A->OwnsObject(nullptr));
  TElCustomCryptoContext Ctx(A.get());  // contexts are not owned by identifier
  EXPECT_FALSE(A->OwnsObject(&Ctx));
  TElCustomCryptoKeyContainer Container(A.get());
  TElCustomCryptoObject Obj(A.get());
  EXPECT_TRUE(A->OwnsObject(&Container));
  EXPECT_TRUE(A->OwnsObject(&Obj));
  EXPECT_FALSE(B->OwnsObject(&Container));
  EXPECT_FALSE(B->OwnsObject(&Obj));
}

// The holders give keys and contexts back to the provider that made them
// (what another provider does with them is the built-in provider's test).
TEST(CustomCryptoProvider, HoldersReleaseThroughTheOwningProvider) {
  auto A = TFakeProvider::Create();
  auto B = TFakeProvider::Create();
  std::vector<std::string> Events;
  // Each provider gets callbacks tagged with its own name, so the event list shows which provider
  // handled each create and destroy.
  for (auto* P : {A.get(), B.get()}) {
    const std::string Name = P == A.get() ? "A" : "B";
    P->SetOnCreateObject([&Events, Name](TObject*, TObject*) { Events.push_back(Name + "+"); });
    P->SetOnDestroyObject([&Events, Name](TObject*, TObject*) { Events.push_back(Name + "-"); });
  }
  {
    TElCryptoKeyHolder KA(A->CreateKey(0x7007, 0, nullptr));
    TElCryptoKeyHolder KB(B->CreateKey(0x7007, 0, nullptr));
    TElCryptoContextHolder CA(A->EncryptInit(1, 0, nullptr, nullptr, {}, nullptr));
    TElCryptoContextHolder CB(B->EncryptInit(1, 0, nullptr, nullptr, {}, nullptr));
    EXPECT_EQ(A->LiveContexts, 1);
    EXPECT_EQ(B->LiveContexts, 1);
  }
  // Leaving the scope destroys the holders in reverse declaration order. So B's destroy event
  // precedes A's, and both live-context counts return to zero.
  EXPECT_EQ(A->LiveContexts, 0);
  EXPECT_EQ(B->LiveContexts, 0);
  EXPECT_EQ(A->Log, (std::vector<std::string>{"init", "release"}));
  EXPECT_EQ(Events, (std::vector<std::string>{"A+", "B+", "B-", "A-"}));
  // Null holders release nothing.
  TElCryptoKeyHolder NoKey;
  TElCryptoContextHolder NoContext;
}

// One row of the buffer one-shot: room given, step outputs, expected outcome.
struct OneShotCase {
  const char* Name;
  bool NullBuffer;
  int32_t Room, UpdateOut, FinalOut, FinalResult;
  int32_t ExpectedSize;  // OutSize after the call
  bool ExpectTooSmall;
  std::vector<std::string> ExpectedLog;
};

// Worked case: room 100 lets update write 96 bytes and leaves 4 for the final step, which fills
// them, giving size 100. With room 120 the final step gets 24 but writes 4, still giving 100. With
// room 50 the update step alone overflows, so the final step never runs. In the last row the final
// step's -1 result ends up as the size.
TEST(CustomCryptoProvider, EncryptSizeQueryAndSteps) {
  const OneShotCase Cases[] = {
      {"no buffer: estimate only", true, 50, 96, 4, 0, 107, false, {"init", "release"}},
      {"room 0: estimate only", false, 0, 96, 4, 0, 107, false, {"init", "release"}},
      {"final gets the rest of the room",
       false,
       100,
       96,
       4,
       0,
       100,
       false,
       {"init", "update", "final room 4", "release"}},
      {"final writes less than the room",
       false,
       120,
       96,
       4,
       0,
       100,
       false,
       {"init", "update", "final room 24", "release"}},
      {"exact fit with nothing to finish",
       false,
       96,
       96,
       0,
       0,
       96,
       false,
       {"init", "update", "final room 1", "release"}},
      {"exact fit but the final has output",
       false,
       96,
       96,
       1,
       0,
       96,
       true,
       {"init", "update", "final room 1", "release"}},
      {"room below the final's need",
       false,
       98,
       96,
       4,
       0,
       98,
       true,
       {"init", "update", "final room 2", "release"}},
      {"room below the update's need",
       false,
       50,
       96,
       4,
       0,
       50,
       true,
       {"init", "update", "release"}},
      {"failed check reported by the final",
       false,
       100,
       96,
       0,
       -1,
       -1,
       false,
       {"init", "update", "final room 4", "release"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto P = TFakeProvider::Create();
    // The null-buffer and room-0 rows return only this estimate: 96 + 11 = 107, after an init and
    // release but no update.
    P->Estimate = 11;  // the estimate: InSize + 11
    P->UpdateOut = C.UpdateOut;
    P->FinalOut = C.FinalOut;
    P->FinalResult = C.FinalResult;
    // Out has 128 bytes, so the checks past the written region stay inside the buffer even when a
    // step writes less than its room.
    ByteArray In(96, 1), Out(128, 0);
    int32_t Size = C.Room;
    auto Run = [&] {
      // A real progress callback is passed here, so the SawProgress check below shows the one-shot
      // does not forward it to the steps.
      P->Encrypt(
          0x7007, 1, nullptr, In.data(), 96, C.NullBuffer ? nullptr : Out.data(), Size, nullptr,
          [](int64_t, int64_t, void*, bool&) {}, &Size);
    };
    if (C.ExpectTooSmall) {
      ExpectProviderError(Run, 88080, "Buffer too small");
    } else {
      Run();
      EXPECT_EQ(Size, C.ExpectedSize);
    }
    EXPECT_EQ(P->Log, C.ExpectedLog);
    EXPECT_EQ(P->LiveContexts, 0);
    EXPECT_FALSE(P->SawProgress);  // the one-shot passes no progress on
    // Room 0 with a real buffer is still treated as a size query, so no input reaches the context.
    if (!C.NullBuffer && C.Room == 0) {
      EXPECT_EQ(P->Consumed, 0);
    }
    // Update's bytes end at index 95 (0xAA) and the final step's run 96 to 99 (0xBB). Index 100
    // stays zero, so even with 24 bytes of room the final step wrote only its 4.
    if (C.ExpectedSize == 100 && !C.ExpectTooSmall) {
      EXPECT_EQ(Out[95], 0xAA);
      EXPECT_EQ(Out[96], 0xBB);
      EXPECT_EQ(Out[99], 0xBB);
      EXPECT_EQ(Out[100], 0x00);
    }
  }
}

TEST(CustomCryptoProvider, OneShotReleasesContextWhenAStepRaises) {
  auto P = TFakeProvider::Create();
  P->ThrowInUpdate = true;
  ByteArray Out(16);
  int32_t Size = 16;
  // This is the OID form of the one-shot, and the update step is set to throw. The log still ends
  // with release, so the context is freed on the error path.
  EXPECT_THROW(
      P->Encrypt(ByteArray{7}, {}, 0, nullptr, "x", 1, Out.data(), Size, nullptr, {}, nullptr),
      EElCryptoProviderError);
  EXPECT_EQ(P->Log, (std::vector<std::string>{"init-oid", "update", "release"}));
  EXPECT_EQ(P->LiveContexts, 0);
}

TEST(CustomCryptoProvider, VerifyAndVerifyDetached) {
  auto P = TFakeProvider::Create();
  int32_t Size = 0;
  // With no output buffer and size 0, Verify returns the fake's answer without feeding any data,
  // and the context it opened is already released.
  EXPECT_EQ(P->Verify(1, nullptr, "data", 4, nullptr, Size, nullptr, {}, nullptr), 3);
  EXPECT_EQ(P->Fed, "");  // a size query runs no update
  EXPECT_EQ(P->LiveContexts, 0);
  // The data reaches the verifier exactly once, although the verifier needs
  // no output room.
  EXPECT_EQ(P->VerifyDetached(1, nullptr, "data", 4, "sig", 3, nullptr, {}, nullptr), 0);
  EXPECT_EQ(P->Fed, "data");
  EXPECT_EQ(P->LiveContexts, 0);
}

// A provider whose set-up fails half-way: the destructor still runs its
// teardown and nothing leaks (checked under the sanitizer build).
class TFailingProvider : public TElCustomCryptoProvider {
 public:
  // FDeinits is set before Construct runs, because construction calls the virtual Init and Deinit
  // and needs the counter at that point.
  static std::unique_ptr<TFailingProvider> Create(int* Deinits) {
    std::unique_ptr<TFailingProvider> P(new TFailingProvider);
    P->FDeinits = Deinits;
    return Construct(std::move(P), nullptr);
  }
  ~TFailingProvider() override { RunDeinit(); }

 protected:
  TFailingProvider() : TElCustomCryptoProvider(nullptr) {}
  // CreateOptions is the first derived hook reached during construction, before Init, as the Seen
  // log checks.
  std::unique_ptr<TElCustomCryptoProviderOptions> CreateOptions() override {
    Seen.push_back("options");
    return TElCustomCryptoProviderOptions::Create();
  }
  // Init allocates FList before throwing, so only Deinit frees it. The test expects exactly one
  // Deinit call despite the failed construction.
  void Init() override {
    Seen.push_back("init");
    FList = std::make_unique<std::vector<int>>(100);
    throw Exception("init failed");
  }
  void Deinit() override {
    ++*FDeinits;
    FList.reset();
  }

 public:
  static inline std::vector<std::string> Seen;

 private:
  int* FDeinits = nullptr;
  std::unique_ptr<std::vector<int>> FList;
};

TEST(CustomCryptoProvider, ConstructionReachesTheDerivedClassAndCleansUp) {
  TFailingProvider::Seen.clear();  // so that the test can be repeated in one process
  int Deinits = 0;
  EXPECT_THROW(TFailingProvider::Create(&Deinits), Exception);
  EXPECT_EQ(TFailingProvider::Seen, (std::vector<std::string>{"options", "init"}));
  EXPECT_EQ(Deinits, 1);  // the derived Deinit, once
}

// Assign copies all three settings from A. ApplyDefaults then restores MaxPublicKeySize to the
// 8192 a new provider reports.
TEST(CustomCryptoProvider, OptionsAssignCopiesTheSettings) {
  auto A = TElCustomCryptoProviderOptions::Create();
  auto B = TElCustomCryptoProviderOptions::Create();
  A->SetMaxPublicKeySize(1);
  A->SetStoreKeys(true);
  A->SetAutoGenerateKeyIDs(false);
  B->Assign(*A);
  EXPECT_EQ(B->MaxPublicKeySize(), 1);
  EXPECT_TRUE(B->StoreKeys());
  EXPECT_FALSE(B->AutoGenerateKeyIDs());
  B->ApplyDefaults();
  EXPECT_EQ(B->MaxPublicKeySize(), 8192);
}

}  // namespace
