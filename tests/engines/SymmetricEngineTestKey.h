// Test-only key object for driving the symmetric engines: key bytes and IV,
// nothing else.
#pragma once

#include <memory>
#include <string>

#include "crypto/SBCryptoProv.h"
#include "engines/SBCryptoProvBuiltInSym.h"

// Test key whose value and IV are plain byte arrays that the engines can read and overwrite
// through the setters; the base class receives its provider from Provider().
class TTestSymmetricKey : public TElCustomCryptoKey {
 public:
  TTestSymmetricKey(ByteArray Key, ByteArray IV)
      : TElCustomCryptoKey(Provider()), FKey(std::move(Key)), FIV(std::move(IV)) {}
  const ByteArray& IV() const override { return FIV; }
  void SetIV(const ByteArray& Value) override { FIV = Value; }
  const ByteArray& Value() const override { return FKey; }
  void SetValue(const ByteArray& Value) override { FKey = Value; }

 private:
  // The function-local static creates one provider on first use and keeps it until program exit,
  // so every test key shares it.
  static TElCustomCryptoProvider* Provider() {
    static std::unique_ptr<TElCustomCryptoProvider> P = TElCustomCryptoProvider::Create();
    return P.get();
  }
  ByteArray FKey, FIV;
};

// Spaces are removed before parsing, so grouped text such as "2a 03 04" gives three bytes; an odd
// trailing digit is dropped because each step needs two characters.
inline ByteArray Hex(const std::string& Text) {
  ByteArray Out;
  std::string Digits;
  for (char C : Text)
    if (C != ' ') Digits += C;
  for (size_t I = 0; I + 1 < Digits.size(); I += 2)
    Out.push_back(static_cast<uint8_t>(std::stoi(Digits.substr(I, 2), nullptr, 16)));
  return Out;
}
