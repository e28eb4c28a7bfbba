// The Morvane file stream against an independent writer on OpenSSL: payload
// sizes around the block and copy-buffer boundaries, reads and seeks in any
// order, the counter arithmetic and its carries, headers of every kind, short
// files, headers the system hands over in pieces or refuses, positions inside
// the header, and files the stream writes itself.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileTreeSupport.h"
#include "MorvaneReference.h"
#include "app/UKestCryptoFS.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace filetree;

constexpr uint16_t ReadMode = fmOpenRead | fmShareDenyWrite;  // what the run passes (32)
const std::u16string Password = u"pa\u00DFw\u00F6rd \u20AC";
const std::string PasswordUtf8 = UTF16ToUTF8(Password);

// Any byte container: a ByteArray or a caller's std::vector<uint8_t>.
template <class TBytes>
std::string Str(const TBytes& B) {
  return std::string(B.begin(), B.end());
}
template <class TBytes = ByteArray>
TBytes Bytes(const std::string& S) {
  return TBytes(S.begin(), S.end());
}

int OpenDescriptors() {
  int N = 0;
  if (DIR* D = ::opendir("/proc/self/fd")) {
    while (::readdir(D) != nullptr) ++N;
    ::closedir(D);
  }
  return N;
}

// The whole payload as the run reads it: CopyFrom with the stream's size.
std::string ReadAll(TStream& S) {
  TMemoryStream Out;
  Out.CopyFrom(S, S.Size());
  return Str(Out.Bytes());
}

using uint128 = unsigned __int128;
uint128 ToNumber(const ByteArray& C) {
  uint128 V = 0;
  for (uint8_t B : C) V = (V << 8) | B;
  return V;
}
ByteArray FromNumber(uint128 V) {
  ByteArray C(16);
  for (int i = 15; i >= 0; --i, V >>= 8) C[i] = static_cast<uint8_t>(V);
  return C;
}

class KestCryptoFileStreamTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return Dir.Path + "/" + Name; }
  // A Morvane file made by the reference; returns its path.
  std::string MakeFile(const std::string& Name, const std::string& Header, const std::string& Plain,
                       const std::string& Pass = PasswordUtf8) {
    WriteFile(Path(Name), morvane_ref::EncryptFile(Header, Pass, Plain));
    return Path(Name);
  }
  TempDir Dir;
  std::mt19937_64 Random{20240611};
};

TEST_F(KestCryptoFileStreamTest, DecryptsEveryPayloadSizeAsTheReferenceEncryptedIt) {
  for (size_t Size : {0, 1, 15, 16, 17, 4095, 61439, 61440, 61441, 61440 * 2 + 7, 400000}) {
    SCOPED_TRACE(Size);
    const std::string Header = morvane_ref::HexHeader(Random);
    const std::string Plain = PatternBytes(Size, static_cast<unsigned>(Size));
    const std::string File = MakeFile("f.bin", Header, Plain);
    auto S = TKestCryptoFileStream::Create(File, Password, ReadMode);
    const std::vector<uint8_t> D = morvane_ref::DeriveBytes(PasswordUtf8, Header);
    EXPECT_EQ(S->Salt(), UTF8ToUTF16(Header));
    EXPECT_EQ(S->EncryptionKey(), ByteArray(D.begin(), D.begin() + 32));
    EXPECT_EQ(S->EncryptionIV(), ByteArray(D.begin() + 16, D.begin() + 32));
    EXPECT_EQ(S->IVSize(), 16);
    EXPECT_EQ(S->Position(), 0);
    EXPECT_EQ(S->Size(), static_cast<int64_t>(Size));
    EXPECT_EQ(ReadAll(*S), Plain);
  }
}

TEST_F(KestCryptoFileStreamTest, ReadsAndSeeksInAnyOrderGiveThePlainBytesAtTheirPositions) {
  const std::string Plain = PatternBytes(200003, 7);
  auto S = TKestCryptoFileStream::Create(MakeFile("f.bin", morvane_ref::HexHeader(Random), Plain),
                                         Password, ReadMode);
  const int64_t Size = static_cast<int64_t>(Plain.size());
  for (int Step = 0; Step < 400; ++Step) {
    SCOPED_TRACE(Step);
    // A target anywhere in the payload or a little past its end, reached by
    // each kind of seek.
    const int64_t Target = static_cast<int64_t>(Random() % (Plain.size() + 40));
    switch (Random() % 3) {
      case 0:
        ASSERT_EQ(S->Seek(Target, TSeekOrigin::soBeginning), Target);
        break;
      case 1:
        ASSERT_EQ(S->Seek(Target - S->Position(), TSeekOrigin::soCurrent), Target);
        break;
      default:
        ASSERT_EQ(S->Seek(Target - Size, TSeekOrigin::soEnd), Target);
        break;
    }
    const int32_t Count = static_cast<int32_t>(Step % 10 == 0 ? Random() % 70000 : Random() % 40);
    const int64_t Expected = std::clamp<int64_t>(Size - Target, 0, Count);
    const std::string Want =
        Plain.substr(static_cast<size_t>(std::min(Target, Size)), static_cast<size_t>(Expected));
    if (Step % 2 == 0) {
      std::string Got(static_cast<size_t>(Count), '\0');
      ASSERT_EQ(S->Read(Got.data(), Count), Expected);
      EXPECT_EQ(Got.substr(0, static_cast<size_t>(Expected)), Want);
    } else {
      // The byte-array form with an offset leaves the rest of the array alone.
      const int32_t Offset = static_cast<int32_t>(Random() % 19);
      std::vector<uint8_t> Buffer(static_cast<size_t>(Offset + Count + 5), 0xA5);
      ASSERT_EQ(S->Read(Buffer, Offset, Count), Expected);
      EXPECT_EQ(std::string(Buffer.begin() + Offset, Buffer.begin() + Offset + Expected), Want);
      EXPECT_TRUE(std::all_of(Buffer.begin(), Buffer.begin() + Offset,
                              [](uint8_t B) { return B == 0xA5; }));
      EXPECT_TRUE(std::all_of(Buffer.begin() + Offset + Expected, Buffer.end(),
                              [](uint8_t B) { return B == 0xA5; }));
    }
    EXPECT_EQ(S->Position(), Target + Expected);
  }
  // Reading 0 bytes returns 0 and moves nothing.
  S->SetPosition(5);
  std::vector<uint8_t> Empty;
  EXPECT_EQ(S->Read(Empty, 0, 0), 0);
  EXPECT_EQ(S->Read(nullptr, 0), 0);
  EXPECT_EQ(S->Position(), 5);
}

TEST(KestCounterTest, AddAndIncrementAreBigEndianArithmeticModulo2To128) {
  std::mt19937_64 Random(99);
  const uint128 AllOnes = ~uint128{0};
  std::vector<std::pair<uint128, uint64_t>> Cases = {
      {0, 0},
      {0xFF, 1},
      {AllOnes, 1},
      {AllOnes, 0},
      {AllOnes, UINT64_MAX},
      {(uint128{1} << 64) - 1, 1},  // carry out of the added bytes
      {(uint128{0x12} << 64) | 0xFFFFFFFFFFFFFF00u, 0x100},
      {0, UINT64_MAX},
  };
  for (int i = 0; i < 200; ++i)
    Cases.push_back({(uint128{Random()} << 64) | Random(), Random() >> (Random() % 64)});
  for (const auto& [Start, q] : Cases) {
    ByteArray C = FromNumber(Start);
    AddToCounter(C, q);
    EXPECT_EQ(C, FromNumber(Start + q)) << std::hex << static_cast<uint64_t>(Start) << " + " << q;
    ByteArray I = FromNumber(Start);
    IncrementCounter(I);
    EXPECT_EQ(I, FromNumber(Start + 1));
  }
  ByteArray FF(16, 0xFF);
  IncrementCounter(FF);
  EXPECT_EQ(FF, ByteArray(16, 0x00));
}

TEST_F(KestCryptoFileStreamTest, KeystreamCarriesAcrossCounterBytesFarIntoASparseFile) {
  // Payload bytes of zero decrypt to the keystream itself. A sparse file lets
  // the read sit at block q, where the counter's low 32 (then 40) bits are
  // all ones, so the next block carries across several bytes.
  const std::string Header = morvane_ref::HexHeader(Random);
  const std::vector<uint8_t> D = morvane_ref::DeriveBytes(PasswordUtf8, Header);
  const uint128 IV = ToNumber(ByteArray(D.begin() + 16, D.begin() + 32));
  for (int Bits : {8, 32, 36}) {
    SCOPED_TRACE(Bits);
    const uint128 Mask = (uint128{1} << Bits) - 1;
    const uint64_t q = static_cast<uint64_t>((Mask - (IV & Mask)) & Mask);  // IV + q ends in ones
    const int64_t Start = static_cast<int64_t>(q) * 16 + 5;                 // mid-block
    const std::string File = Path("sparse.bin");
    WriteFile(File, Header);
    ASSERT_EQ(::truncate(File.c_str(), 16 + Start + 64), 0);
    auto S = TKestCryptoFileStream::Create(File, Password, ReadMode);
    ASSERT_EQ(S->Seek(Start, TSeekOrigin::soBeginning), Start);
    std::string Got(40, '\0');
    ASSERT_EQ(S->Read(Got.data(), 40), 40);
    const ByteArray Counter = FromNumber(IV + q);
    EXPECT_EQ(Counter[15], 0xFF);
    const std::string Keystream = morvane_ref::CtrXor(D.data(), Counter.data(), std::string(64, 0));
    EXPECT_EQ(Got, Keystream.substr(5, 40));
  }
}

TEST_F(KestCryptoFileStreamTest, AnyValidUtf8HeaderIsTheSaltByteForByte) {
  const std::string Headers[] = {
      "0123456789ABCDEF",
      "abcdef0123456789",     // lower-case hex is just text
      std::string(16, '\0'),  // zero bytes stay in the salt
      std::string("AB\0\0CD\0EFGH\0IJKL", 16),
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x94\x91xyz",  // two-, three- and four-byte forms
      "\x7F\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F",
  };
  for (const std::string& Header : Headers) {
    ASSERT_EQ(Header.size(), 16u);
    SCOPED_TRACE(BytesToDisplayText(Header));
    const std::string Plain = PatternBytes(1000, 3);
    auto S = TKestCryptoFileStream::Create(MakeFile("h.bin", Header, Plain), Password, ReadMode);
    EXPECT_EQ(S->Salt(), UTF8ToUTF16(Header));
    EXPECT_EQ(S->Salt().size(), UTF8ToUTF16(Header).size());
    EXPECT_EQ(ReadAll(*S), Plain);
  }
}

TEST_F(KestCryptoFileStreamTest, InvalidUtf8HeaderFailsWithTheEncodingErrorAndClosesTheFile) {
  const std::string Headers[] = {
      std::string("\xC0\x80", 2) + std::string(14, 'A'),  // overlong zero
      "\xE0\x80\xAF" + std::string(13, 'A'),              // overlong "/"
      "\xED\xA0\x80" + std::string(13, 'A'),              // encoded surrogate
      "\xF4\x90\x80\x80" + std::string(12, 'A'),          // above U+10FFFF
      "\x80" + std::string(15, 'A'),                      // stray continuation
      std::string(14, 'A') + "\xE2\x82",                  // truncated at the end
      std::string(15, 'A') + "\xFF",
  };
  const int Before = OpenDescriptors();
  for (const std::string& Header : Headers) {
    SCOPED_TRACE(BytesToDisplayText(Header));
    const std::string File = MakeFile("bad.bin", Header, "payload");
    try {
      TKestCryptoFileStream::Create(File, Password, ReadMode);
      ADD_FAILURE() << "opened";
    } catch (const EEncodingError& E) {
      EXPECT_EQ(E.Message(),
                "No mapping for the Unicode character exists in the target multi-byte code page");
    }
  }
  EXPECT_EQ(OpenDescriptors(), Before);
  // A file that is not there: the file stream's own error, nothing left open.
  try {
    TKestCryptoFileStream::Create(Path("missing.bin"), Password, ReadMode);
    ADD_FAILURE() << "opened";
  } catch (const EFOpenError& E) {
    EXPECT_EQ(E.Message(),
              "Cannot open file \"" + Path("missing.bin") + "\". No such file or directory");
  }
  EXPECT_EQ(OpenDescriptors(), Before);
}

TEST_F(KestCryptoFileStreamTest, SixteenByteFileIsEmpty) {
  auto S =
      TKestCryptoFileStream::Create(MakeFile("e.bin", "0011223344556677", ""), Password, ReadMode);
  EXPECT_EQ(S->Size(), 0);
  char C = 'x';
  EXPECT_EQ(S->Read(&C, 1), 0);
  EXPECT_EQ(C, 'x');
  TMemoryStream Out;
  EXPECT_EQ(Out.CopyFrom(*S, S->Size()), 0);
  EXPECT_TRUE(Out.Bytes().empty());
}

TEST_F(KestCryptoFileStreamTest, ShortFileOpensWithANegativeSizeAndNothingReadsInsideTheHeader) {
  for (const std::string& Content : {std::string(), std::string("ABCDE"), std::string(15, 'Z')}) {
    SCOPED_TRACE(Content.size());
    WriteFile(Path("short.bin"), Content);
    auto S = TKestCryptoFileStream::Create(Path("short.bin"), Password, ReadMode);
    // The missing header bytes count as zero.
    EXPECT_EQ(S->Salt(), UTF8ToUTF16(Content + std::string(16 - Content.size(), '\0')));
    EXPECT_EQ(S->Size(), static_cast<int64_t>(Content.size()) - 16);
    EXPECT_EQ(S->Position(), static_cast<int64_t>(Content.size()) - 16);
    // The run's copy: "Range check error".
    TMemoryStream Out;
    try {
      Out.CopyFrom(*S, S->Size());
      ADD_FAILURE() << "copied";
    } catch (const ERangeError& E) {
      EXPECT_EQ(E.Message(), "Range check error");
    }
    EXPECT_TRUE(Out.Bytes().empty());
  }
}

// A header the system refuses to read (here: a folder's handle) fails with
// the system's reason, and the handle is closed; one the system hands over in
// pieces (here: a pipe written in two goes) is read whole.
TEST_F(KestCryptoFileStreamTest, TheHeaderIsReadWholeOrFailsWithTheSystemsReason) {
  const int Before = OpenDescriptors();
  const int Folder = ::open(Dir.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(Folder, 0);
  try {
    TKestCryptoFileStream::Create(std::make_unique<TFileStream>(Folder, Dir.Path), Password);
    ADD_FAILURE() << "opened";
  } catch (const EReadError& E) {
    EXPECT_EQ(E.Message(), "Stream read error: Is a directory");
    EXPECT_EQ(E.SystemError(), EISDIR);
  }
  EXPECT_EQ(OpenDescriptors(), Before);

  const std::string Header = "0123456789ABCDEF";
  int Pipe[2];
  ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::write(Pipe[1], Header.data(), 5), 5);
  // The rest comes once the first read has taken what was there.
  std::thread Writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(Pipe[1], Header.data() + 5, 11), 11);
    ::close(Pipe[1]);
  });
  auto S = TKestCryptoFileStream::Create(std::make_unique<TFileStream>(Pipe[0], "pipe"), Password);
  Writer.join();
  EXPECT_EQ(S->Salt(), UTF8ToUTF16(Header));
}

TEST_F(KestCryptoFileStreamTest, ReadsAndWritesInsideTheHeaderAreRefusedWithoutTouchingAnything) {
  const std::string Plain = PatternBytes(100, 1);
  const std::string File = MakeFile("f.bin", "FEDCBA9876543210", Plain);
  const std::string Raw = ReadFile(File);
  auto S = TKestCryptoFileStream::Create(File, Password, fmOpenReadWrite);
  for (int64_t At : {-16, -5, -1}) {
    SCOPED_TRACE(At);
    ASSERT_EQ(S->Seek(At, TSeekOrigin::soBeginning), At);
    std::vector<uint8_t> Buffer(8, 0x5A);
    EXPECT_THROW(S->Read(Buffer, 2, 4), EKestStreamPositionError);
    EXPECT_THROW(S->Read(Buffer.data(), 8), EKestStreamPositionError);
    EXPECT_EQ(Buffer, std::vector<uint8_t>(8, 0x5A));
    EXPECT_THROW(S->Write(Buffer, 0, 8), EKestStreamPositionError);
    EXPECT_THROW(S->Write(Buffer.data(), 8), EKestStreamPositionError);
    EXPECT_THROW(S->ReadBuffer(Buffer.data(), 8), EKestStreamPositionError);
    EXPECT_EQ(S->Position(), At);
    // Zero bytes at such a position move nothing and raise nothing.
    EXPECT_EQ(S->Read(Buffer.data(), 0), 0);
  }
  // A seek the system refuses: the position stays where it was.
  S->SetPosition(10);
  EXPECT_EQ(S->Seek(-100, TSeekOrigin::soBeginning), -17);
  EXPECT_EQ(S->Seek(INT64_MAX, TSeekOrigin::soBeginning), -17);
  EXPECT_EQ(S->Position(), 10);
  std::vector<uint8_t> Buffer(4);
  EXPECT_EQ(S->Read(Buffer, 0, 4), 4);
  EXPECT_EQ(Str(Buffer), Plain.substr(10, 4));
  // A byte-array range outside the array is refused.
  EXPECT_THROW(S->Read(Buffer, 2, 3), ERangeError);
  EXPECT_THROW(S->Read(Buffer, -1, 1), ERangeError);
  EXPECT_THROW(S->Write(Buffer, 3, 2), ERangeError);
  EXPECT_THROW(S->SetSize(-1), EStreamError);
  S.reset();
  EXPECT_EQ(ReadFile(File), Raw);
}

TEST_F(KestCryptoFileStreamTest, CreatedFileHasAHexHeaderAndReadsBackAsTheReferenceWroteIt) {
  const std::string File = Path("new.bin");
  const std::string Plain = PatternBytes(150000, 11);
  std::string Header;
  {
    auto S = TKestCryptoFileStream::Create(File, Password, fmCreate);
    const std::string Salt = UTF16ToUTF8(S->Salt());
    ASSERT_EQ(Salt.size(), 16u);
    EXPECT_EQ(Salt.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(S->Position(), 0);
    EXPECT_EQ(S->Size(), 0);
    // Pieces of every size, in both forms; the caller's bytes stay as they were.
    size_t At = 0;
    int Piece = 0;
    while (At < Plain.size()) {
      const size_t N =
          std::min<size_t>(Plain.size() - At, 1 + (Random() % 70000) % (1 + Piece * 997));
      if (++Piece % 2 == 0) {
        std::vector<uint8_t> Buffer = Bytes<std::vector<uint8_t>>("xyz" + Plain.substr(At, N));
        const std::vector<uint8_t> Copy = Buffer;
        ASSERT_EQ(S->Write(Buffer, 3, static_cast<int32_t>(N)), static_cast<int32_t>(N));
        EXPECT_EQ(Buffer, Copy);
      } else {
        std::string Buffer = Plain.substr(At, N);
        ASSERT_EQ(S->Write(Buffer.data(), static_cast<int32_t>(N)), static_cast<int32_t>(N));
        EXPECT_EQ(Buffer, Plain.substr(At, N));
      }
      At += N;
    }
    // Rewriting a stretch after a seek gives the same bytes.
    S->SetPosition(12345);
    S->WriteBuffer(Plain.data() + 12345, 999);
    Header = Salt;
  }
  const std::string Raw = ReadFile(File);
  EXPECT_EQ(Raw, morvane_ref::EncryptFile(Header, PasswordUtf8, Plain));
  auto R = TKestCryptoFileStream::Create(File, Password, ReadMode);
  EXPECT_EQ(UTF16ToUTF8(R->Salt()), Header);
  EXPECT_EQ(ReadAll(*R), Plain);
  // Two created files have different salts.
  auto Other = TKestCryptoFileStream::Create(Path("other.bin"), Password, fmCreate);
  EXPECT_NE(UTF16ToUTF8(Other->Salt()), Header);
}

TEST_F(KestCryptoFileStreamTest, SizeWritesMakeTheFileSixteenBytesLonger) {
  const std::string File = MakeFile("f.bin", "0123456789ABCDEF", PatternBytes(5000, 2));
  auto S = TKestCryptoFileStream::Create(File, Password, fmOpenReadWrite);
  for (int64_t NewSize : {100, 0, 70000}) {
    S->SetSize(NewSize);
    EXPECT_EQ(S->Size(), NewSize);
    struct stat St {};
    ASSERT_EQ(::stat(File.c_str(), &St), 0);
    EXPECT_EQ(St.st_size, NewSize + 16);
  }
}

TEST_F(KestCryptoFileStreamTest, WrongPasswordReadsWrongBytesOfTheRightLength) {
  const std::string Plain = PatternBytes(5000, 4);
  auto S = TKestCryptoFileStream::Create(MakeFile("f.bin", "0123456789ABCDEF", Plain),
                                         u"wrong password", ReadMode);
  const std::string Got = ReadAll(*S);
  EXPECT_EQ(Got.size(), Plain.size());
  EXPECT_NE(Got, Plain);
}

}  // namespace
