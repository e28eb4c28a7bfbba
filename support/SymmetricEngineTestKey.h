// A key object for driving the symmetric engines in tests and benchmarks: key
// bytes and IV, nothing else.
#pragma once

#include <memory>
#include <string>

#include "TestBytes.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "provider/SBCryptoProv.h"

class TTestSymmetricKey : public TElCustomCryptoKey {
 public:
  TTestSymmetricKey(ByteArray Key, ByteArray IV)
      : TElCustomCryptoKey(Provider()), FKey(std::move(Key)), FIV(std::move(IV)) {}
  const ByteArray& IV() const override { return FIV; }
  void SetIV(const ByteArray& Value) override { FIV = Value; }
  const ByteArray& Value() const override { return FKey; }
  void SetValue(const ByteArray& Value) override { FKey = Value; }

 private:
  static TElCustomCryptoProvider* Provider() {
    static std::unique_ptr<TElCustomCryptoProvider> P = TElCustomCryptoProvider::Create();
    return P.get();
  }
  ByteArray FKey, FIV;
};

using testsupport::Hex;
