// A search of the process's writable memory for secrets left behind: every
// 16-byte piece of each registered secret (and, for bytes that are hashed,
// each piece byte-reversed) is looked for in the writable private mappings
// (heap, anonymous memory, data segments; the main thread's stack left out)
// through /proc/self/mem.
//
// Everything the search needs is allocated when the scanner is made, so a
// test makes it before the work it inspects and the search takes none of the
// memory that work freed. The scanner keeps the secrets only XOR-masked, so
// its own copy never matches; secrets are best built on the stack (which is
// not searched) and registered from there.
//
// A text can also be looked for laid out at a fixed stride: records of one
// character each (an editor's undo record, say) hold a typed text with the
// characters apart. AddStridedText registers one; every scan then looks for
// eight of its characters in a row, forwards or backwards, a fixed number of
// bytes apart (2 to 64, even, as records that hold UTF-16 characters lie at
// even addresses), in the same memory.
//
// The stack is searched on its own: RunBelowFrame runs a piece of work deep
// below the caller's frame and answers the range its frames took, which
// ScanRange then searches; the frames of the search itself stay above that
// range and leave it as the work left it. So are the vector registers:
// SaveVectorRegisters, called right after the work, stores them for the same
// search.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "builtin/SBSHA.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define MORVANE_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MORVANE_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define MORVANE_TEST_TSAN 1
#endif

namespace testsupport {

// The password of the tests on wiping, as typed and as UTF-8 bytes.
inline constexpr char16_t SecretPasswordText[] = u"correct horse \u00E9t\u00E9 battery staple";
inline constexpr char SecretPasswordUtf8[] = "correct horse \xC3\xA9t\xC3\xA9 battery staple";

// The bytes of a hex text (two digits a byte, no spaces) into Out, on the
// caller's stack rather than the heap.
template <size_t N>
void HexToArray(const char* Text, uint8_t (&Out)[N]) {
  auto Nibble = [](char C) {
    return static_cast<uint8_t>(C <= '9' ? C - '0' : (C | 0x20) - 'a' + 10);
  };
  for (size_t I = 0; I < N; ++I)
    Out[I] = static_cast<uint8_t>(Nibble(Text[2 * I]) << 4 | Nibble(Text[2 * I + 1]));
}

// A range of the stack, [Begin, End).
struct TStackRange {
  uintptr_t Begin, End;
};

class TSecretScan {
 public:
  static constexpr size_t Piece = 16;

  struct TFind {
    int Secret;       // index of the secret
    size_t Offset;    // where the piece starts in the secret
    uintptr_t Where;  // where it lies in memory
    bool Reversed;    // whether it lies there byte-reversed (backwards for a text)
    size_t Stride;    // bytes from one character to the next; 0 for a piece
  };

  TSecretScan() {
    FSecretBytes.reserve(1 << 14);
    FSecrets.reserve(64);
    FPieces.reserve(1 << 14);
    FFilter.assign(FilterWords, 0);
    FMaps.resize(1 << 23);
    FRegions.reserve(1 << 16);
    FChunk.resize(1 << 20);
    FFinds.reserve(MaxFinds);
    FStridePieces.reserve(1 << 12);
    FStrideFirst.assign(65536 / 64, 0);
    FStridePairs.assign(FilterWords, 0);
    for (size_t I = 0; I < Piece; ++I)
      FMask[I] = static_cast<uint8_t>(0x5D + 0x4B * I + (reinterpret_cast<uintptr_t>(this) >> 4));
  }

  // Registers Size bytes (at least 16) as a secret: its pieces that start
  // before StartLimit (all of them by default) are searched for. Returns the
  // secret's index.
  int Add(const char* Name, const void* Secret, size_t Size, size_t StartLimit = SIZE_MAX) {
    return AddSecret(Name, Secret, Size, StartLimit, false);
  }

  // The same for bytes that are hashed as a message: each piece is searched
  // for byte-reversed as well, as the SHA instructions hold a 16-byte group
  // of a block once its words are made big-endian (the whole group reversed).
  int AddMessage(const char* Name, const void* Secret, size_t Size, size_t StartLimit = SIZE_MAX) {
    return AddSecret(Name, Secret, Size, StartLimit, true);
  }

  // The HMAC-SHA1 key Key: its two padded keys (the pieces that hold key
  // bytes, also byte-reversed) and the chaining values after each. A key
  // longer than the 64-byte block is hashed first, as HMAC does; its digest,
  // the key in use, is registered as well.
  void AddHMACSHA1Key(const uint8_t* Key, size_t Size) {
    TMessageDigest160 Short{};
    if (Size > 64) {
      Short = DigestSHA1(Key, static_cast<int32_t>(Size));
      Key = reinterpret_cast<const uint8_t*>(&Short);
      Size = sizeof Short;
      AddMessage("HMAC key digest", Key, Size);
    }
    for (const uint8_t Fill : {uint8_t{0x36}, uint8_t{0x5C}}) {
      uint8_t Pad[64];
      for (size_t I = 0; I < 64; ++I) Pad[I] = static_cast<uint8_t>((I < Size ? Key[I] : 0) ^ Fill);
      AddMessage(Fill == 0x36 ? "HMAC inner padded key" : "HMAC outer padded key", Pad, 64, Size);
      TSHA1Context Context;
      StartSHA1(Context);
      FeedSHA1(Context, Pad, 64);
      const uint32_t State[5] = {Context.A, Context.B, Context.C, Context.D, Context.E};
      Add(Fill == 0x36 ? "HMAC inner state" : "HMAC outer state", State, sizeof State);
    }
    WipeObject(Short);
  }

  // The tests' password in both forms, and as an HMAC-SHA1 key; returns the
  // index of its UTF-8 form.
  int AddPassword() {
    const size_t Utf8Size = sizeof SecretPasswordUtf8 - 1;
    const int Index = Add("password (UTF-8)", SecretPasswordUtf8, Utf8Size);
    Add("password (UTF-16)", SecretPasswordText, sizeof SecretPasswordText - sizeof(char16_t));
    AddHMACSHA1Key(reinterpret_cast<const uint8_t*>(SecretPasswordUtf8), Utf8Size);
    return Index;
  }

  // Registers a UTF-16 text of Count characters (at least 8) to be looked for
  // with its characters Stride bytes apart, for every even Stride from 2 to
  // MaxStride, in order and in reverse order (records of removed characters
  // hold them last first). Returns the secret's index.
  int AddStridedText(const char* Name, const char16_t* Text, size_t Count) {
    const int Index = static_cast<int>(FSecrets.size());
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Text);
    const size_t Size = Count * sizeof(char16_t);
    FSecrets.push_back({Name, FSecretBytes.size(), Size});
    for (size_t I = 0; I < Size; ++I) FSecretBytes.push_back(Bytes[I] ^ FMask[I % Piece]);
    for (size_t At = 0; At + StrideRun <= Count; ++At) {
      for (int Form = 0; Form < 2; ++Form) {
        const bool Backwards = Form == 1;
        // The run's characters as they lie in memory, from the lowest address;
        // a backward run starting at the text's character At + 7.
        char16_t Run[StrideRun];
        for (size_t K = 0; K < StrideRun; ++K)
          Run[K] = Text[Backwards ? At + StrideRun - 1 - K : At + K];
        uint8_t Masked[Piece];
        std::memcpy(Masked, Run, Piece);
        for (size_t I = 0; I < Piece; ++I) Masked[I] ^= FMask[I];
        TPiece P{};
        std::memcpy(&P.Lo, Masked, 8);
        std::memcpy(&P.Hi, Masked + 8, 8);
        P.Secret = Index;
        P.Offset = (Backwards ? At + StrideRun - 1 : At) * sizeof(char16_t);
        P.Reversed = Backwards;
        FStridePieces.push_back(P);
        FStrideFirst[Run[0] / 64] |= uint64_t{1} << (Run[0] % 64);
        const size_t Slot = FilterSlot(PairKey(Run[0], Run[1]));
        FStridePairs[Slot / 64] |= uint64_t{1} << (Slot % 64);
        WipeObject(Run);
      }
    }
    std::sort(FStridePieces.begin(), FStridePieces.end());
    return Index;
  }

  // Whether Data holds exactly the bytes of secret Index.
  bool Equals(int Index, const void* Data, size_t Size) const {
    const TSecret& S = FSecrets[static_cast<size_t>(Index)];
    if (Size != S.Size) return false;
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    uint8_t Diff = 0;
    for (size_t I = 0; I < Size; ++I)
      Diff |= static_cast<uint8_t>(Bytes[I] ^ FSecretBytes[S.At + I] ^ FMask[I % Piece]);
    return Diff == 0;
  }

  // Leaves a copy of the first piece of secret Index in a freed heap block
  // and returns where it lies: the scan must find it there.
  uintptr_t PlantFreedCopy(int Index) {
    auto* Block = static_cast<uint8_t*>(std::malloc(256));
    const TSecret& S = FSecrets[static_cast<size_t>(Index)];
    // Away from the allocator's bookkeeping at the start of a freed block.
    for (size_t I = 0; I < Piece; ++I) Block[64 + I] = FSecretBytes[S.At + I] ^ FMask[I];
    __asm__ volatile("" : : "r"(Block) : "memory");
    const uintptr_t Where = reinterpret_cast<uintptr_t>(Block) + 64;
    std::free(Block);
    return Where;
  }

  // Leaves the first eight characters of text Index (registered with
  // AddStridedText) Stride bytes apart, backwards with Backwards, in a freed
  // heap block and returns where the lowest lies: the scan must find it there.
  uintptr_t PlantFreedStridedCopy(int Index, size_t Stride, bool Backwards = false) {
    auto* Block = static_cast<uint8_t*>(std::malloc(64 + StrideRun * Stride));
    const TSecret& S = FSecrets[static_cast<size_t>(Index)];
    for (size_t K = 0; K < StrideRun; ++K) {
      const size_t From = (Backwards ? StrideRun - 1 - K : K) * sizeof(char16_t);
      for (size_t B = 0; B < sizeof(char16_t); ++B)
        Block[64 + K * Stride + B] = FSecretBytes[S.At + From + B] ^ FMask[From + B];
    }
    __asm__ volatile("" : : "r"(Block) : "memory");
    const uintptr_t Where = reinterpret_cast<uintptr_t>(Block) + 64;
    std::free(Block);
    return Where;
  }

  // Copies the first piece of secret Index to Out.
  void CopyFirstPiece(int Index, uint8_t (&Out)[Piece]) const {
    const TSecret& S = FSecrets[static_cast<size_t>(Index)];
    for (size_t I = 0; I < Piece; ++I) Out[I] = FSecretBytes[S.At + I] ^ FMask[I];
  }

  // Leaves a copy of the first piece of secret Index (byte-reversed with
  // Reversed, for a secret registered with AddMessage) in a frame of the
  // stack that has returned, from RunBelowFrame; answers the range and sets
  // Where to where the copy lies: a search of the range must find it there.
  TStackRange PlantStackCopy(int Index, uintptr_t& Where, bool Reversed = false);

  // Searches the memory; returns the number of pieces found (where the
  // first copies lie is kept for Report). Allocates nothing.
  size_t Scan() {
    FRegions.clear();
    ReadRegions();
    return SearchRegions();
  }

  // Searches only the memory from Begin to End (a range of the stack that
  // RunBelowFrame answered, say); returns the number of pieces found.
  size_t ScanRange(uintptr_t Begin, uintptr_t End) {
    FRegions.clear();
    FRegions.push_back({Begin, End});
    return SearchRegions();
  }

  // Whether the last scan could read the process's memory at all, and how
  // many regions it searched.
  bool Failed() const { return FFailed; }
  size_t RegionCount() const { return FRegions.size(); }
  // Whether the last scan found a piece at Where.
  bool FoundAt(uintptr_t Where) const {
    return std::any_of(FFinds.begin(), FFinds.end(),
                       [Where](const TFind& F) { return F.Where == Where; });
  }

  // Where the last scan found copies: the first piece of each (the first 32).
  const std::vector<TFind>& Finds() const { return FFinds; }

  // The pieces found by the last scan, one line each.
  std::string Report() const {
    std::string Out;
    for (const TFind& F : FFinds) {
      char Line[200];
      if (F.Stride != 0)
        std::snprintf(
            Line, sizeof Line, "%s, from byte %zu%s, a character every %zu bytes, at %#lx\n",
            FSecrets[static_cast<size_t>(F.Secret)].Name, F.Offset, F.Reversed ? " backwards" : "",
            F.Stride, static_cast<unsigned long>(F.Where));
      else
        std::snprintf(Line, sizeof Line, "%s, from byte %zu%s, at %#lx\n",
                      FSecrets[static_cast<size_t>(F.Secret)].Name, F.Offset,
                      F.Reversed ? " (byte-reversed)" : "", static_cast<unsigned long>(F.Where));
      Out += Line;
    }
    Out += std::to_string(FFound) + " pieces in all\n";
    return Out;
  }

 private:
  struct TSecret {
    const char* Name;
    size_t At, Size;
  };
  struct TPiece {
    uint64_t Lo, Hi;
    int Secret;
    size_t Offset;
    bool Reversed;
    bool operator<(const TPiece& O) const { return Lo != O.Lo ? Lo < O.Lo : Hi < O.Hi; }
  };
  struct TRegion {
    uintptr_t Begin, End;
  };
  static constexpr size_t FilterBits = 1 << 20;
  static constexpr size_t FilterWords = FilterBits / 64;
  static constexpr size_t MaxFinds = 32;
  // A strided text is found from this many characters in a row, at most
  // MaxStride bytes apart; such a run spans up to StrideWindow bytes.
  static constexpr size_t StrideRun = 8;
  static constexpr size_t MaxStride = 64;
  static constexpr size_t StrideWindow = (StrideRun - 1) * MaxStride + sizeof(char16_t);
  // Larger writable mappings are the sanitizers' shadow reservations.
  static constexpr uintptr_t LargestRegion = uintptr_t{64} << 30;

  int AddSecret(const char* Name, const void* Secret, size_t Size, size_t StartLimit,
                bool AlsoReversed) {
    const auto* Bytes = static_cast<const uint8_t*>(Secret);
    const int Index = static_cast<int>(FSecrets.size());
    FSecrets.push_back({Name, FSecretBytes.size(), Size});
    for (size_t I = 0; I < Size; ++I) FSecretBytes.push_back(Bytes[I] ^ FMask[I % Piece]);
    for (size_t At = 0; At + Piece <= Size && At < StartLimit; ++At) {
      for (int Form = 0; Form < (AlsoReversed ? 2 : 1); ++Form) {
        const bool Reversed = Form == 1;
        uint8_t Masked[Piece];
        for (size_t I = 0; I < Piece; ++I)
          Masked[I] = Bytes[At + (Reversed ? Piece - 1 - I : I)] ^ FMask[I];
        TPiece P{};
        std::memcpy(&P.Lo, Masked, 8);
        std::memcpy(&P.Hi, Masked + 8, 8);
        P.Secret = Index;
        P.Offset = At;
        P.Reversed = Reversed;
        FPieces.push_back(P);
        FFilter[FilterSlot(P.Lo) / 64] |= uint64_t{1} << (FilterSlot(P.Lo) % 64);
      }
    }
    std::sort(FPieces.begin(), FPieces.end());
    return Index;
  }

  static size_t FilterSlot(uint64_t Lo) {
    return static_cast<size_t>((Lo * 0x9E3779B97F4A7C15ull) >> 44) % FilterBits;
  }
  static uint64_t PairKey(char16_t First, char16_t Second) {
    return uint64_t{First} | uint64_t{Second} << 16;
  }

  // Reads the regions through /proc/self/mem and searches them.
  size_t SearchRegions() {
    FFinds.clear();
    FFound = 0;
    FRun = 0;
    ReadRegionChunks(Piece, [this](const uint8_t* Data, size_t Size, uintptr_t Address, bool) {
      SearchChunk(Data, Size, Address);
    });
    if (!FStridePieces.empty())
      ReadRegionChunks(StrideWindow,
                       [this](const uint8_t* Data, size_t Size, uintptr_t Address, bool Last) {
                         SearchStridedChunk(Data, Size, Address, Last);
                       });
    return FFound;
  }

  // Reads the regions a chunk at a time, each chunk of a region overlapping
  // the one before by Window - 1 bytes, and hands each to
  // Search(Data, Size, Address, Last), Last for the last chunk of its region.
  template <class F>
  void ReadRegionChunks(size_t Window, F&& Search) {
    const int Mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (Mem < 0) {
      FFailed = true;
      return;
    }
    for (const TRegion& R : FRegions) {
      for (uintptr_t At = R.Begin; At + Window <= R.End;) {
        const size_t Want = static_cast<size_t>(std::min<uintptr_t>(FChunk.size(), R.End - At));
        const ssize_t Got = ::pread(Mem, FChunk.data(), Want, static_cast<off_t>(At));
        if (Got < static_cast<ssize_t>(Window)) break;  // not readable after all
        const bool Last = static_cast<size_t>(Got) < Want || At + Want == R.End;
        Search(FChunk.data(), static_cast<size_t>(Got), At, Last);
        At += static_cast<size_t>(Got) - (Window - 1);
        if (static_cast<size_t>(Got) < Want) break;
      }
    }
    ::close(Mem);
  }

  // The writable private mappings from /proc/self/maps, less the stack, the
  // scanner's own chunk buffer and the sanitizers' shadow memory.
  void ReadRegions() {
    const int Maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (Maps < 0) {
      FFailed = true;
      return;
    }
    size_t Length = 0;
    for (ssize_t N; Length < FMaps.size() &&
                    (N = ::read(Maps, FMaps.data() + Length, FMaps.size() - Length)) > 0;)
      Length += static_cast<size_t>(N);
    ::close(Maps);
    const uintptr_t ChunkBegin = reinterpret_cast<uintptr_t>(FChunk.data());
    const uintptr_t ChunkEnd = ChunkBegin + FChunk.size();
    for (size_t Line = 0; Line < Length;) {
      size_t End = Line;
      while (End < Length && FMaps[End] != '\n') ++End;
      char* Text = FMaps.data() + Line;
      FMaps[End < Length ? End : Length - 1] = '\0';
      Line = End + 1;
      char* Rest = nullptr;
      const uintptr_t Begin = std::strtoull(Text, &Rest, 16);
      const uintptr_t Finish = std::strtoull(Rest + 1, &Rest, 16);
      if (std::strncmp(Rest, " rw-p", 5) != 0) continue;
      if (std::strstr(Rest, "[stack]") != nullptr) continue;
      if (Finish - Begin > LargestRegion) continue;
#ifdef MORVANE_TEST_ASAN
      // The shadow of the whole address space, 1/8 of it, from 0x7fff8000.
      if (Begin >= 0x7fff8000 && Finish <= 0x10007fff8000) continue;
#endif
#ifdef MORVANE_TEST_TSAN
      // The shadow and the meta shadow of the application's memory.
      if (Begin >= 0x010000000000 && Finish <= 0x200000000000) continue;
      if (Begin >= 0x300000000000 && Finish <= 0x340000000000) continue;
#endif
      // The chunk buffer holds copies of what the scan reads.
      if (Begin < ChunkEnd && ChunkBegin < Finish) {
        if (Begin < ChunkBegin) FRegions.push_back({Begin, ChunkBegin});
        if (ChunkEnd < Finish) FRegions.push_back({ChunkEnd, Finish});
        continue;
      }
      if (FRegions.size() < FRegions.capacity()) FRegions.push_back({Begin, Finish});
    }
  }

  // Reads only the scanner's own buffer: no sanitizer needs to watch it.
  __attribute__((no_sanitize("address", "thread"))) void SearchChunk(const uint8_t* Data,
                                                                     size_t Size,
                                                                     uintptr_t Address) {
    uint64_t MaskLo, MaskHi;
    std::memcpy(&MaskLo, FMask, 8);
    std::memcpy(&MaskHi, FMask + 8, 8);
    for (size_t I = 0; I + Piece <= Size; ++I) {
      uint64_t Lo;
      std::memcpy(&Lo, Data + I, 8);
      Lo ^= MaskLo;
      const size_t Slot = FilterSlot(Lo);
      if ((FFilter[Slot / 64] >> (Slot % 64) & 1) == 0) continue;
      uint64_t Hi;
      std::memcpy(&Hi, Data + I + 8, 8);
      Hi ^= MaskHi;
      TPiece Key{};
      Key.Lo = Lo;
      Key.Hi = Hi;
      const auto It = std::lower_bound(FPieces.begin(), FPieces.end(), Key);
      if (It == FPieces.end() || It->Lo != Lo || It->Hi != Hi) continue;
      ++FFound;
      // A longer copy matches at every byte: one line for the whole run. In a
      // reversed copy the offsets in the secret go down as the address goes up.
      const size_t Next = FRun + 1;
      const bool GoesOn = !FFinds.empty() && FFinds.back().Secret == It->Secret &&
                          FFinds.back().Reversed == It->Reversed &&
                          FFinds.back().Where + Next == Address + I &&
                          (It->Reversed ? FFinds.back().Offset == It->Offset + Next
                                        : FFinds.back().Offset + Next == It->Offset);
      if (GoesOn) {
        ++FRun;
      } else if (FFinds.size() < MaxFinds) {
        FFinds.push_back({It->Secret, It->Offset, Address + I, It->Reversed, 0});
        FRun = 0;
      }
    }
  }

  // Looks for the strided texts in a chunk: runs starting at each even
  // address from which a whole run at the largest stride still lies in the
  // chunk (the next chunk starts with the rest), or at any in a region's last
  // chunk. A run is looked up only when its first character starts a run of
  // a text and its first two characters follow each other in one.
  __attribute__((no_sanitize("address", "thread"))) void SearchStridedChunk(const uint8_t* Data,
                                                                            size_t Size,
                                                                            uintptr_t Address,
                                                                            bool Last) {
    const size_t Starts = Last ? Size : Size - (StrideWindow - 1);
    for (size_t I = Address & 1; I < Starts; I += 2) {
      char16_t First;
      std::memcpy(&First, Data + I, sizeof First);
      if ((FStrideFirst[First / 64] >> (First % 64) & 1) == 0) continue;
      for (size_t Stride = 2; Stride <= MaxStride; Stride += 2) {
        if (I + (StrideRun - 1) * Stride + sizeof(char16_t) > Size) break;
        char16_t Second;
        std::memcpy(&Second, Data + I + Stride, sizeof Second);
        const size_t Slot = FilterSlot(PairKey(First, Second));
        if ((FStridePairs[Slot / 64] >> (Slot % 64) & 1) == 0) continue;
        uint8_t Run[Piece];
        for (size_t K = 0; K < StrideRun; ++K)
          std::memcpy(Run + K * sizeof(char16_t), Data + I + K * Stride, sizeof(char16_t));
        for (size_t B = 0; B < Piece; ++B) Run[B] ^= FMask[B];
        TPiece Key{};
        std::memcpy(&Key.Lo, Run, 8);
        std::memcpy(&Key.Hi, Run + 8, 8);
        const auto It = std::lower_bound(FStridePieces.begin(), FStridePieces.end(), Key);
        if (It == FStridePieces.end() || It->Lo != Key.Lo || It->Hi != Key.Hi) continue;
        ++FFound;
        // A longer run matches at each of its characters: one line for it.
        const uintptr_t Where = Address + I;
        const bool GoesOn = std::any_of(FFinds.begin(), FFinds.end(), [&](const TFind& F) {
          if (F.Stride != Stride || F.Secret != It->Secret || F.Reversed != It->Reversed ||
              Where <= F.Where || (Where - F.Where) % Stride != 0)
            return false;
          const size_t Step = (Where - F.Where) / Stride * sizeof(char16_t);
          return It->Reversed ? F.Offset == It->Offset + Step : F.Offset + Step == It->Offset;
        });
        if (!GoesOn && FFinds.size() < MaxFinds)
          FFinds.push_back({It->Secret, It->Offset, Where, It->Reversed, Stride});
      }
    }
  }

  uint8_t FMask[Piece];
  std::vector<uint8_t> FSecretBytes;
  std::vector<TSecret> FSecrets;
  std::vector<TPiece> FPieces;
  std::vector<uint64_t> FFilter;
  std::vector<char> FMaps;
  std::vector<TRegion> FRegions;
  std::vector<uint8_t> FChunk;
  std::vector<TFind> FFinds;
  std::vector<TPiece> FStridePieces;   // each run of a strided text, as a piece
  std::vector<uint64_t> FStrideFirst;  // the characters that start a run
  std::vector<uint64_t> FStridePairs;  // filter of a run's first two characters
  size_t FFound = 0;
  size_t FRun = 0;  // further pieces of the last find's copy
  bool FFailed = false;
};

namespace stackdetail {

// The work runs this far below the caller's frame: the frames of the search
// that follows (a few KiB) stay above the range the work used.
inline constexpr size_t ReserveSize = 64 << 10;
// The range below the reserve that is cleared before the work and searched
// after it: more than the deepest chain of calls of the work inspected.
inline constexpr size_t WorkDepth = 48 << 10;

// Zeroes the WorkDepth bytes below its caller's frame, so that the search
// finds only what the work leaves there, and maps them if the stack has not
// grown that far yet.
[[gnu::noinline]] inline void ClearStackBelow() {
  unsigned char Block[WorkDepth];
  std::memset(Block, 0, sizeof Block);
  __asm__ __volatile__("" : : "r"(Block) : "memory");
}

// Runs Work(Argument) under a reserve of ReserveSize bytes and answers the
// lowest address of the reserve: the work's frames all lay below it. Work is
// hidden from the compiler, so it is called, never inlined into this frame
// where its locals could lie above the reserve.
[[gnu::noinline]] inline uintptr_t RunBelowReserve(void (*Work)(void*), void* Argument) {
  unsigned char Reserve[ReserveSize];
  __asm__ __volatile__("" : : "r"(Reserve) : "memory");
  ClearStackBelow();
  __asm__("" : "+r"(Work));
  Work(Argument);
  uintptr_t Bottom = reinterpret_cast<uintptr_t>(Reserve);
  __asm__ __volatile__("" : "+r"(Bottom) : : "memory");
  return Bottom;
}

}  // namespace stackdetail

// Runs Work (a callable without arguments) in frames below the caller's
// frame and answers the range of the stack those frames took, left as Work
// left it when it returned: for TSecretScan::ScanRange from the same frame as
// the call or one above it.
template <class F>
TStackRange RunBelowFrame(F&& Work) {
  using TWork = std::remove_reference_t<F>;
  const uintptr_t Bottom = stackdetail::RunBelowReserve(
      [](void* Argument) { (*static_cast<TWork*>(Argument))(); }, &Work);
  return {Bottom - stackdetail::WorkDepth, Bottom};
}

inline TStackRange TSecretScan::PlantStackCopy(int Index, uintptr_t& Where, bool Reversed) {
  const TSecret& S = FSecrets[static_cast<size_t>(Index)];
  return RunBelowFrame([&] {
    uint8_t Copy[Piece];
    for (size_t I = 0; I < Piece; ++I)
      Copy[Reversed ? Piece - 1 - I : I] = FSecretBytes[S.At + I] ^ FMask[I];
    __asm__ volatile("" : : "r"(Copy) : "memory");
    Where = reinterpret_cast<uintptr_t>(Copy);
  });
}

// The vector registers of the calling thread as SaveVectorRegisters found
// them, one after the other: zmm0-31 where the processor has AVX-512, else
// ymm0-15 where it has AVX, else xmm0-15.
struct TVectorRegisters {
  alignas(64) uint8_t Bytes[32 * 64];
  size_t Count, Width;  // registers, bytes each
  TStackRange Range() const {
    const auto Begin = reinterpret_cast<uintptr_t>(Bytes);
    return {Begin, Begin + Count * Width};
  }
};

namespace regdetail {

// Each stores the registers as they are on entry: the call before it and
// the stores themselves change none of them.
[[gnu::noinline, gnu::target("avx512f")]] inline void SaveWide(uint8_t* Out) {
  __asm__ volatile(
      "vmovdqu64 %%zmm0, 0(%0)\n\tvmovdqu64 %%zmm1, 64(%0)\n\t"
      "vmovdqu64 %%zmm2, 128(%0)\n\tvmovdqu64 %%zmm3, 192(%0)\n\t"
      "vmovdqu64 %%zmm4, 256(%0)\n\tvmovdqu64 %%zmm5, 320(%0)\n\t"
      "vmovdqu64 %%zmm6, 384(%0)\n\tvmovdqu64 %%zmm7, 448(%0)\n\t"
      "vmovdqu64 %%zmm8, 512(%0)\n\tvmovdqu64 %%zmm9, 576(%0)\n\t"
      "vmovdqu64 %%zmm10, 640(%0)\n\tvmovdqu64 %%zmm11, 704(%0)\n\t"
      "vmovdqu64 %%zmm12, 768(%0)\n\tvmovdqu64 %%zmm13, 832(%0)\n\t"
      "vmovdqu64 %%zmm14, 896(%0)\n\tvmovdqu64 %%zmm15, 960(%0)\n\t"
      "vmovdqu64 %%zmm16, 1024(%0)\n\tvmovdqu64 %%zmm17, 1088(%0)\n\t"
      "vmovdqu64 %%zmm18, 1152(%0)\n\tvmovdqu64 %%zmm19, 1216(%0)\n\t"
      "vmovdqu64 %%zmm20, 1280(%0)\n\tvmovdqu64 %%zmm21, 1344(%0)\n\t"
      "vmovdqu64 %%zmm22, 1408(%0)\n\tvmovdqu64 %%zmm23, 1472(%0)\n\t"
      "vmovdqu64 %%zmm24, 1536(%0)\n\tvmovdqu64 %%zmm25, 1600(%0)\n\t"
      "vmovdqu64 %%zmm26, 1664(%0)\n\tvmovdqu64 %%zmm27, 1728(%0)\n\t"
      "vmovdqu64 %%zmm28, 1792(%0)\n\tvmovdqu64 %%zmm29, 1856(%0)\n\t"
      "vmovdqu64 %%zmm30, 1920(%0)\n\tvmovdqu64 %%zmm31, 1984(%0)"
      :
      : "r"(Out)
      : "memory");
}

[[gnu::noinline, gnu::target("avx")]] inline void SaveAVX(uint8_t* Out) {
  __asm__ volatile(
      "vmovdqu %%ymm0, 0(%0)\n\tvmovdqu %%ymm1, 32(%0)\n\t"
      "vmovdqu %%ymm2, 64(%0)\n\tvmovdqu %%ymm3, 96(%0)\n\t"
      "vmovdqu %%ymm4, 128(%0)\n\tvmovdqu %%ymm5, 160(%0)\n\t"
      "vmovdqu %%ymm6, 192(%0)\n\tvmovdqu %%ymm7, 224(%0)\n\t"
      "vmovdqu %%ymm8, 256(%0)\n\tvmovdqu %%ymm9, 288(%0)\n\t"
      "vmovdqu %%ymm10, 320(%0)\n\tvmovdqu %%ymm11, 352(%0)\n\t"
      "vmovdqu %%ymm12, 384(%0)\n\tvmovdqu %%ymm13, 416(%0)\n\t"
      "vmovdqu %%ymm14, 448(%0)\n\tvmovdqu %%ymm15, 480(%0)"
      :
      : "r"(Out)
      : "memory");
}

[[gnu::noinline]] inline void SaveSSE(uint8_t* Out) {
  __asm__ volatile(
      "movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 16(%0)\n\t"
      "movdqu %%xmm2, 32(%0)\n\tmovdqu %%xmm3, 48(%0)\n\t"
      "movdqu %%xmm4, 64(%0)\n\tmovdqu %%xmm5, 80(%0)\n\t"
      "movdqu %%xmm6, 96(%0)\n\tmovdqu %%xmm7, 112(%0)\n\t"
      "movdqu %%xmm8, 128(%0)\n\tmovdqu %%xmm9, 144(%0)\n\t"
      "movdqu %%xmm10, 160(%0)\n\tmovdqu %%xmm11, 176(%0)\n\t"
      "movdqu %%xmm12, 192(%0)\n\tmovdqu %%xmm13, 208(%0)\n\t"
      "movdqu %%xmm14, 224(%0)\n\tmovdqu %%xmm15, 240(%0)"
      :
      : "r"(Out)
      : "memory");
}

}  // namespace regdetail

// Stores the calling thread's vector registers in Out. Called right after
// the work inspected, with nothing in between that uses vector registers.
inline void SaveVectorRegisters(TVectorRegisters& Out) {
  if (__builtin_cpu_supports("avx512f")) {
    regdetail::SaveWide(Out.Bytes);
    Out.Count = 32;
    Out.Width = 64;
  } else if (__builtin_cpu_supports("avx")) {
    regdetail::SaveAVX(Out.Bytes);
    Out.Count = 16;
    Out.Width = 32;
  } else {
    regdetail::SaveSSE(Out.Bytes);
    Out.Count = 16;
    Out.Width = 16;
  }
}

// Expects that the work that ran in Range left no piece of a secret there.
inline void ExpectNothingLeftIn(TSecretScan& Scan, TStackRange Range) {
  const size_t Found = Scan.ScanRange(Range.Begin, Range.End);
  ASSERT_FALSE(Scan.Failed());
  EXPECT_EQ(Found, 0u) << Scan.Report();
}

// Expects that a search of the stack finds a copy of secret Index (byte-
// reversed with Reversed) that a returned frame left there.
inline void ExpectStackScanFindsALeftCopy(TSecretScan& Scan, int Index, bool Reversed = false) {
  uintptr_t Where = 0;
  const TStackRange Range = Scan.PlantStackCopy(Index, Where, Reversed);
  Scan.ScanRange(Range.Begin, Range.End);
  EXPECT_TRUE(Scan.FoundAt(Where)) << Scan.Report();
}

// Expects that the work right before left no piece of a secret in the
// vector registers Registers holds.
inline void ExpectNothingLeftInRegisters(TSecretScan& Scan, const TVectorRegisters& Registers) {
  const TStackRange Range = Registers.Range();
  const size_t Found = Scan.ScanRange(Range.Begin, Range.End);
  ASSERT_FALSE(Scan.Failed());
  EXPECT_EQ(Found, 0u) << Scan.Report();
}

// Expects that a search of the registers finds the first piece of secret
// Index, put in a register as a core that forgot to clear it would leave it.
inline void ExpectRegisterScanFindsALeftCopy(TSecretScan& Scan, int Index) {
  uint8_t Piece[TSecretScan::Piece];
  Scan.CopyFirstPiece(Index, Piece);
  TVectorRegisters Registers;
  __asm__ volatile("movdqu (%0), %%xmm5" : : "r"(Piece) : "xmm5");
  SaveVectorRegisters(Registers);
  const TStackRange Range = Registers.Range();
  Scan.ScanRange(Range.Begin, Range.End);
  EXPECT_TRUE(Scan.FoundAt(Range.Begin + 5 * Registers.Width)) << Scan.Report();
  WipeObject(Piece);
  __asm__ volatile("pxor %%xmm5, %%xmm5" : : : "xmm5");
}

// Expects that the last work left no piece of a secret behind.
inline void ExpectNothingLeft(TSecretScan& Scan) {
  const size_t Found = Scan.Scan();
  ASSERT_FALSE(Scan.Failed());
  EXPECT_GT(Scan.RegionCount(), 0u);
  EXPECT_EQ(Found, 0u) << Scan.Report();
}

// Expects that the scan finds the start of text Index left with its
// characters Stride bytes apart (backwards with Backwards) in a freed block.
inline void ExpectScanFindsAFreedStridedCopy(TSecretScan& Scan, int Index, size_t Stride,
                                             bool Backwards = false) {
  const uintptr_t Where = Scan.PlantFreedStridedCopy(Index, Stride, Backwards);
  Scan.Scan();
  EXPECT_TRUE(Scan.FoundAt(Where)) << Scan.Report();
}

// Expects that the scan finds a copy of secret Index left in a freed block.
inline void ExpectScanFindsAFreedCopy(TSecretScan& Scan, int Index) {
  const uintptr_t Where = Scan.PlantFreedCopy(Index);
  Scan.Scan();
  EXPECT_TRUE(Scan.FoundAt(Where)) << Scan.Report();
}

}  // namespace testsupport
