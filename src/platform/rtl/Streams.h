// Run-time library stand-in: streams over memory and file handles.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/SecureMemory.h"
#include "platform/rtl/SysUtils.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Stream and file errors; those caused by a failed system call carry the
// system's error number (0 when there is none).
class EStreamError : public Exception {
 public:
  explicit EStreamError(std::string Message, int SystemError = 0)
      : Exception(std::move(Message)), FSystemError(SystemError) {}
  int SystemError() const noexcept { return FSystemError; }

 private:
  int FSystemError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// The platform's range error ("Range check error").
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";

// Raises EReadError for a read that moved N bytes: with the system's reason
// when it failed (N < 0) and errno, cleared before the call, holds one;
// SReadError alone otherwise.
[[noreturn]] void RaiseReadError(int32_t N);
inline constexpr const char* SRangeError = "Range check error";

// Largest piece CopyFrom moves at a time.
inline constexpr int64_t MaxCopyBufferSize = 61440;

// File modes: the access in the low bits, the share mode in the next nibble,
// and 0xFF in the top byte for "create, or empty an existing file".
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
inline constexpr uint16_t fmCreate = 0xFF00;

// Abstract stream. Read and Write return the count done (-1 when the system
// call fails, errno then holding its reason); Seek returns the new position.
// ReadBuffer and WriteBuffer raise "Stream read error" / "Stream write error"
// when fewer bytes move; when a call failed with a reason, it follows the text
// ("Stream write error: No space left on device") and is the error's number.
class TStream {
 public:
  virtual ~TStream() = default;

  virtual int32_t Read(void* Buffer, int32_t Count);
  virtual int32_t Write(const void* Buffer, int32_t Count);
  // Byte-array forms; by default they call the untyped forms on Buffer[Offset..].
  virtual int32_t Read(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Write(const std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count);
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin);

  int64_t Position();
  void SetPosition(int64_t Value);
  // Size found by seeking to the end; the position is restored afterwards.
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize);

  void ReadBuffer(void* Buffer, int64_t Count);
  void ReadBuffer(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  void WriteBuffer(const std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count);

  // Copies Count bytes from Source's current position; Count <= 0 copies the
  // whole of Source from its start. Pieces of at most MaxCopyBufferSize bytes.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// Growable in-memory stream; its bytes (a saved key, say) are wiped when it
// gives them back.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(ByteArray Data) : FData(std::move(Data)) {}

  using TStream::Read;
  using TStream::Write;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  const ByteArray& Bytes() const { return FData; }

 private:
  ByteArray FData;
  int64_t FPosition = 0;
};

// Stream over an operating-system file descriptor, which it owns.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int Handle) : FHandle(Handle) {}
  ~THandleStream() override;

  using TStream::Read;
  using TStream::Write;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Seeks (through the virtual Seek) to NewSize, then truncates or extends
  // the file at the resulting position.
  void SetSize(int64_t NewSize) override;

  int Handle() const { return FHandle; }
  // Gives up the descriptor, which the caller then owns; the stream is left
  // without one.
  int ReleaseHandle();

 protected:
  THandleStream() = default;
  int FHandle = -1;
};

// File stream. A mode whose top byte is 0xFF creates the file (or empties an
// existing one) for reading and writing; other modes open an existing file
// with the access in the low bits. Failures raise EFOpenError
// ("Cannot open file "%s". %s") or EFCreateError ("Cannot create file "%s". %s")
// with the system's reason.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  TFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights);
  // Takes over Handle, a file the caller opened, known as FileName.
  TFileStream(int Handle, const std::string& FileName);

  const std::string& FileName() const { return FFileName; }

 private:
  void Open(uint16_t Mode, uint32_t Rights);
  std::string FFileName;
};
