#include "app/UKestCryptoFS.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/pack/SBRandom.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/SecureMemory.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Key set-up: 384 derived bits, of which bytes 0..31 are the key and bytes
// 16..31 the initial counter block.
constexpr int32_t DerivedBits = 384;
constexpr int64_t KeyLength = 32;
constexpr int64_t CounterStart = 16;
constexpr int32_t CounterSize = 16;
constexpr int32_t SaltRandomBytes = 8;

// Largest run of counter blocks encrypted in one call (1 GiB of keystream);
// only a single transfer larger than that is split.
constexpr int64_t MaxKeystreamPiece = int64_t{1} << 30;

void GrowTo(ByteArray& Buffer, size_t Size) {
  if (Buffer.size() < Size) Buffer.resize(Size);
}

void CheckRange(const std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || static_cast<uint64_t>(Offset) + static_cast<uint64_t>(Count) > Buffer.size())
    throw ERangeError(SRangeError);
}

// Data[k] ^= Keystream[k] for k < Count, 32 bytes at a time in two 16-byte
// vector words, then eight bytes, then single bytes.
void XorBytes(uint8_t* __restrict Data, const uint8_t* __restrict Keystream, int64_t Count) {
  using TWide = uint64_t __attribute__((vector_size(16)));
  int64_t k = 0;
  for (; k + 32 <= Count; k += 32) {
    TWide D0, D1, K0, K1;
    std::memcpy(&D0, Data + k, 16);
    std::memcpy(&D1, Data + k + 16, 16);
    std::memcpy(&K0, Keystream + k, 16);
    std::memcpy(&K1, Keystream + k + 16, 16);
    D0 ^= K0;
    D1 ^= K1;
    std::memcpy(Data + k, &D0, 16);
    std::memcpy(Data + k + 16, &D1, 16);
  }
  for (; k + 8 <= Count; k += 8) {
    uint64_t D, K;
    std::memcpy(&D, Data + k, 8);
    std::memcpy(&K, Keystream + k, 8);
    D ^= K;
    std::memcpy(Data + k, &D, 8);
  }
  for (; k < Count; ++k) Data[k] ^= Keystream[k];
}

// Writes m consecutive counter blocks from Counter on, and leaves Counter at
// the block after them: the same blocks as copying Counter and applying
// IncrementCounter m times, with the 128-bit counter held in two words (the
// high word's bytes change only on a carry out of the low word).
void FillCounterBlocks(uint8_t* Blocks, ByteArray& Counter, int64_t m) {
  uint64_t Hi, Lo;
  std::memcpy(&Hi, Counter.data(), 8);
  std::memcpy(&Lo, Counter.data() + 8, 8);
  Hi = __builtin_bswap64(Hi);
  Lo = __builtin_bswap64(Lo);
  uint64_t BHi = __builtin_bswap64(Hi);
  for (int64_t k = 0; k < m; ++k) {
    const uint64_t BLo = __builtin_bswap64(Lo);
    std::memcpy(Blocks + 16 * k, &BHi, 8);
    std::memcpy(Blocks + 16 * k + 8, &BLo, 8);
    if (++Lo == 0) BHi = __builtin_bswap64(++Hi);
  }
  Hi = __builtin_bswap64(Hi);
  Lo = __builtin_bswap64(Lo);
  std::memcpy(Counter.data(), &Hi, 8);
  std::memcpy(Counter.data() + 8, &Lo, 8);
}

}  // namespace

int ReadKestHeader(int H, uint8_t (&Header)[KestHeaderSize]) {
  size_t Got = 0;
  while (Got < KestHeaderSize) {
    const ssize_t N = ::read(H, Header + Got, KestHeaderSize - Got);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return errno;
    if (N == 0) break;
    Got += static_cast<size_t>(N);
  }
  return 0;
}

std::u16string KestSaltOf(const uint8_t* Header) {
  return UTF8ToUTF16(Header, KestHeaderSize);
}

ByteArray DeriveKestKey(const std::u16string& Password, const std::u16string& Salt) {
  return TElSymmetricKeyMaterial::DeriveKeyMaterial(DerivedBits, Password, TextToUTF8Bytes(Salt),
                                                    DefaultDeriveKeyIterations,
                                                    TSBKeyDerivationAlgorithm::kdaPKCS5v2);
}

void AddToCounter(ByteArray& Counter, uint64_t q) {
  unsigned Carry = 0;
  for (size_t k = 0; k < Counter.size(); ++k) {
    const size_t i = Counter.size() - 1 - k;
    const unsigned Addend = k < 8 ? static_cast<unsigned>((q >> (8 * k)) & 0xFF) : 0;
    if (k >= 8 && Carry == 0) break;
    const unsigned Sum = Counter[i] + Addend + Carry;
    Counter[i] = static_cast<uint8_t>(Sum);
    Carry = Sum >> 8;
  }
}

void IncrementCounter(ByteArray& Counter) {
  for (size_t k = Counter.size(); k-- > 0;) {
    if (++Counter[k] != 0) break;
  }
}

// ---- construction and destruction

TKestCryptoFileStream::TKestCryptoFileStream(const std::string& AFileName, uint16_t Mode,
                                             uint32_t Rights)
    : TKestBaseFS(AFileName, Mode, Rights) {}

TKestCryptoFileStream::TKestCryptoFileStream(int Handle, const std::string& AFileName)
    : TKestBaseFS(Handle, AFileName) {}

std::unique_ptr<TKestCryptoFileStream> TKestCryptoFileStream::Create(
    const std::string& AFileName, const std::u16string& APassword, uint16_t Mode) {
  return Create(AFileName, APassword, Mode, 0);
}

std::unique_ptr<TKestCryptoFileStream> TKestCryptoFileStream::Create(
    const std::string& AFileName, const std::u16string& APassword, uint16_t Mode, uint32_t Rights) {
  // A set-up that fails destroys the stream, which closes the file.
  std::unique_ptr<TKestCryptoFileStream> Stream(new TKestCryptoFileStream(AFileName, Mode, Rights));
  Stream->SetUp(APassword, Mode);
  return Stream;
}

std::unique_ptr<TKestCryptoFileStream> TKestCryptoFileStream::Create(
    std::unique_ptr<TFileStream> File, const std::u16string& APassword, const TAheadKeyRef& Ahead) {
  const std::string FileName = File->FileName();
  std::unique_ptr<TKestCryptoFileStream> Stream(
      new TKestCryptoFileStream(File->ReleaseHandle(), FileName));
  Stream->SetUp(APassword, fmOpenRead, Ahead);
  return Stream;
}

void TKestCryptoFileStream::SetUp(const std::u16string& APassword, uint16_t Mode,
                                  const TAheadKeyRef& Ahead) {
  FCrypto = TElAESSymmetricCrypto::Create(algAES256, TSBSymmetricCryptoMode::cmECB);
  if ((Mode & 0xFF00) == 0xFF00) {
    WriteSaltHeader();
    SetupKey(APassword, ByteArray());
    return;
  }
  uint8_t Header[KestHeaderSize] = {};
  ReadSaltHeader(Header);
  ByteArray Derived;
  // A key derived ahead serves only the file it was read from, with this
  // very header: it depends on nothing else.
  TFileIdentity Id;
  if (Ahead.Keys != nullptr && IdentityOf(Handle(), Id))
    Derived = Ahead.Keys->Take(Ahead.File, Header, Id, APassword);
  WipeMemory(Header, sizeof Header);
  SetupKey(APassword, Derived);
}

TKestCryptoFileStream::~TKestCryptoFileStream() {
  if (FCrypto && FCrypto->KeyMaterial() != nullptr) FCrypto->SetKeyMaterial(nullptr);
  FKeyMaterial.reset();
  FCrypto.reset();
  // The file handle is closed by the base stream.
}

// ---- header and key

void TKestCryptoFileStream::ReadSaltHeader(uint8_t (&Header)[KestHeaderSize]) {
  // A header that cannot be read is the system's error, as any other failed
  // read of the stream.
  if (const int Err = ReadKestHeader(Handle(), Header)) {
    errno = Err;
    RaiseReadError(-1);
  }
  FSalt = KestSaltOf(Header);
}

void TKestCryptoFileStream::WriteSaltHeader() {
  uint8_t Random[SaltRandomBytes];
  FillRandomBytes(Random, sizeof Random);
  char Hex[2 * SaltRandomBytes + 1];
  for (int32_t i = 0; i < SaltRandomBytes; ++i)
    std::snprintf(Hex + 2 * i, 3, "%02X", static_cast<unsigned>(Random[i]));
  FSalt = U16(std::string(Hex, 2 * SaltRandomBytes));
  const ByteArray Header = TextToUTF8Bytes(FSalt);
  THandleStream::Write(Header.data(), static_cast<int32_t>(Header.size()));
}

void TKestCryptoFileStream::SetupKey(const std::u16string& APassword, const ByteArray& Derived) {
  if (FCrypto->KeyMaterial() != nullptr) {
    FCrypto->SetKeyMaterial(nullptr);
    FKeyMaterial.reset();
  }
  FIVSize = CounterSize;
  FKeyMaterial = TElSymmetricKeyMaterial::Create();
  FCrypto->SetKeyMaterial(FKeyMaterial.get());
  const ByteArray D = Derived.empty() ? DeriveKestKey(APassword, FSalt) : Derived;
  FEncryptionKey = CopyByteRange(D, 0, KeyLength);
  FEncryptionIV = CopyByteRange(D, CounterStart, FIVSize);
  FKeyMaterial->SetKey(FEncryptionKey);
  FKeyMaterial->SetIV(FEncryptionIV);
  FCrypto->SetPadding(TSBSymmetricCipherPadding::cpNone);
  FCrypto->InitializeEncryption();
}

// ---- positions

int64_t TKestCryptoFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t FileOffset = Offset;
  // An offset that cannot be moved past the header is refused like any
  // impossible seek.
  if (Origin == TSeekOrigin::soBeginning &&
      __builtin_add_overflow(Offset, KestHeaderSize, &FileOffset))
    return -1 - KestHeaderSize;
  return THandleStream::Seek(FileOffset, Origin) - KestHeaderSize;
}

void TKestCryptoFileStream::SetSize(int64_t NewSize) {
  if (NewSize < 0)
    throw EStreamError(Format("Cannot set the size to %lld: the file's header would be cut",
                              static_cast<long long>(NewSize)));
  THandleStream::SetSize(NewSize);
}

int64_t TKestCryptoFileStream::TransferPosition(const char* What) {
  const int64_t p = Seek(0, TSeekOrigin::soCurrent);
  if (p < 0) {
    const std::string Name = BytesToDisplayText(FileName());
    if (p == -1 - KestHeaderSize)
      throw EKestStreamPositionError(
          Format("Cannot %s \"%s\": its position cannot be found", What, Name.c_str()));
    throw EKestStreamPositionError(
        Format("Cannot %s \"%s\" at position %lld: it lies inside the 16-byte header", What,
               Name.c_str(), static_cast<long long>(p)));
  }
  return p;
}

// ---- keystream

void TKestCryptoFileStream::ApplyKeystream(uint8_t* Data, int64_t Position, int32_t Count) {
  if (Count <= 0) return;
  // The counter block is the initial block's length, always 16 bytes.
  constexpr int64_t B = CounterSize;
  int64_t q = Position / B;
  int64_t r = Position % B;
  int64_t Left = Count;
  // The counter of block q, from the initial counter block.
  FCounter = FEncryptionIV;
  AddToCounter(FCounter, static_cast<uint64_t>(q));
  while (Left > 0) {
    // Blocks covering keystream bytes r .. r + n - 1 of the window at block q.
    const int64_t n = std::min(Left, MaxKeystreamPiece - r);
    const int64_t m = (r + n + B - 1) / B;
    const size_t Bytes = static_cast<size_t>(m * B);
    GrowTo(FCounterBlocks, Bytes);
    GrowTo(FKeystream, Bytes);
    FillCounterBlocks(FCounterBlocks.data(), FCounter, m);
    int32_t OutSize = static_cast<int32_t>(Bytes);
    FCrypto->EncryptUpdate(FCounterBlocks.data(), static_cast<int32_t>(Bytes), FKeystream.data(),
                           OutSize);
    XorBytes(Data, FKeystream.data() + r, n);
    Data += n;
    Left -= n;
    r = 0;  // a further piece starts at the block FCounter now holds
  }
  // The xor leaves its last keystream words in vector registers.
  ClearVectorRegisters();
}

// ---- reads and writes

int32_t TKestCryptoFileStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t p = TransferPosition("read");
  const int32_t n = THandleStream::Read(Buffer, Count);
  // The bytes read go through an array of n bytes, which cannot be negative.
  if (n < 0) throw ERangeError(SRangeError);
  ApplyKeystream(static_cast<uint8_t*>(Buffer), p, n);
  return n;
}

int32_t TKestCryptoFileStream::Read(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  CheckRange(Buffer, Offset, Count);
  const int64_t p = TransferPosition("read");
  const int32_t n = THandleStream::Read(Buffer.data() + Offset, Count);
  if (n > 0) ApplyKeystream(Buffer.data() + Offset, p, n);
  return n;
}

int32_t TKestCryptoFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t p = TransferPosition("write");
  GrowTo(FWriteCopy, static_cast<size_t>(Count));
  std::memcpy(FWriteCopy.data(), Buffer, static_cast<size_t>(Count));
  ApplyKeystream(FWriteCopy.data(), p, Count);
  return THandleStream::Write(FWriteCopy.data(), Count);
}

int32_t TKestCryptoFileStream::Write(const std::vector<uint8_t>& Buffer, int32_t Offset,
                                     int32_t Count) {
  if (Count <= 0) return 0;
  CheckRange(Buffer, Offset, Count);
  return Write(Buffer.data() + Offset, Count);
}
