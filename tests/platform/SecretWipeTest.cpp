// The run-time's secret holders leave nothing behind: a password taken over by
// TSecretText leaves no character in the string it came from.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/SecureMemory.h"

namespace {

// Whether the string's whole buffer, its terminator's place included, is zero.
bool BufferIsZero(const std::u16string& Text) {
  const size_t Units = Text.capacity() + 1;
  for (size_t I = 0; I < Units; ++I)
    if (Text.data()[I] != 0) return false;
  return true;
}

TEST(SecretText, TakingATextOverLeavesNothingInTheStringItCameFrom) {
  // A text of up to 7 units lives inside the string object itself, so a move
  // copies it; a longer one that was short once still has some of its first
  // characters there, beside the heap block's capacity.
  for (const bool Grown : {false, true}) {
    SCOPED_TRACE(Grown ? "grown out of the object" : "inside the object");
    std::u16string Text = u"hunter7";
    if (Grown) Text += u" and then some more than the object holds";
    const std::u16string Expected = Text;
    const TSecretText Secret(std::move(Text));
    EXPECT_EQ(Secret.Text(), Expected);
    EXPECT_TRUE(Text.empty());
    EXPECT_TRUE(BufferIsZero(Text));
    // The string is still a string.
    Text = u"next";
    EXPECT_EQ(Text, u"next");
  }
}

}  // namespace
