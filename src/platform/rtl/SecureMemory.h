// Run-time library stand-in: keeping secrets. Memory that held a secret is
// wiped before it goes back to the allocator or its object dies:
//   - WipeMemory zeroes bytes in a way the compiler cannot drop as a dead store;
//   - TWipingAllocator wipes every block it gives back, so a container using it
//     (ByteArray, for one) leaves nothing behind when it grows, shrinks to fit
//     or dies;
//   - TWipedArray is a std::array that wipes itself when it dies;
//   - TSecretText holds a UTF-16 text (a password, typically) and wipes its
//     characters when it dies, while handing the text on as a plain
//     const std::u16string&; WipeText wipes a string's whole buffer;
//   - ClearVectorRegisters and WipeStackBelow clear what a thread that held
//     secrets leaves in its registers and on its stack. A thread that copied
//     a secret clears its registers before its next call that may go through
//     a lazily bound entry (starting a thread, say): the program is linked to
//     bind its own calls at start, but the libraries it loads bind theirs on
//     first use (the C++ library's call of the thread library, for one), and
//     the resolver saves every vector register on the caller's stack.
// Fixed arrays inside objects (key schedules, hash states, counter blocks) are
// wiped by their owners' destructors with WipeMemory or WipeObject.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The library's wipe (explicit_bzero): a call the compiler cannot drop.
void WipeMemoryCall(void* Data, size_t Size) noexcept;

// Sets every vector register this processor has to zero (the 16 or 32 of
// SSE, AVX or AVX-512). Copies of secrets and the cores' work leave pieces of
// them there, and the next routine that saves every register on the stack
// (the dynamic linker binding a symbol, a signal handler) would put them in
// memory that outlives the thread. Binding the program's own symbols at start
// does not keep the linker away: a library binds its calls of other libraries
// when it first makes them, so the first start of a thread, the first wait on
// a condition and the like run its resolver.
void ClearVectorRegisters() noexcept;
// Sets xmm0-15 to zero: all that code compiled for SSE reaches, so enough
// after such code, and cheaper than asking what the processor has.
void ClearSSERegisters() noexcept;

// Wipes the 64 KiB of stack below the caller's frame, as far as the frames of
// a key derivation reach: the stack of a thread outlives what ran on it.
void WipeStackBelow() noexcept;

// Sets Size bytes at Data to zero; never optimised away. Up to 64 bytes it is
// a few stores (two overlapping runs of a fixed length cover any size), kept
// by an empty assembly statement that tells the compiler the memory may be
// read afterwards; a larger block goes to the library, whose vector loops are
// faster than the string instructions the compiler would inline.
inline void WipeMemory(void* Data, size_t Size) noexcept {
  auto* Bytes = static_cast<unsigned char*>(Data);
  if (__builtin_constant_p(Size) && Size <= 64) {
    std::memset(Bytes, 0, Size);
    __asm__ __volatile__("" : : "r"(Bytes) : "memory");
    return;
  }
  if (Size > 64) {
    WipeMemoryCall(Bytes, Size);
    return;
  }
  // Hides the block's origin from the compiler: where it knows the block's
  // size on one path, it would otherwise warn about the branches for other
  // sizes, which that path never takes.
  __asm__("" : "+r"(Bytes));
  if (Size >= 32) {
    std::memset(Bytes, 0, 32);
    std::memset(Bytes + Size - 32, 0, 32);
  } else if (Size >= 16) {
    std::memset(Bytes, 0, 16);
    std::memset(Bytes + Size - 16, 0, 16);
  } else if (Size >= 8) {
    std::memset(Bytes, 0, 8);
    std::memset(Bytes + Size - 8, 0, 8);
  } else {
    for (size_t I = 0; I < Size; ++I) Bytes[I] = 0;
  }
  __asm__ __volatile__("" : : "r"(Bytes) : "memory");
}

// Wipes the object representation of Value (a trivially copyable object: an
// array, a plain struct of words).
template <class T>
inline void WipeObject(T& Value) noexcept {
  static_assert(std::is_trivially_copyable_v<T>, "only plain data can be wiped in place");
  WipeMemory(&Value, sizeof Value);
}

// A fixed array wiped when it dies (on every way out of a scope, exceptions
// included): a local copy of key material, say. It is a std::array in all
// else.
template <class T, size_t N>
struct TWipedArray : std::array<T, N> {
  static_assert(std::is_trivially_copyable_v<T>, "only plain data can be wiped in place");
  ~TWipedArray() { WipeMemory(this->data(), sizeof(T) * N); }
};

// A standard allocator that wipes every block before giving it back.
template <class T>
struct TWipingAllocator {
  using value_type = T;

  TWipingAllocator() noexcept = default;
  template <class U>
  TWipingAllocator(const TWipingAllocator<U>&) noexcept {}

  T* allocate(size_t Count) { return std::allocator<T>().allocate(Count); }
  void deallocate(T* Block, size_t Count) noexcept {
    WipeMemory(Block, Count * sizeof(T));
    std::allocator<T>().deallocate(Block, Count);
  }

  template <class U>
  bool operator==(const TWipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes of every kind, secrets among them (keys, derived bytes, the password's
// bytes): each block is wiped when the array gives it back. It is a std::vector
// with the wiping allocator in all else, except that copies are bulk copies:
// with an allocator other than std::allocator the library copies a vector one
// element at a time, which costs several times a memcpy on the many short
// arrays (digests, keys) that the hash and MAC paths copy.
class ByteArray : public std::vector<uint8_t, TWipingAllocator<uint8_t>> {
 public:
  using Base = std::vector<uint8_t, TWipingAllocator<uint8_t>>;
  using Base::Base;
  using Base::operator=;

  ByteArray() noexcept = default;
  ByteArray(const ByteArray& Other) : Base(Other.size()) {
    if (!Other.empty()) std::memcpy(data(), Other.data(), Other.size());
  }
  ByteArray(ByteArray&&) noexcept = default;
  ~ByteArray() = default;

  ByteArray& operator=(const ByteArray& Other) {
    if (this == &Other) return *this;
    if (Other.size() > capacity()) {
      // A new block; the old one is wiped when Fresh dies with it.
      ByteArray Fresh(Other);
      swap(Fresh);
    } else {
      resize(Other.size());
      if (!Other.empty()) std::memcpy(data(), Other.data(), Other.size());
    }
    return *this;
  }
  ByteArray& operator=(ByteArray&&) noexcept = default;
};

// Wipes the whole buffer of Text, every unit up to its capacity and the place
// of the terminator after it, and leaves Text empty.
inline void WipeText(std::u16string& Text) noexcept {
  WipeMemory(Text.data(), (Text.capacity() + 1) * sizeof(char16_t));
  Text.clear();
}

// A UTF-16 text whose characters are wiped when it dies. It takes over the
// text it is made from and is used wherever a const std::u16string& is taken.
// A long text's heap block is taken over as it is; a short one (up to 7
// units) lives inside the string object and is copied by the move, and a long
// one may still hold some of its first characters there from when it was
// short: so the string it came from has its buffer wiped as well, and is left
// empty. No unwiped copy is left behind.
class TSecretText {
 public:
  TSecretText() = default;
  explicit TSecretText(std::u16string&& Text) noexcept : FText(std::move(Text)) { WipeText(Text); }
  TSecretText(const TSecretText&) = delete;
  TSecretText& operator=(const TSecretText&) = delete;
  ~TSecretText() { Clear(); }

  const std::u16string& Text() const noexcept { return FText; }
  operator const std::u16string&() const noexcept { return FText; }
  // Wipes the characters and leaves the text empty.
  void Clear() noexcept { WipeText(FText); }

 private:
  std::u16string FText;
};
