// A tiny provider, key and context that follow the step conventions, for the
// framework's tests.
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "provider/SBCryptoProv.h"

// A secret key that stores its value as given and always reports itself secret.
class TFakeKey : public TElCustomCryptoKey {
 public:
  using TElCustomCryptoKey::TElCustomCryptoKey;
  bool IsSecret() const override { return true; }
  const ByteArray& Value() const override { return FValue; }
  void SetValue(const ByteArray& V) override { FValue = V; }

 private:
  ByteArray FValue;
};

// The estimate is the input size plus the provider's Estimate as it was when the context was made.
// Changing Estimate later leaves existing contexts unaffected.
class TFakeContext : public TElCustomCryptoContext {
 public:
  TFakeContext(TElCustomCryptoProvider* P, int64_t Extra)
      : TElCustomCryptoContext(P), FExtra(Extra) {}
  int64_t EstimateOutputSize(int64_t InSize) override { return InSize + FExtra; }

 private:
  int64_t FExtra;
};

// Steps: the update writes UpdateOut bytes of 0xAA, the final FinalOut bytes
// of 0xBB; with no buffer or room 0 each reports its need (the final 1 when it
// needs 0), with too little room each raises "Buffer too small".
class TFakeProvider : public TElVudoruraCryptoProvider {
 public:
  // The algorithm set defaults to empty, so the provider supports nothing until the test lists
  // algorithm numbers. The class factory calls Create with that empty default.
  static std::unique_ptr<TFakeProvider> Create(std::set<int32_t> Algorithms = {}) {
    auto P = Construct(std::unique_ptr<TFakeProvider>(new TFakeProvider), nullptr);
    P->Algorithms = std::move(Algorithms);
    return P;
  }
  static const TElCustomCryptoProviderClass& Class() {
    static const TElCustomCryptoProviderClass C{
        "TFakeProvider", &IsInstanceOfClass<TFakeProvider>,
        [](TComponent*) -> std::unique_ptr<TElCustomCryptoProvider> { return Create(); }, nullptr};
    return C;
  }
  const TElCustomCryptoProviderClass& ClassType() const override { return Class(); }

  using TElCustomCryptoProvider::CreateKey;
  using TElCustomCryptoProvider::EncryptInit;
  using TElCustomCryptoProvider::HashInit;
  using TElCustomCryptoProvider::IsAlgorithmSupported;
  using TElCustomCryptoProvider::IsOperationSupported;
  using TElCustomCryptoProvider::VerifyInit;

  // Counts every support question, including those routed here by the other three overloads.
  bool IsAlgorithmSupported(int32_t Algorithm, int32_t) override {
    ++Questions;
    return Algorithms.count(Algorithm) != 0;
  }
  bool IsOperationSupported(int32_t, int32_t Algorithm, int32_t Mode, TElCustomCryptoKey*,
                            const TElRelativeDistinguishedName*) override {
    return IsAlgorithmSupported(Algorithm, Mode);
  }
  bool IsAlgorithmSupported(const ByteArray& AlgOID, const ByteArray&, int32_t Mode) override {
    // A one-byte OID is read as the algorithm number itself, so {5} is supported when 5 is in
    // Algorithms. Any other length is unsupported.
    return AlgOID.size() == 1 && IsAlgorithmSupported(AlgOID[0], Mode);
  }
  bool IsOperationSupported(int32_t, const ByteArray& AlgOID, const ByteArray& AlgParams,
                            int32_t Mode, TElCustomCryptoKey*,
                            const TElRelativeDistinguishedName*) override {
    return IsAlgorithmSupported(AlgOID, AlgParams, Mode);
  }
  // Fixed answers that ignore every argument.
  int32_t GetAlgorithmClass(int32_t) override { return 4; }
  ByteArray GetAlgorithmProperty(int32_t, int32_t, const ByteArray&) override { return {42}; }

  TElCustomCryptoKey* CreateKey(int32_t, int32_t, const TElRelativeDistinguishedName*) override {
    auto* K = new TFakeKey(this);
    // Each created key is announced through NotifyCreateObject, and ReleaseKey mirrors this with
    // NotifyDestroyObject.
    NotifyCreateObject(K);
    return K;
  }
  void ReleaseKey(TElCustomCryptoKey*& Key) override {
    // A key that OwnsObject rejects is neither deleted nor cleared to null.
    if (!OwnsObject(Key)) return;
    NotifyDestroyObject(Key);
    delete Key;
    Key = nullptr;
  }

  // Both init overloads hand out identical contexts, and only the Log entry tells which one the
  // caller used.
  TElCustomCryptoContext* EncryptInit(int32_t, int32_t, TElCustomCryptoKey*,
                                      const TElRelativeDistinguishedName*, const TSBProgressFunc&,
                                      void*) override {
    Log.push_back("init");
    return NewContext();
  }
  TElCustomCryptoContext* EncryptInit(const ByteArray&, const ByteArray&, int32_t,
                                      TElCustomCryptoKey*, const TElRelativeDistinguishedName*,
                                      const TSBProgressFunc&, void*) override {
    Log.push_back("init-oid");
    return NewContext();
  }
  // With UpdateOut 3, room 2 throws, while room 5 writes three 0xAA bytes and reports 3. Consumed
  // grows only on a real write, never on a size query, and ThrowInUpdate fails before either.
  void EncryptUpdate(TElCustomCryptoContext*, const void*, int32_t InSize, void* Out,
                     int32_t& OutSize, const TElRelativeDistinguishedName*,
                     const TSBProgressFunc& PF, void* PD) override {
    Log.push_back("update");
    SawProgress = SawProgress || PF || PD != nullptr;
    if (ThrowInUpdate) throw EElCryptoProviderError("update failed", 1);
    if (Out == nullptr || OutSize == 0) {
      OutSize = UpdateOut;
      return;
    }
    if (OutSize < UpdateOut) throw EElCryptoProviderError(SBufferTooSmall, 88080);
    Consumed += InSize;
    std::memset(Out, 0xAA, static_cast<size_t>(UpdateOut));
    OutSize = UpdateOut;
  }
  void EncryptFinal(TElCustomCryptoContext*, void* Out, int32_t& Size,
                    const TElRelativeDistinguishedName*, const TSBProgressFunc&, void*) override {
    // Logging the room passed in lets tests check the size the caller offered on each call.
    Log.push_back("final room " + std::to_string(Size));
    if (Out == nullptr || Size == 0) {
      Size = FinalOut == 0 ? 1 : FinalOut;
      return;
    }
    if (Size < FinalOut) throw EElCryptoProviderError(SBufferTooSmall, 88080);
    std::memset(Out, 0xBB, static_cast<size_t>(FinalOut));
    // A negative FinalResult is reported as the written size after the bytes are filled, so a test
    // can feed a bad length back to the caller.
    Size = FinalResult < 0 ? FinalResult : FinalOut;
  }

  TElCustomCryptoContext* VerifyInit(int32_t, TElCustomCryptoKey*, const void*, int32_t,
                                     const TElRelativeDistinguishedName*, const TSBProgressFunc&,
                                     void*) override {
    return NewContext();
  }
  void VerifyUpdate(TElCustomCryptoContext*, const void* In, int32_t InSize, void* Out,
                    int32_t& OutSize, const TElRelativeDistinguishedName*, const TSBProgressFunc&,
                    void*) override {
    if (Out == nullptr || OutSize == 0) {
      OutSize = 0;  // needs nothing: the caller must still not mistake its buffer for a query
      return;
    }
    Fed.append(static_cast<const char*>(In), static_cast<size_t>(InSize));
    OutSize = 0;
  }
  // A null buffer asks for one byte and returns 3. Otherwise the result is 0 only when the fed
  // data is exactly "data", and 1 for anything else.
  int32_t VerifyFinal(TElCustomCryptoContext*, void* Buffer, int32_t& Size,
                      const TElRelativeDistinguishedName*, const TSBProgressFunc&, void*) override {
    if (Buffer == nullptr) {
      Size = 1;
      return 3;
    }
    Size = 0;
    return Fed == "data" ? 0 : 1;
  }

  TElCustomCryptoContext* HashInit(int32_t, TElCustomCryptoKey*,
                                   const TElRelativeDistinguishedName*, const TSBProgressFunc&,
                                   void*) override {
    return NewContext();
  }
  void HashUpdate(TElCustomCryptoContext*, const void* Buffer, int32_t Size,
                  const TElRelativeDistinguishedName*, const TSBProgressFunc&, void*) override {
    // Hashing appends to the same Fed string as verification, and nothing clears it, so a second
    // hash on this provider also covers earlier input.
    Fed.append(static_cast<const char*>(Buffer), static_cast<size_t>(Size));
  }
  ByteArray HashFinal(TElCustomCryptoContext*, const TElRelativeDistinguishedName*,
                      const TSBProgressFunc&, void*) override {
    FDigest = ByteArray(Fed.begin(), Fed.end());
    return FDigest;
  }

  void ReleaseCryptoContext(TElCustomCryptoContext*& Context) override {
    // Null or foreign contexts are rejected. LiveContexts drops only for this provider's own
    // contexts, balancing the increment in NewContext.
    if (Context == nullptr || Context->Provider() != this)
      throw EElCryptoProviderError(SInvalidContext, 88074);
    Log.push_back("release");
    --LiveContexts;
    delete Context;
    Context = nullptr;
  }

  // A single static shared by all fakes, null until a test sets it.
  TElCustomCryptoProvider* GetDefaultInstance() override { return DefaultInstance; }

  std::set<int32_t> Algorithms;
  int Questions = 0;
  std::vector<std::string> Log;
  // Output sizes for update and final, and the override for the final reported size.
  int32_t UpdateOut = 0, FinalOut = 0, FinalResult = 0;
  // Copied into each context at creation and read by EstimateOutputSize.
  int64_t Estimate = 0;
  int64_t Consumed = 0;
  bool ThrowInUpdate = false;
  bool SawProgress = false;
  int LiveContexts = 0;
  std::string Fed;
  static inline TElCustomCryptoProvider* DefaultInstance = nullptr;

 protected:
  // Protected, so instances come only from Create, which runs Construct.
  TFakeProvider() : TElVudoruraCryptoProvider(nullptr) {}

 private:
  TElCustomCryptoContext* NewContext() {
    ++LiveContexts;
    return new TFakeContext(this, Estimate);
  }
  ByteArray FDigest;
};
