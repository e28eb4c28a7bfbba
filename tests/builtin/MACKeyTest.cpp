/*
 * Tests the built-in MAC key, which keeps its value and nonce in its own fields instead of the
 * inherited ones and copies what it is given. Mode and algorithm always read 0, and the key flags
 * have fixed answers. The public export writes the raw value with no header and the public import
 * replaces it, while the secret import changes nothing and the secret export writes nothing. Each
 * test gets a new provider and a key bound to it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInHash.h"

namespace {

class MACKeyTest : public testing::Test {
 protected:
  std::unique_ptr<TElBuiltInCryptoProvider> Provider = TElBuiltInCryptoProvider::Create();
  // Declared after Provider, so the provider already exists when the key is built from it.
  TElBuiltInMACKey Key{Provider.get()};
};

TEST_F(MACKeyTest, NewKeyAndFixedAnswers) {
  EXPECT_EQ(Key.Bits(), 0);
  EXPECT_TRUE(Key.Value().empty());
  EXPECT_TRUE(Key.IV().empty());
  EXPECT_TRUE(Key.IsValid());
  EXPECT_TRUE(Key.IsPublic());
  EXPECT_FALSE(Key.IsSecret());
  EXPECT_TRUE(Key.IsExportable());
  EXPECT_FALSE(Key.IsPersistent());
  EXPECT_EQ(Key.KeyContainer(), nullptr);
  EXPECT_EQ(Key.OwnerUniqueID(), Provider->UniqueID());
  // Mode and algorithm stay 0 whatever is written.
  Key.SetMode(pmCBC);
  Key.ChangeAlgorithm(0x7301);
  EXPECT_EQ(Key.Mode(), 0);
  EXPECT_EQ(Key.Algorithm(), 0);
}

TEST_F(MACKeyTest, ValueAndNonceAreCopies) {
  ByteArray Value{1, 2, 3}, Nonce{9, 8};
  Key.SetValue(Value);
  Key.SetIV(Nonce);
  Value[0] = 0x55;
  Nonce[0] = 0x55;
  EXPECT_EQ(Key.Value(), (ByteArray{1, 2, 3}));
  EXPECT_EQ(Key.IV(), (ByteArray{9, 8}));
  // Bits counts 8 per value byte, so 3 bytes give 24.
  EXPECT_EQ(Key.Bits(), 24);
  // The value of a MAC key is its own: the inherited fields stay empty.
  EXPECT_TRUE(Key.TElBuiltInCryptoKey::Value().empty());
  EXPECT_TRUE(Key.TElBuiltInCryptoKey::IV().empty());
  const uint8_t Raw[4] = {4, 5, 6, 7};
  // The public import takes the raw bytes as the new value, and a length of 0 empties it.
  Key.ImportPublic(Raw, 4, nullptr);
  EXPECT_EQ(Key.Value(), (ByteArray{4, 5, 6, 7}));
  Key.ImportSecret(Raw, 2, nullptr);  // does nothing
  EXPECT_EQ(Key.Value().size(), 4u);
  Key.ImportPublic(Raw, 0, nullptr);
  EXPECT_TRUE(Key.Value().empty());
}

TEST_F(MACKeyTest, GenerateRoundsBitsUpToBytes) {
  // Bits round up to whole bytes: 9 bits need 2 bytes and 160 need 20, while zero or negative bit
  // counts give an empty value.
  const std::pair<int32_t, size_t> Cases[] = {{1, 1}, {8, 1}, {9, 2}, {160, 20}, {0, 0}, {-5, 0}};
  for (const auto& [Bits, Bytes] : Cases) {
    Key.Generate(Bits, nullptr, nullptr, nullptr);
    EXPECT_EQ(Key.Value().size(), Bytes) << Bits;
  }
  Key.Generate(256, nullptr, nullptr, nullptr);
  const ByteArray First = Key.Value();
  Key.Generate(256, nullptr, nullptr, nullptr);
  EXPECT_NE(Key.Value(), First);
}

TEST_F(MACKeyTest, ExportPublicAndSecret) {
  Key.SetValue({1, 2, 3, 4, 5});
  int32_t Size = 0;
  Key.ExportPublic(nullptr, Size, nullptr);
  EXPECT_EQ(Size, 5);
  uint8_t Buffer[8] = {};
  Size = 8;
  Key.ExportPublic(nullptr, Size, nullptr);  // no buffer: a size query
  EXPECT_EQ(Size, 5);
  Size = 5;
  Key.ExportPublic(Buffer, Size, nullptr);
  EXPECT_EQ(ByteArray(Buffer, Buffer + 5), (ByteArray{1, 2, 3, 4, 5}));
  // One byte short of the 5 needed throws 88080 and leaves Size at 4.
  Size = 4;
  try {
    Key.ExportPublic(Buffer, Size, nullptr);
    ADD_FAILURE();
  } catch (const EElBuiltInCryptoProviderError& E) {
    EXPECT_EQ(E.ErrorCode(), 88080);
    EXPECT_EQ(E.Message(), "Buffer too small");
  }
  EXPECT_EQ(Size, 4);
  Size = 8;
  // The secret export writes nothing and sets Size to 0 even though 8 bytes of room were offered.
  Key.ExportSecret(Buffer, Size, nullptr);
  EXPECT_EQ(Size, 0);
}

TEST_F(MACKeyTest, ResetCloneAndEquals) {
  Key.SetValue({1, 2, 3});
  Key.SetIV({7});
  std::unique_ptr<TElCustomCryptoKey> Clone(Key.Clone(nullptr));
  ASSERT_NE(dynamic_cast<TElBuiltInMACKey*>(Clone.get()), nullptr);
  EXPECT_EQ(Clone->OwnerUniqueID(), Key.OwnerUniqueID());
  EXPECT_TRUE(Key.Equals(Clone.get(), false, nullptr));
  EXPECT_TRUE(Key.Matches(Clone.get(), nullptr));
  Clone->SetIV({8});
  EXPECT_FALSE(Key.Equals(Clone.get(), false, nullptr));
  Clone->SetIV({7});
  Clone->SetValue({1, 2});
  EXPECT_FALSE(Key.Equals(Clone.get(), false, nullptr));
  std::unique_ptr<TElCustomCryptoKey> Public(Key.ClonePublic(nullptr));
  EXPECT_TRUE(Key.Equals(Public.get(), true, nullptr));

  TElBuiltInMACKey A(Provider.get()), B(Provider.get());
  EXPECT_TRUE(A.Equals(&B, false, nullptr));
  EXPECT_FALSE(A.Equals(static_cast<const TObject*>(&B)));  // object identity

  // Reset clears only the value and keeps the nonce. ClearSecret then leaves the value, while
  // ClearPublic clears it.
  Key.Reset();
  EXPECT_TRUE(Key.Value().empty());
  EXPECT_EQ(Key.IV(), ByteArray{7});
  Key.SetValue({1});
  Key.ClearSecret();
  EXPECT_EQ(Key.Value().size(), 1u);
  Key.ClearPublic();
  EXPECT_TRUE(Key.Value().empty());

  auto Other = TElCustomCryptoProvider::Create();
  // A MAC key on a plain custom provider cannot be cloned and throws 88084.
  TElBuiltInMACKey Foreign(Other.get());
  try {
    Foreign.ClonePublic(nullptr);
    ADD_FAILURE();
  } catch (const EElBuiltInCryptoProviderError& E) {
    EXPECT_EQ(E.ErrorCode(), 88084);
  }
  // Key properties: no container, so the default and no change.
  EXPECT_EQ(Key.GetKeyProp(PropIDUID, {3}), ByteArray{3});
  EXPECT_NO_THROW(Key.SetKeyProp(PropIDUID, {4}));
}

}  // namespace
