// The Morvane file stream. A Morvane file is a 16-byte salt header (16 bytes
// of UTF-8 text) followed by the payload: the plain content XORed with an
// AES-256 counter-mode keystream. The key comes from the password and the salt
// (PBKDF2 with HMAC-SHA1, 2048 iterations, 48 bytes D; key D[0..31], initial
// counter block D[16..31]).
//
// TKestCryptoFileStream reads or writes the header when it is made, derives
// the key, and then shows the payload as a plain stream: positions and sizes
// leave the header out, reads return plain bytes, writes store encrypted
// bytes, at any position and in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/UKestBaseFileStream.h"
#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBTypes.h"
#include "platform/rtl/FileIdentity.h"
#include "platform/rtl/SecureMemory.h"
#include "platform/rtl/Streams.h"

// Length of the salt header that precedes the payload.
inline constexpr int64_t KestHeaderSize = 16;

// How a file's key is made, for the stream and for whoever derives keys
// ahead of it:
//   1. its header is read (ReadKestHeader);
//   2. the salt is the header read as text (KestSaltOf);
//   3. 48 bytes are derived from the password and the salt (DeriveKestKey):
//      bytes 0..31 are the AES-256 key, bytes 16..31 the initial counter
//      block.

// Reads the salt header of the open file H from its position into Header:
// bytes the file does not have stay zero. The system may hand the header
// over in pieces; only the end of the file stops the reading early. Returns
// 0, or the system's error.
int ReadKestHeader(int H, uint8_t (&Header)[KestHeaderSize]);
// The salt the KestHeaderSize bytes at Header hold: read as strict UTF-8 text,
// zero bytes staying as U+0000; bytes that are not UTF-8 raise the encoding
// error.
std::u16string KestSaltOf(const uint8_t* Header);
// The 48 bytes a file's key comes from: PBKDF2 with HMAC-SHA1 and 2048
// iterations of the password and the salt written back as UTF-8 bytes.
ByteArray DeriveKestKey(const std::u16string& Password, const std::u16string& Salt);

// Keys derived ahead of the streams that use them, by whoever derives them.
class TKeyAheadSource {
 public:
  virtual ~TKeyAheadSource() = default;
  // The 48 derived bytes for the listed file File, as its stream opens it:
  // when it was derived from exactly Header, for a file Id may still be, with
  // Password. Else empty, and the stream derives the key itself.
  virtual ByteArray Take(size_t File, const uint8_t (&Header)[KestHeaderSize],
                         const TFileIdentity& Id, const std::u16string& Password) = 0;
};

// Where the stream of one listed file may find its key derived ahead: the
// run's keys ahead (none when it derives none) and the file's index in the
// listing.
struct TAheadKeyRef {
  TKeyAheadSource* Keys = nullptr;
  size_t File = 0;
};

// Raised by a read or write whose position lies before the payload (inside
// the header): a seek there, a file shorter than its header.
class EKestStreamPositionError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Counter := (Counter + q) mod 2^(8 x length), both read big-endian; q is
// added at the last 8 bytes and the carry runs toward the first byte.
void AddToCounter(ByteArray& Counter, uint64_t q);
// Counter := Counter + 1, big-endian; all 0xFF becomes all 0x00.
void IncrementCounter(ByteArray& Counter);

class TKestCryptoFileStream : public TKestBaseFS {
 public:
  // Opens FileName (or creates it, when the top byte of Mode is 0xFF), reads
  // (or writes) the salt header and derives the key from APassword. Any
  // failure closes the file and passes on unchanged: "Cannot open file ...",
  // "Cannot create file ...", the header's encoding error, crypto errors. A
  // read of the header that the system refuses raises EReadError "Stream read
  // error: <the system's reason>"; a file shorter than the header is read
  // with its missing bytes zero.
  static std::unique_ptr<TKestCryptoFileStream> Create(const std::string& AFileName,
                                                       const std::u16string& APassword,
                                                       uint16_t Mode);
  static std::unique_ptr<TKestCryptoFileStream> Create(const std::string& AFileName,
                                                       const std::u16string& APassword,
                                                       uint16_t Mode, uint32_t Rights);
  // Reads the salt header of File, a file opened for reading at its start,
  // which the stream takes over, and derives the key, or takes the key
  // derived ahead for this file when there is one (TKeyAheadSource::Take: the
  // header just read is the one read ahead and the file the one it was read
  // from); failures as above.
  static std::unique_ptr<TKestCryptoFileStream> Create(std::unique_ptr<TFileStream> File,
                                                       const std::u16string& APassword,
                                                       const TAheadKeyRef& Ahead = {});
  ~TKestCryptoFileStream() override;

  const std::u16string& Salt() const { return FSalt; }
  const ByteArray& EncryptionKey() const { return FEncryptionKey; }
  const ByteArray& EncryptionIV() const { return FEncryptionIV; }
  int32_t IVSize() const { return FIVSize; }

  // Reads and writes at the current logical position. They return the count
  // done (-1 when the system call fails). A call of at least one byte at a
  // logical position below 0 raises EKestStreamPositionError and moves
  // nothing. An untyped read whose system call fails raises "Range check error".
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Byte-array forms on Buffer[Offset .. Offset + Count - 1]; a range outside
  // Buffer raises "Range check error". Writes never change the caller's bytes.
  int32_t Read(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) override;
  // Logical positions: file position - 16. A seek the system refuses returns -17.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The file becomes NewSize + 16 bytes long; a negative size is refused,
  // since it would cut into the header.
  void SetSize(int64_t NewSize) override;

 protected:
  TKestCryptoFileStream(const std::string& AFileName, uint16_t Mode, uint32_t Rights);
  TKestCryptoFileStream(int Handle, const std::string& AFileName);

 private:
  void SetUp(const std::u16string& APassword, uint16_t Mode, const TAheadKeyRef& Ahead = {});
  void ReadSaltHeader(uint8_t (&Header)[KestHeaderSize]);
  void WriteSaltHeader();
  // Derives the key from the password and the salt, unless Derived holds the
  // derived bytes already.
  void SetupKey(const std::u16string& APassword, const ByteArray& Derived);
  // XORs Count bytes of Data, lying at logical position Position (>= 0), with
  // the keystream.
  void ApplyKeystream(uint8_t* Data, int64_t Position, int32_t Count);
  // The logical position for a transfer of Count bytes; below 0 raises.
  int64_t TransferPosition(const char* What);

  std::u16string FSalt;
  ByteArray FEncryptionKey;
  ByteArray FEncryptionIV;
  int32_t FIVSize = 0;
  std::unique_ptr<TElAESSymmetricCrypto> FCrypto;
  // The key material attached to FCrypto; the front end does not own it.
  std::unique_ptr<TElSymmetricKeyMaterial> FKeyMaterial;

  // Scratch memory, kept for the stream's life and grown to the largest call:
  // the running counter, the counter blocks, their encryption, and the copy a
  // write encrypts.
  ByteArray FCounter;
  ByteArray FCounterBlocks;
  ByteArray FKeystream;
  ByteArray FWriteCopy;
};
