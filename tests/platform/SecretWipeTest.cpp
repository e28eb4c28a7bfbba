// The run-time's secret holders and the pack's cores leave nothing behind: a
// password taken over by TSecretText leaves no character in the string it came
// from, and ChaCha20-Poly1305 leaves no piece of its block 0 (the one-time
// Poly1305 key and the rest of that keystream block) once it is released.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "SecretScan.h"
#include "TestBytes.h"
#include "platform/pack/SBCiphers.h"
#include "platform/rtl/SecureMemory.h"

namespace {

using namespace testsupport;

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

// RFC 8439, 2.6.2: key 80..9f, nonce 00 00 00 00 00 01 02 03 04 05 06 07. Its
// ChaCha20 block 0: the published one-time key, then the other 32 bytes as
// OpenSSL gives them.
constexpr char Block0Hex[] =
    "8ad5a08b905f81cc815040274ab29471a833b637e3fd0da508dbb8e2fdd1a646"
    "8237a07d33a2839171d28a14d17367b45a87c13cf1de078686305cca87eb8570";

// Runs Work on a thread of its own, then Check on this one while that thread
// spins without making a call, so that its stack still holds what Work left
// below the spinning frame: the main thread's stack is not searched, another
// thread's is (and an ended thread's stack is given back to the system).
template <class TWork, class TCheck>
void CheckWhileAThreadHoldsItsStack(TWork Work, TCheck Check) {
  std::atomic<int> Step{0};
  std::thread Thread([&Step, &Work] {
    Work();
    Step.store(1);
    while (Step.load() != 2) __builtin_ia32_pause();
  });
  while (Step.load() != 1) std::this_thread::yield();
  Check();
  Step.store(2);
  Thread.join();
}

TEST(SecretWipe, AChaCha20Poly1305InitLeavesNoPieceOfBlock0) {
  TSecretScan Scan;
  uint8_t Block0[64];
  HexToArray(Block0Hex, Block0);
  const int Index = Scan.Add("ChaCha20 block 0", Block0, sizeof Block0);
  WipeObject(Block0);

  auto Aead = std::make_unique<TElChaCha20Poly1305Core>();
  CheckWhileAThreadHoldsItsStack(
      [&Aead] {
        uint8_t Key[32], Nonce[12] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
        for (size_t I = 0; I < sizeof Key; ++I) Key[I] = static_cast<uint8_t>(0x80 + I);
        Aead->Init(Key, sizeof Key, Nonce, sizeof Nonce);
        WipeObject(Key);
      },
      [&] {
        // The empty message's tag shows that Init took this key and nonce.
        uint8_t Tag[16];
        Aead->Final(Tag);
        EXPECT_EQ(ByteArray(Tag, Tag + 16), Hex("923e3f4657b5afb4a83fc9ebd7b0a048"));
        Aead.reset();
        ExpectNothingLeft(Scan);
      });

  // The search does see such a thread's stack, and freed blocks.
  uintptr_t Planted = 0;
  CheckWhileAThreadHoldsItsStack(
      [&Planted] {
        uint8_t Copy[64];
        HexToArray(Block0Hex, Copy);
        __asm__ volatile("" : : "r"(Copy) : "memory");
        Planted = reinterpret_cast<uintptr_t>(Copy);
      },
      [&] {
        Scan.Scan();
        EXPECT_TRUE(Scan.FoundAt(Planted)) << Scan.Report();
      });
  ExpectScanFindsAFreedCopy(Scan, Index);
}

}  // namespace
