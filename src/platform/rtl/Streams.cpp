/*
 * Byte streams in the manner of a run-time library: a base TStream whose Read, Write, Seek and
 * SetSize throw unless a derived stream overrides them, an in-memory stream, and streams over a
 * file descriptor. The base builds every whole-buffer transfer, Size, Position and CopyFrom out of
 * those few virtual calls. ReadBuffer and WriteBuffer loop over partial transfers and clear errno
 * before each call. A failed call therefore raises an error carrying the system's reason, while a
 * call that moved nothing raises one without a reason. TFileStream maps the mode word to open
 * flags and refuses folders.
 */
#include "platform/rtl/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
[[noreturn]] void NotSupported() {
  throw EStreamError("Stream operation not supported");
}

// The read or write error after a call that moved N bytes (N < 0: it failed,
// and errno, cleared before the call, holds its reason if it has one).
template <typename TError>
[[noreturn]] void RaiseTransferError(const char* Text, int32_t N) {
  // Only a negative N consults errno. A return of 0 (end of data, nothing written) or a failure
  // that left errno at 0 gives the bare message.
  const int Err = N < 0 ? errno : 0;
  if (Err == 0) throw TError(Text);
  throw TError(Format("%s: %s", Text, std::strerror(Err)), Err);
}
}  // namespace

void RaiseReadError(int32_t N) {
  RaiseTransferError<EReadError>(SReadError, N);
}

int32_t TStream::Read(void*, int32_t) {
  NotSupported();
}
int32_t TStream::Write(const void*, int32_t) {
  NotSupported();
}
int64_t TStream::Seek(int64_t, TSeekOrigin) {
  NotSupported();
}

// Count <= 0 returns before Offset is checked. The sum is formed in 64 bits so it cannot wrap:
// with a buffer of 10 bytes, Offset 8 and Count 3 give 11 > 10 and throw.
int32_t TStream::Read(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  if (Offset < 0 || static_cast<uint64_t>(Offset) + static_cast<uint64_t>(Count) > Buffer.size())
    throw ERangeError(SRangeError);
  return Read(Buffer.data() + Offset, Count);
}

int32_t TStream::Write(const std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  if (Offset < 0 || static_cast<uint64_t>(Offset) + static_cast<uint64_t>(Count) > Buffer.size())
    throw ERangeError(SRangeError);
  return Write(Buffer.data() + Offset, Count);
}

int64_t TStream::Position() {
  return Seek(0, TSeekOrigin::soCurrent);
}
void TStream::SetPosition(int64_t Value) {
  Seek(Value, TSeekOrigin::soBeginning);
}

// The position is put back after the seek to the end, so asking the size does not move the stream.
int64_t TStream::Size() {
  const int64_t Pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t Result = Seek(0, TSeekOrigin::soEnd);
  Seek(Pos, TSeekOrigin::soBeginning);
  return Result;
}

void TStream::SetSize(int64_t) {
  NotSupported();
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  auto* P = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    // Pieces of at most 2^30 bytes fit the int32_t count: 3 GiB is read as three pieces, each of
    // which may itself come in shorter reads.
    const int32_t Piece = static_cast<int32_t>(std::min<int64_t>(Count, 0x40000000));
    // Without this, a failure that sets no errno would report a stale reason left by an earlier
    // call.
    errno = 0;
    const int32_t N = Read(P, Piece);
    if (N <= 0) RaiseReadError(N);
    P += N;
    Count -= N;
  }
}

// Each piece goes through the range-checked Read, so a bad Offset or Count throws ERangeError
// before anything is read.
void TStream::ReadBuffer(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  while (Count > 0) {
    errno = 0;
    const int32_t N = Read(Buffer, Offset, Count);
    if (N <= 0) RaiseReadError(N);
    Offset += N;
    Count -= N;
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  const auto* P = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    const int32_t Piece = static_cast<int32_t>(std::min<int64_t>(Count, 0x40000000));
    errno = 0;
    const int32_t N = Write(P, Piece);
    if (N <= 0) RaiseTransferError<EWriteError>(SWriteError, N);
    P += N;
    Count -= N;
  }
}

void TStream::WriteBuffer(const std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  while (Count > 0) {
    errno = 0;
    const int32_t N = Write(Buffer, Offset, Count);
    if (N <= 0) RaiseTransferError<EWriteError>(SWriteError, N);
    Offset += N;
    Count -= N;
  }
}

// Count <= 0 means the whole Source: it is rewound and its Size is copied. A Size of 100 with a
// larger MaxCopyBufferSize gives one buffer of 100 bytes and a single pass. A negative Size makes
// BufSize negative and throws.
int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count <= 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  const int64_t BufSize = std::min(Count, MaxCopyBufferSize);
  if (BufSize < 0) throw ERangeError(SRangeError);
  std::vector<uint8_t> Buffer(static_cast<size_t>(BufSize));
  const int64_t Result = Count;
  while (Count > 0) {
    const int32_t N = static_cast<int32_t>(std::min(Count, BufSize));
    Source.ReadBuffer(Buffer, 0, N);
    WriteBuffer(Buffer, 0, N);
    Count -= N;
  }
  return Result;
}

// ---- TMemoryStream

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  // A position before the start or at or past the end reads nothing, which callers see as the end
  // of the data.
  if (Count <= 0 || FPosition < 0) return 0;
  const int64_t Avail = static_cast<int64_t>(FData.size()) - FPosition;
  if (Avail <= 0) return 0;
  const int32_t N = static_cast<int32_t>(std::min<int64_t>(Count, Avail));
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  // Writing beyond the end grows FData to End: size 4, position 6 and Count 2 give a size of 8.
  const int64_t End = FPosition + Count;
  if (End > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(End));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = End;
  return Count;
}

// No bounds are checked: the position may lie before the start or past the end, and Read and Write
// deal with it.
int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning:
      FPosition = Offset;
      break;
    case TSeekOrigin::soCurrent:
      FPosition += Offset;
      break;
    case TSeekOrigin::soEnd:
      FPosition = static_cast<int64_t>(FData.size()) + Offset;
      break;
  }
  return FPosition;
}

// A negative size empties the stream, and a position past the new end is pulled back to it.
void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  FPosition = std::min<int64_t>(FPosition, static_cast<int64_t>(FData.size()));
}

// ---- THandleStream

THandleStream::~THandleStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// Afterwards the destructor closes nothing: the caller owns the returned descriptor.
int THandleStream::ReleaseHandle() {
  const int H = FHandle;
  FHandle = -1;
  return H;
}

// Interrupted calls are retried. A real failure returns -1 and leaves read's errno for
// RaiseTransferError.
int32_t THandleStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  ssize_t N;
  do {
    N = ::read(FHandle, Buffer, static_cast<size_t>(Count));
  } while (N < 0 && errno == EINTR);
  return N < 0 ? -1 : static_cast<int32_t>(N);
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  ssize_t N;
  do {
    N = ::write(FHandle, Buffer, static_cast<size_t>(Count));
  } while (N < 0 && errno == EINTR);
  return N < 0 ? -1 : static_cast<int32_t>(N);
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t R = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
  return R < 0 ? -1 : static_cast<int64_t>(R);
}

// The size is taken from where lseek actually landed. A failed seek leaves At negative and raises
// with errno.
void THandleStream::SetSize(int64_t NewSize) {
  Seek(NewSize, TSeekOrigin::soBeginning);
  const off_t At = ::lseek(FHandle, 0, SEEK_CUR);
  if (At < 0 || ::ftruncate(FHandle, At) != 0)
    throw EStreamError(Format("Cannot set the stream size: %s", std::strerror(errno)));
}

// ---- TFileStream

namespace {
// Raises the create or open error for FileName with the system's reason for Err.
[[noreturn]] void RaiseOpenError(const std::string& FileName, bool Create, int Err) {
  const std::string Shown = BytesToDisplayText(FileName);
  const std::string Reason = std::strerror(Err);
  if (Create)
    throw EFCreateError(Format("Cannot create file \"%s\". %s", Shown.c_str(), Reason.c_str()),
                        Err);
  throw EFOpenError(Format("Cannot open file \"%s\". %s", Shown.c_str(), Reason.c_str()), Err);
}
}  // namespace

// The mode 0666 is reduced by the process umask inside open.
TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName) {
  Open(Mode, 0666);
}

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights)
    : FFileName(FileName) {
  Open(Mode, Rights == 0 ? 0666 : Rights);
}

// Takes over an already open Handle and opens nothing; FileName is only kept.
TFileStream::TFileStream(int Handle, const std::string& FileName) : FFileName(FileName) {
  FHandle = Handle;
}

void TFileStream::Open(uint16_t Mode, uint32_t Rights) {
  // Creation needs the whole high byte set. Otherwise the low two bits choose the access, and any
  // value other than write or read-write opens for reading.
  const bool Create = (Mode & 0xFF00) == 0xFF00;
  int Flags = O_CLOEXEC;
  if (Create) {
    Flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (Mode & 0x3) {
      case fmOpenWrite:
        Flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        Flags |= O_RDWR;
        break;
      default:
        // Without a writer, opening a FIFO for reading would wait forever;
        // regular files read the same either way.
        Flags |= O_RDONLY | O_NONBLOCK;
        break;
    }
  }
  int H;
  do {
    H = ::open(FFileName.c_str(), Flags, static_cast<mode_t>(Rights));
  } while (H < 0 && errno == EINTR);
  // errno is passed on at once, before any other call can change it.
  if (H < 0) RaiseOpenError(FFileName, Create, errno);
  // A folder opens read-only on Linux; refuse it as the file it is not.
  struct stat St;
  // A failing fstat does not refuse the handle; only a confirmed folder is closed and reported as
  // EISDIR.
  if (::fstat(H, &St) == 0 && S_ISDIR(St.st_mode)) {
    ::close(H);
    RaiseOpenError(FFileName, Create, EISDIR);
  }
  FHandle = H;
}
