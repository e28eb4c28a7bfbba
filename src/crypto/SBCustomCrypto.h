// Common bases of the crypto front ends: TElKeyMaterial, the holder of one
// provider key object, and TElCustomCrypto, the empty ancestor of the cipher
// front ends.
//
// Subclassing: every virtual operation of TElKeyMaterial has a body with a
// harmless default (or raises "Not implemented"), so a subclass overrides only
// what it supports. A subclass that adds overloads of Save, Load or Equals
// adds `using TElKeyMaterial::Name;` so the inherited forms stay visible.
//
// Ownership: TElKeyMaterial never frees or releases FCryptoKey on
// destruction. A subclass that creates or adopts a provider key releases it in
// its own destructor through the provider recorded in the key object.
// Invalidate is the only base operation that gives the key back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pack/SBTypes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Streams.h"
#include "provider/SBCryptoProv.h"

// Message of the base operations that a subclass has not provided.
inline constexpr const char* SNotImplemented = "Not implemented";

class TElKeyMaterial : public TObject {
 public:
  // Root construction: no provider key, no provider.
  static std::unique_ptr<TElKeyMaterial> Create();
  // FCryptoKey := Key (not owned by the base class); FProvider := Prov, or the
  // provider recorded in Key when Prov is null.
  static std::unique_ptr<TElKeyMaterial> Create(TElCustomCryptoKey* Key,
                                                TElCustomCryptoProvider* Prov);
  ~TElKeyMaterial() override;

  // Base: False.
  virtual bool Valid() const;
  // Base: 0.
  virtual int32_t Bits() const;
  // Base: False.
  virtual bool Exportable() const;
  // Base: the provider key's Algorithm, algNone (0x7FFF) without one.
  virtual int32_t Algorithm() const;
  // Base: does nothing.
  virtual void Generate(int32_t Bits);
  // Base: writes nothing.
  virtual void Save(TStream& Stream);
  // Base: reads nothing.
  virtual void Load(TStream& Stream, int32_t Count);
  // Base: raise EDovariRirarureError "Not implemented" (code 0).
  virtual void Assign(const TElKeyMaterial* Source);
  virtual bool Equals(const TElKeyMaterial* Source, bool PublicOnly);
  virtual std::unique_ptr<TElKeyMaterial> Clone();
  virtual void AssignCryptoKey(TElCustomCryptoKey* Key);
  // Base: FCryptoKey->Persistentiate(no parameters) when a key is set.
  virtual void Persistentiate();
  // Base: the key's own provider (not FProvider) is asked to ReleaseKey
  // FCryptoKey, which clears the field when that provider owns the key.
  virtual void Invalidate();

  // Object identity, as the root class.
  using TObject::Equals;

  TElCustomCryptoKey* CryptoKey() const { return FCryptoKey; }

  // Identifier and name properties, kept in provider key properties. Without
  // a provider key, reads give empty values and writes do nothing.
  ByteArray KeyID() const;
  void SetKeyID(const ByteArray& Value);
  ByteArray KeySubject() const;
  void SetKeySubject(const ByteArray& Value);
  std::u16string ProviderName() const;
  void SetProviderName(const std::u16string& Value);

 protected:
  TElKeyMaterial() = default;
  TElKeyMaterial(TElCustomCryptoKey* Key, TElCustomCryptoProvider* Prov);

  TElCustomCryptoKey* FCryptoKey = nullptr;
  TElCustomCryptoProvider* FProvider = nullptr;
};

// The common ancestor of the cipher front ends; it adds nothing.
class TElCustomCrypto : public TObject {
 public:
  TElCustomCrypto() = default;
};
