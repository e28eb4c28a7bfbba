/*
 * Checks the stream classes: memory and file streams, CopyFrom, and the errors raised when
 * transfers fail. TShortStream and TFailingStream provoke failures that ordinary files rarely
 * give. Write and read errors must append the system's reason only when errno was set by the
 * failing call. A child process lets an open that might block be stopped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/rtl/Streams.h"

namespace {

// The process id in the name keeps concurrent runs from sharing files.
std::string TempPath(const std::string& Name) {
  return (std::filesystem::temp_directory_path() /
          ("morvane_streams_" + std::to_string(::getpid()) + "_" + Name))
      .string();
}

// A source that yields fewer bytes than it claims to hold.
class TShortStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // Claims 10 more bytes than it holds, so reading the claimed count comes up short.
  int64_t Size() override { return TMemoryStream::Size() + 10; }
};

}  // namespace

TEST(Streams, CopyFromCopiesWholeSourceInPieces) {
  ByteArray Data(200000);
  for (size_t i = 0; i < Data.size(); ++i) Data[i] = static_cast<uint8_t>(i * 7);
  TMemoryStream Src(Data), Dst;
  Src.SetPosition(1234);
  // A count of 0 rewinds the source and copies all 200000 bytes, past the position 1234 set above,
  // through several pieces.
  EXPECT_EQ(Dst.CopyFrom(Src, 0), 200000);  // 0 copies everything from the start
  EXPECT_EQ(Dst.Bytes(), Data);
}

TEST(Streams, CopyFromErrors) {
  TShortStream Short(ByteArray(100));
  TMemoryStream Dst;
  try {
    // The claimed 110 bytes meet only 100, and a short read gives EReadError with no reason
    // appended.
    Dst.CopyFrom(Short, Short.Size());
    FAIL();
  } catch (const EReadError& E) {
    EXPECT_EQ(E.Message(), "Stream read error");
  }
  // A negative count after taking the source size is the range error.
  class TNegative : public TMemoryStream {
   public:
    int64_t Size() override { return -5; }
  } Negative;
  try {
    Dst.CopyFrom(Negative, -5);
    FAIL();
  } catch (const ERangeError& E) {
    EXPECT_EQ(E.Message(), "Range check error");
  }
}

TEST(Streams, FileCreateReadSeekSize) {
  const std::string P = TempPath("a.bin");
  {
    TFileStream F(P, fmCreate);
    std::vector<uint8_t> B = {1, 2, 3, 4, 5};
    F.WriteBuffer(B, 0, 5);
    EXPECT_EQ(F.Size(), 5);
    F.SetSize(3);
    EXPECT_EQ(F.Size(), 3);
  }
  {
    TFileStream F(P, fmOpenRead | fmShareDenyWrite);
    std::vector<uint8_t> B(8, 0);
    // Reads into the buffer from index 2, asking for 6 bytes. Only the 3 left after SetSize are
    // there, and the count actually read is returned.
    EXPECT_EQ(F.Read(B, 2, 8 - 2), 3);
    EXPECT_EQ(B, (std::vector<uint8_t>{0, 0, 1, 2, 3, 0, 0, 0}));
    // Seeking 1 back from the end of a 3-byte file gives position 2.
    EXPECT_EQ(F.Seek(-1, TSeekOrigin::soEnd), 2);
    EXPECT_EQ(F.Write(B, 0, 1), -1);  // read-only handle: the system refuses
  }
  std::filesystem::remove(P);
}

TEST(Streams, FileOpenAndCreateFailuresCarryTheReason) {
  // The byte 0xFF in the name appears as "<0xFF>" in the message, which ends with the system's
  // reason after ". ".
  const std::string Missing = TempPath("missing\xff.bin");
  try {
    TFileStream F(Missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& E) {
    EXPECT_NE(E.Message().find("Cannot open file \""), std::string::npos);
    EXPECT_NE(E.Message().find("missing<0xFF>.bin\". No such file or directory"),
              std::string::npos);
  }
  try {
    TFileStream F(TempPath("nodir") + "/x/y.bin", fmCreate);
    FAIL();
  } catch (const EFCreateError& E) {
    // rfind at position 0 checks that the message starts with this text.
    EXPECT_EQ(E.Message().rfind("Cannot create file \"", 0), 0u);
  }
}

// A stream whose every transfer fails as a system call would, with Err.
class TFailingStream : public TStream {
 public:
  explicit TFailingStream(int Err) : FErr(Err) {}
  using TStream::Read;
  using TStream::Write;
  int32_t Read(void*, int32_t) override { return Fail(); }
  int32_t Write(const void*, int32_t) override { return Fail(); }

 private:
  // Sets errno as a failing system call would and returns -1.
  int32_t Fail() const {
    errno = FErr;
    return -1;
  }
  int FErr;
};

// Each failing transfer adds ": " and the reason to the fixed text and records errno in
// SystemError. When Err is 0, neither the suffix nor a code is added.
TEST(Streams, BufferedTransfersAddTheSystemsReasonAfterTheirText) {
  std::vector<uint8_t> B(8);
  const struct {
    int Err;
    std::string Suffix;
  } Cases[] = {{ENOSPC, ": No space left on device"}, {EIO, ": Input/output error"}, {0, ""}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Err);
    TFailingStream S(C.Err);
    try {
      S.WriteBuffer(B, 0, 8);
      ADD_FAILURE() << "no error";
    } catch (const EWriteError& E) {
      EXPECT_EQ(E.Message(), "Stream write error" + C.Suffix);
      EXPECT_EQ(E.SystemError(), C.Err);
    }
    try {
      S.ReadBuffer(B.data(), 8);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& E) {
      EXPECT_EQ(E.Message(), "Stream read error" + C.Suffix);
      EXPECT_EQ(E.SystemError(), C.Err);
    }
  }
  // A reason left over from an earlier call is not taken for this one.
  errno = ENOSPC;
  // The short read ends without a failing call, so the ENOSPC already in errno must not be
  // reported.
  TShortStream Short(ByteArray(4));
  TMemoryStream Dst;
  try {
    Dst.CopyFrom(Short, Short.Size());
    ADD_FAILURE() << "no error";
  } catch (const EReadError& E) {
    EXPECT_EQ(E.Message(), "Stream read error");
    EXPECT_EQ(E.SystemError(), 0);
  }
}

TEST(Streams, AFullFileSystemIsNamedInTheWriteError) {
  // The system's device that is always full.
  TFileStream Full("/dev/full", fmOpenWrite);
  try {
    // Writing to /dev/full always fails with ENOSPC, giving a real system error rather than a
    // simulated one.
    Full.WriteBuffer("abc", 3);
    ADD_FAILURE() << "no error";
  } catch (const EWriteError& E) {
    EXPECT_EQ(E.Message(), "Stream write error: No space left on device");
    EXPECT_EQ(E.SystemError(), ENOSPC);
  }
}

TEST(Streams, OpeningAFIFOForReadingNeverWaitsForAWriter) {
  // A file swapped for a FIFO just before it is opened must not hold the
  // reader forever. The open runs in a child that is stopped after a while.
  const std::string Fifo = TempPath("fifo");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // The open runs in a child because opening a FIFO for reading can block while no writer exists.
  // The child leaves with _exit so the parent's exit handlers and test state are not run twice.
  const pid_t Child = ::fork();
  if (Child == 0) {
    try {
      TFileStream S(Fifo, fmOpenRead | fmShareDenyWrite);
    } catch (...) {
    }
    ::_exit(0);
  }
  int Status = 0;
  bool Ended = false;
  // Polls up to 500 times at 10 ms, about 5 seconds. A child still running then is killed and
  // reaped so it is not left behind.
  for (int I = 0; I < 500 && !Ended; ++I) {
    Ended = ::waitpid(Child, &Status, WNOHANG) == Child;
    if (!Ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!Ended) {
    ::kill(Child, SIGKILL);
    ::waitpid(Child, &Status, 0);
  }
  ::unlink(Fifo.c_str());
  EXPECT_TRUE(Ended) << "the open waited for a writer";
}
