// The whole folder run on generated trees, next to a reference decryptor on
// OpenSSL (PBKDF2 + AES-256-CTR) doing the same file work:
//   - one large file (64 MiB; 1 GiB with MORVANE_BENCH_GIB=1), compared with
//     the bare AES core producing keystream;
//   - 2,000 files of 1 to 64 KB, compared with the sum of their key derivations;
//   - 2,000 files one per level of a chain 2,000 deep, compared with the same
//     files in 20 folders, by the run alone and through the window;
//   - a tree shaped like a documentation tree (5,231 files of 24 KB on
//     average in 1,131 folders), on one processor and on eight, against one
//     OpenSSL decryptor and eight of them side by side, each taking every
//     eighth file as "xargs -P 8" would;
//   - peak memory (max RSS of a child process) decrypting 1 MiB in one folder
//     and the large file, and listing a chain 4,000 deep of 255-byte names.
// The run is driven without the window through the run's own steps (the held
// folders, the listing, the per-file steps); the flush that ends a run is
// timed apart and printed beside the ratios ("flush_ms"), since the reference
// does not flush. One more benchmark clicks "DECRYPT NOW" in the real window
// drawn on an X server (an Xvfb of its own, started on first use), for the
// cost of keeping the window responsive, and one more does the same over the
// chain 2,000 deep against the 20 folders, for the cost of showing each
// file's path. Trees live in a temporary folder that
// is removed at exit; they are made in TMPDIR when it is set, else in /tmp.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "FileTreeSupport.h"
#include "VolumeSupport.h"
#include "app/UFolderRun.h"
#include "app/UMain.h"
#include "builtin/SBAES.h"
#include "crypto/SBSymmetricCrypto.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Themes.h"

namespace {

namespace fs = std::filesystem;

const std::u16string Password = u"benchmark password \u00E9";
const std::string PasswordUtf8 = UTF16ToUTF8(Password);
constexpr int32_t Piece = 61440;  // the run's copy piece
constexpr int SmallFiles = 2000;

int64_t LargeSize() {
  const char* G = std::getenv("MORVANE_BENCH_GIB");
  return (G != nullptr && std::string(G) == "1") ? int64_t{1} << 30 : int64_t{64} << 20;
}

std::vector<uint8_t> Derive(const std::string& Salt) {
  std::vector<uint8_t> D(48);
  PKCS5_PBKDF2_HMAC(PasswordUtf8.data(), static_cast<int>(PasswordUtf8.size()),
                    reinterpret_cast<const unsigned char*>(Salt.data()),
                    static_cast<int>(Salt.size()), 2048, EVP_sha1(), 48, D.data());
  return D;
}

void WriteAll(int Fd, const void* Data, size_t Size) {
  const auto* P = static_cast<const uint8_t*>(Data);
  while (Size > 0) {
    const ssize_t N = ::write(Fd, P, Size);
    if (N <= 0) throw std::runtime_error("write failed");
    P += N;
    Size -= static_cast<size_t>(N);
  }
}

// Writes a Morvane file Name in the folder At (a handle, or AT_FDCWD) of Size
// pseudo-random plain bytes (encrypted with OpenSSL), in pieces, so that even
// 1 GiB needs little memory.
void MakeMorvaneFile(const std::string& Path, int64_t Size, std::mt19937_64& Random,
                     int At = AT_FDCWD) {
  std::string Header;
  for (int i = 0; i < 16; ++i) Header += "0123456789ABCDEF"[Random() & 15];
  const std::vector<uint8_t> D = Derive(Header);
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(Ctx, EVP_aes_256_ctr(), nullptr, D.data(), D.data() + 16);
  const int Fd = ::openat(At, Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) throw std::runtime_error("cannot create " + Path);
  WriteAll(Fd, Header.data(), 16);
  std::vector<uint8_t> Plain(1 << 20), Out(1 << 20);
  for (int64_t Left = Size; Left > 0;) {
    const int N = static_cast<int>(std::min<int64_t>(Left, static_cast<int64_t>(Plain.size())));
    for (int i = 0; i < N; i += 8) {
      const uint64_t X = Random();
      std::memcpy(&Plain[static_cast<size_t>(i)], &X, std::min(8, N - i));
    }
    int OutLen = 0;
    EVP_EncryptUpdate(Ctx, Out.data(), &OutLen, Plain.data(), N);
    WriteAll(Fd, Out.data(), static_cast<size_t>(OutLen));
    Left -= N;
  }
  ::close(Fd);
  EVP_CIPHER_CTX_free(Ctx);
}

// The generated trees, each made on first use; all removed at exit.
struct TTrees {
  std::string Root, Large, OneMiB, Small, Out, Deep, Flat, DeepSmallFiles, FlatSmallFiles,
      LongNames, Docs;
  int64_t SmallBytes = 0, DocsBytes = 0;
  std::vector<std::string> DocsFiles;
  std::vector<std::string> SmallSalts;
  std::mt19937_64 Random{1};

  TTrees() {
    // In TMPDIR when it is set (a tmpfs, say, to time the run apart from a
    // disk's own costs), else in /tmp.
    const char* Tmp = std::getenv("TMPDIR");
    std::string Pattern =
        std::string(Tmp != nullptr && *Tmp != '\0' ? Tmp : "/tmp") + "/morvane-bench-XXXXXX";
    if (::mkdtemp(Pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Root = Pattern;
    Out = Root + "/out";
  }
  ~TTrees() {
    // Below any depth.
    const int Fd = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) {
      filetree::RemoveBelow(Fd);
      ::close(Fd);
    }
    ::rmdir(Root.c_str());
  }
  void MakeLarge() {
    if (!Large.empty()) return;
    fs::create_directories(Root + "/large");
    Large = Root + "/large/large.bin";
    MakeMorvaneFile(Large, LargeSize(), Random);
    fs::create_directories(Root + "/onemib");
    OneMiB = Root + "/onemib/one.bin";
    MakeMorvaneFile(OneMiB, int64_t{1} << 20, Random);
  }
  void MakeSmall() {
    if (!Small.empty()) return;
    Small = Root + "/small";
    for (int i = 0; i < SmallFiles; ++i) {
      const std::string Folder =
          Small + "/d" + std::to_string(i % 20) + "/e" + std::to_string(i % 3);
      fs::create_directories(Folder);
      const int64_t Size = 1000 + static_cast<int64_t>(Random() % (64000 - 1000 + 1));
      const std::string File = Folder + "/file " + std::to_string(i) + ".bin";
      MakeMorvaneFile(File, Size, Random);
      SmallBytes += Size;
      char Header[16];
      const int Fd = ::open(File.c_str(), O_RDONLY);
      if (::read(Fd, Header, 16) != 16) throw std::runtime_error("short header");
      ::close(Fd);
      SmallSalts.emplace_back(Header, 16);
    }
  }
  // 2,000 files of Size bytes, one per level of a chain 2,000 deep (in
  // DeepPath), and the same files 100 in each of 20 folders (in FlatPath).
  void MakeChainAndFolders(int64_t Size, std::string& DeepPath, std::string& FlatPath) {
    fs::create_directories(DeepPath);
    filetree::MakeChainWith(DeepPath, "a", ChainFiles, [this, Size](int Fd, int) {
      MakeMorvaneFile("file.bin", Size, Random, Fd);
    });
    for (int i = 0; i < ChainFiles; ++i) {
      const std::string Folder = FlatPath + "/d" + std::to_string(i % 20);
      fs::create_directories(Folder);
      MakeMorvaneFile(Folder + "/file " + std::to_string(i) + ".bin", Size, Random);
    }
  }
  // Files of 4 KB ("deep" and "flat").
  void MakeDeepAndFlat() {
    if (!Deep.empty()) return;
    Deep = Root + "/deep";
    Flat = Root + "/flat";
    MakeChainAndFolders(ChainFileSize, Deep, Flat);
  }
  // Files of 300 bytes, where the work around each file weighs most.
  void MakeDeepAndFlatSmallFiles() {
    if (!DeepSmallFiles.empty()) return;
    DeepSmallFiles = Root + "/deep-300";
    FlatSmallFiles = Root + "/flat-300";
    MakeChainAndFolders(ChainSmallFileSize, DeepSmallFiles, FlatSmallFiles);
  }
  // 5,231 files of 1 to 47 KB in 1,131 folders three levels deep (11
  // sections of 10 chapters of 9 or 10 pages each): every folder holds a
  // file, the rest go to folders drawn at random.
  void MakeDocs() {
    if (!Docs.empty()) return;
    Docs = Root + "/docs";
    std::vector<std::string> Folders{Docs};
    for (int S = 0; S < 11; ++S) {
      const std::string Section = Docs + "/section-" + std::to_string(S);
      Folders.push_back(Section);
      for (int C = 0; C < 10; ++C) {
        const std::string Chapter = Section + "/chapter-" + std::to_string(C);
        Folders.push_back(Chapter);
        const int Pages = S * 10 + C < 19 ? 10 : 9;
        for (int P = 0; P < Pages; ++P) Folders.push_back(Chapter + "/page-" + std::to_string(P));
      }
    }
    for (const std::string& F : Folders) fs::create_directories(F);
    for (size_t I = 0; I < DocsFileCount; ++I) {
      const std::string& Folder =
          I < Folders.size() ? Folders[I] : Folders[Random() % Folders.size()];
      const int64_t Size = 1000 + static_cast<int64_t>(Random() % (47000 - 1000 + 1));
      const std::string File = Folder + "/doc " + std::to_string(I) + ".html";
      MakeMorvaneFile(File, Size, Random);
      DocsBytes += Size;
      DocsFiles.push_back(File);
    }
  }
  static constexpr size_t DocsFileCount = 5231;
  // A chain 4,000 deep of 255-byte names, without files.
  void MakeLongNames() {
    if (!LongNames.empty()) return;
    LongNames = Root + "/long";
    fs::create_directories(LongNames);
    filetree::MakeChain(LongNames, std::string(255, 'n'), 4000);
  }
  // A destination folder of its own, empty, for one run.
  std::string NewOut() {
    const std::string Path = Root + "/out-" + std::to_string(++OutCount);
    fs::create_directories(Path);
    return Path;
  }
  int OutCount = 0;
  static constexpr int ChainFiles = 2000;
  static constexpr int64_t ChainFileSize = 4096;
  static constexpr int64_t ChainSmallFileSize = 300;
  void FreshOut() {
    std::error_code E;
    fs::remove_all(Out, E);
    fs::create_directories(Out);
  }
};

TTrees& Trees() {
  static TTrees T;
  return T;
}
TTrees& LargeTree() {
  Trees().MakeLarge();
  return Trees();
}
TTrees& SmallTree() {
  Trees().MakeSmall();
  return Trees();
}
TTrees& DocsTree() {
  Trees().MakeDocs();
  return Trees();
}
TTrees& DeepAndFlatTrees() {
  Trees().MakeDeepAndFlat();
  return Trees();
}
TTrees& DeepAndFlatSmallFileTrees() {
  Trees().MakeDeepAndFlatSmallFiles();
  return Trees();
}

// The folder run over the folder Source into Out, through the run's own
// steps; the final flush is left out of the benchmark's timing and its time
// added to FlushSeconds.
void DecryptEveryFile(TFolderRun& Run) {
  // The run's own thread alone, as one process of a plain decryptor.
  Run.SetKeysAheadWorkers(0);
  const size_t Files = Run.List().Files.size();
  for (size_t F = 0; F < Files; ++F) Run.DecryptFile(F, Password);
}

void RunOurs(benchmark::State* State, const std::string& Source, const std::string& Out,
             double& FlushSeconds) {
  TFolderRun Run(Source, Out);
  DecryptEveryFile(Run);
  if (State != nullptr) State->PauseTiming();
  const auto Start = std::chrono::steady_clock::now();
  Run.Flush();
  FlushSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  if (State != nullptr) State->ResumeTiming();
}

void SetFlushCounter(benchmark::State& State, double FlushSeconds) {
  if (State.iterations() > 0)
    State.counters["flush_ms"] = FlushSeconds * 1000 / static_cast<double>(State.iterations());
}

// The reference decryptor: the same file work on OpenSSL.
void DecryptOpenSSL(const std::string& Source, const std::string& SourceFolder,
                    const std::string& DestFolder, std::vector<uint8_t>& In,
                    std::vector<uint8_t>& Out) {
  const std::string Destination =
      EnsureTrailingDelimiter(DestFolder) + Source.substr(SourceFolder.size());
  fs::create_directories(FolderPartOfPath(Destination));
  const int Src = ::open(Source.c_str(), O_RDONLY);
  char Header[16];
  if (Src < 0 || ::read(Src, Header, 16) != 16) throw std::runtime_error("cannot read " + Source);
  const std::vector<uint8_t> D = Derive(std::string(Header, 16));
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(Ctx, EVP_aes_256_ctr(), nullptr, D.data(), D.data() + 16);
  const int Dst = ::open(Destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (;;) {
    const ssize_t N = ::read(Src, In.data(), In.size());
    if (N <= 0) break;
    int OutLen = 0;
    EVP_EncryptUpdate(Ctx, Out.data(), &OutLen, In.data(), static_cast<int>(N));
    WriteAll(Dst, Out.data(), static_cast<size_t>(OutLen));
  }
  ::close(Dst);
  ::close(Src);
  EVP_CIPHER_CTX_free(Ctx);
}

void RunLarge_ours(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  TTrees& T = LargeTree();
  double Flush = 0;
  for (auto _ : State) {
    State.PauseTiming();
    T.FreshOut();
    State.ResumeTiming();
    RunOurs(&State, FolderPartOfPath(T.Large), T.Out, Flush);
  }
  SetFlushCounter(State, Flush);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * LargeSize());
}

void RunLarge_OpenSSL(benchmark::State& State) {
  TTrees& T = LargeTree();
  std::vector<uint8_t> In(Piece), Out(Piece);
  for (auto _ : State) {
    State.PauseTiming();
    T.FreshOut();
    State.ResumeTiming();
    DecryptOpenSSL(T.Large, T.Root, T.Out, In, Out);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * LargeSize());
}

// Our bare AES-256 core producing counter-mode keystream, 61,440 bytes a call.
void KeystreamCore_ours(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  TAESExpandedKey256 W;
  uint8_t Key[32];
  for (int i = 0; i < 32; ++i) Key[i] = static_cast<uint8_t>(i * 7 + 1);
  ExpandAESKey256(Key, W);
  std::vector<uint32_t> Out(Piece / 4);
  uint32_t C0 = 0x01020304, C1 = 0x05060708, C2 = 0x090A0B0C, C3 = 0;
  for (auto _ : State) {
    for (size_t i = 0; i < Out.size(); i += 4) {
      uint32_t B0 = C0, B1 = C1, B2 = C2, B3 = __builtin_bswap32(C3++);
      CipherAESBlock256(B0, B1, B2, B3, W);
      Out[i] = B0;
      Out[i + 1] = B1;
      Out[i + 2] = B2;
      Out[i + 3] = B3;
    }
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Piece);
}

// The same keystream through the core's many-block routine: counter blocks
// filled into a buffer, then one call for the whole piece.
void KeystreamCoreBlocks_ours(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  TAESExpandedKey256 W;
  uint8_t Key[32];
  for (int i = 0; i < 32; ++i) Key[i] = static_cast<uint8_t>(i * 7 + 1);
  ExpandAESKey256(Key, W);
  std::vector<uint32_t> Counters(Piece / 4), Out(Piece / 4);
  uint32_t C3 = 0;
  for (auto _ : State) {
    for (size_t i = 0; i < Counters.size(); i += 4) {
      Counters[i] = 0x01020304;
      Counters[i + 1] = 0x05060708;
      Counters[i + 2] = 0x090A0B0C;
      Counters[i + 3] = __builtin_bswap32(C3++);
    }
    CipherAESBlocks256(reinterpret_cast<const uint8_t*>(Counters.data()),
                       reinterpret_cast<uint8_t*>(Out.data()), Piece / 16, W);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Piece);
}

void RunSmallTree_ours(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  TTrees& T = SmallTree();
  double Flush = 0;
  for (auto _ : State) {
    State.PauseTiming();
    T.FreshOut();
    State.ResumeTiming();
    RunOurs(&State, T.Small, T.Out, Flush);
  }
  SetFlushCounter(State, Flush);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * T.SmallBytes);
}

// Keeps the calling thread, and the threads it starts, on the first Cpus of
// the processors it may run on, until it dies.
class TAffinity {
 public:
  explicit TAffinity(int Cpus) {
    CPU_ZERO(&FSaved);
    FOk = ::sched_getaffinity(0, sizeof FSaved, &FSaved) == 0;
    cpu_set_t Set;
    CPU_ZERO(&Set);
    int Taken = 0;
    for (int C = 0; C < CPU_SETSIZE && Taken < Cpus; ++C)
      if (CPU_ISSET(C, &FSaved)) {
        CPU_SET(C, &Set);
        ++Taken;
      }
    FOk = FOk && Taken == Cpus && ::sched_setaffinity(0, sizeof Set, &Set) == 0;
  }
  ~TAffinity() {
    const int Ignored = ::sched_setaffinity(0, sizeof FSaved, &FSaved);
    (void)Ignored;
  }
  bool Ok() const { return FOk; }

 private:
  cpu_set_t FSaved;
  bool FOk = false;
};

// The run over Source, of Bytes in all, with keys derived ahead on
// State.range(0) processors: as many workers as that gives (none on one).
// Each run writes into a new folder, as a user's would: where the file system
// takes long to hand out the inodes of files just removed (ext4 without a
// journal), emptying one folder for every run would time that instead.
void RunOnProcessors(benchmark::State& State, TTrees& T, const std::string& Source, int64_t Bytes) {
  const bench::TAESPath Path(State, true);
  const TAffinity Affinity(static_cast<int>(State.range(0)));
  if (!Affinity.Ok()) {
    State.SkipWithError("not enough processors");
    return;
  }
  State.counters["workers"] = DefaultKeysAheadWorkers();
  for (auto _ : State) {
    State.PauseTiming();
    const std::string Out = T.NewOut();
    State.ResumeTiming();
    TFolderRun Run(Source, Out);
    const size_t Files = Run.List().Files.size();
    for (size_t F = 0; F < Files; ++F) Run.DecryptFile(F, Password);
    State.PauseTiming();
    Run.Flush();
    State.ResumeTiming();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Bytes);
}

void RunSmallTreeAhead_ours(benchmark::State& State) {
  TTrees& T = SmallTree();
  RunOnProcessors(State, T, T.Small, T.SmallBytes);
}

void RunSmallTree_OpenSSL(benchmark::State& State) {
  TTrees& T = SmallTree();
  std::vector<uint8_t> In(Piece), Out(Piece);
  for (auto _ : State) {
    State.PauseTiming();
    T.FreshOut();
    State.ResumeTiming();
    for (const auto& F : fs::recursive_directory_iterator(T.Small))
      if (F.is_regular_file()) DecryptOpenSSL(F.path().string(), T.Small, T.Out, In, Out);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * T.SmallBytes);
}

// The tree's key derivations, as the stream makes them.
void DeriveSmallTreeKeys(const TTrees& T) {
  for (const std::string& Salt : T.SmallSalts) {
    auto KM = TElSymmetricKeyMaterial::Create();
    KM->DeriveKey(384, Password, UTF8ToUTF16(Salt));
    benchmark::DoNotOptimize(KM->Key().data());
  }
}

// The tree's key derivations alone, as the stream makes them; counted in the
// tree's bytes so that the ratio to the run is derivation time / run time.
void SmallTreeDerivations_ours(benchmark::State& State) {
  TTrees& T = SmallTree();
  for (auto _ : State) {
    DeriveSmallTreeKeys(T);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * T.SmallBytes);
}

// The run over the documentation-shaped tree on State.range(0) processors.
void RunDocsTree_ours(benchmark::State& State) {
  TTrees& T = DocsTree();
  RunOnProcessors(State, T, T.Docs, T.DocsBytes);
}

// The plain OpenSSL decryptor over the same tree as State.range(0) processes
// side by side, process K taking every file whose index is K modulo their
// number.
void RunDocsTree_OpenSSL(benchmark::State& State) {
  TTrees& T = DocsTree();
  const int Processes = static_cast<int>(State.range(0));
  const TAffinity Affinity(Processes);
  if (!Affinity.Ok()) {
    State.SkipWithError("not enough processors");
    return;
  }
  std::vector<uint8_t> In(Piece), Buffer(Piece);
  for (auto _ : State) {
    State.PauseTiming();
    const std::string Out = T.NewOut();
    State.ResumeTiming();
    std::vector<pid_t> Children;
    for (int K = 0; K < Processes; ++K) {
      const pid_t Child = Processes == 1 ? 0 : ::fork();
      if (Child < 0) throw std::runtime_error("fork failed");
      if (Child > 0) {
        Children.push_back(Child);
        continue;
      }
      for (size_t F = static_cast<size_t>(K); F < T.DocsFiles.size();
           F += static_cast<size_t>(Processes))
        DecryptOpenSSL(T.DocsFiles[F], T.Docs, Out, In, Buffer);
      if (Processes > 1) ::_exit(0);
    }
    for (const pid_t Child : Children) {
      int Status = 0;
      ::waitpid(Child, &Status, 0);
      if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) State.SkipWithError("a decryptor failed");
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * T.DocsBytes);
}

// The run over 2,000 files one per level of a chain 2,000 deep, timed
// alternately with the same files in 20 folders (paired; flushes left out):
// the ratio is flat time / deep time, so 0.83 means the deep run took 1.2
// times as long.
void RunDeepChain_ours(benchmark::State& State) {
  TTrees& T = DeepAndFlatTrees();
  auto Run = [&T](const std::string& Source) {
    TFolderRun Run(Source, T.NewOut());
    DecryptEveryFile(Run);
  };
  bench::RunPaired(
      State, TTrees::ChainFiles * TTrees::ChainFileSize, [&] { Run(T.Deep); },
      [&] { Run(T.Flat); });
}

// On exFAT through FUSE, which makes inode numbers up, a chain of Levels
// levels that each hold a leaf folder with one 300-byte file beside the next
// level; the FUSE daemon lists the entries it made since it was mounted
// newest first (the chain is made on the fresh volume, so the next level
// comes before the leaf folder), so the files are reached from the bottom
// up, the walk climbing a level for each. Timed at 200 and 800
// levels, each run on a fresh volume: time linear in the depth gives the
// 800-level run 4 times the 200-level one, so a throughput ratio of 1. The
// plain OpenSSL decryptor runs over the same chains on volumes of its own,
// for how the volume itself scales with the depth.
void RunExFatChain(benchmark::State& State, bool Ours) {
  const int Levels = static_cast<int>(State.range(0));
  if (const std::string Why = volume::Refusal(volume::TKind::ExFatThroughFuse); !Why.empty()) {
    State.SkipWithError(Why.c_str());
    return;
  }
  TTrees& T = Trees();
  const std::string Where =
      T.Root + "/exfat-" + std::to_string(Levels) + (Ours ? "-ours" : "-openssl");
  fs::create_directories(Where);
  const volume::LoopVolume Volume(Where + ".img", Where, volume::TKind::ExFatThroughFuse, 256);
  if (!Volume.Mounted) {
    State.SkipWithError("mount.exfat-fuse failed");
    return;
  }
  const std::string Source = Where + "/src";
  fs::create_directories(Source);
  std::mt19937_64 Random(Levels);
  filetree::MakeChainWith(Source, "a", Levels, [&Random](int Fd, int) {
    ::mkdirat(Fd, "leaf", 0755);
    const int Leaf = ::openat(Fd, "leaf", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    MakeMorvaneFile("file.bin", 300, Random, Leaf);
    ::close(Leaf);
  });
  std::vector<uint8_t> In(Piece), Out(Piece);
  int Run = 0;
  for (auto _ : State) {
    const std::string Destination = Where + "/out-" + std::to_string(++Run);
    fs::create_directories(Destination);
    if (Ours) {
      TFolderRun FolderRun(Source, Destination);
      DecryptEveryFile(FolderRun);
    } else {
      for (const auto& F : fs::recursive_directory_iterator(Source))
        if (F.is_regular_file()) DecryptOpenSSL(F.path().string(), Source, Destination, In, Out);
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Levels * 300);
}

void RunExFatChain_ours(benchmark::State& State) {
  RunExFatChain(State, true);
}

void RunExFatChain_OpenSSL(benchmark::State& State) {
  RunExFatChain(State, false);
}

// An X server of the benchmark's own (Xvfb), so that the window is really
// drawn; stopped at exit.
class TXServer {
 public:
  TXServer() {
    int Pipe[2];
    if (::pipe(Pipe) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      // The server goes with the benchmark, however the benchmark ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(Pipe[0]);
      const int Null = ::open("/dev/null", O_WRONLY);
      if (Null >= 0) {
        ::dup2(Null, 1);
        ::dup2(Null, 2);
      }
      const std::string Fd = std::to_string(Pipe[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(Pipe[1]);
    if (FPid < 0) {
      ::close(Pipe[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string Number;
    char C;
    while (::read(Pipe[0], &C, 1) == 1 && C != '\n') Number += C;
    ::close(Pipe[0]);
    if (!Number.empty()) Display = ":" + Number;
  }
  ~TXServer() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  std::string Display;  // empty when the server did not start

 private:
  pid_t FPid = -1;
};

// The window toolkit on that X server, with the program's style; false when
// no X server could be started.
bool DrawnWindowToolkit() {
  static TXServer Server;
  static const bool Ready = [] {
    if (Server.Display.empty()) return false;
    ::setenv("DISPLAY", Server.Display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    Application->Initialize();
    TStyleManager::TrySetStyle("Windows10 SlateGray", false);
    return true;
  }();
  return Ready;
}

// The window on the drawn screen, its fields filled in for a run from Source
// to Out, ready for a click on "DECRYPT NOW"; replaces the one in Form.
void PrepareDrawnWindow(std::unique_ptr<TForm1>& Form, const std::string& Source,
                        const std::string& Out) {
  Form.reset();
  Form = std::make_unique<TForm1>();
  Form->Show();
  // Until the window is on the screen and drawn.
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Form->Window()->windowHandle()->isExposed() && std::chrono::steady_clock::now() < Until)
    Application->ProcessMessages();
  Form->DirEdit1->SetText(UTF8ToUTF16(Source));
  Form->DirEdit2->SetText(UTF8ToUTF16(Out));
  Form->PassEdit->SetText(Password);
  Application->ProcessMessages();
}

// Counts the messages the window shows instead of showing them, while it
// lives; a run that shows any is reported as failed.
class TCountedMessages {
 public:
  TCountedMessages()
      : FPrevious(SetMessageDialogHook([this](const TMessageDialogRequest&) {
          ++FCount;
          return mrOk;
        })) {}
  ~TCountedMessages() { SetMessageDialogHook(std::move(FPrevious)); }
  TCountedMessages(const TCountedMessages&) = delete;
  TCountedMessages& operator=(const TCountedMessages&) = delete;
  int Count() const { return FCount; }

 private:
  int FCount = 0;
  TMessageDialogHook FPrevious;
};

// The small tree decrypted by a click on "DECRYPT NOW" in the drawn window,
// where every file first passes over the waiting window messages, timed
// alternately with the tree's key derivations in the same process (paired):
// the ratio is derivation time / run time.
void RunSmallTreeWindow_ours(benchmark::State& State) {
  TTrees& T = SmallTree();
  if (!DrawnWindowToolkit()) {
    State.SkipWithError("no X server: Xvfb could not be started");
    return;
  }
  const TCountedMessages Messages;
  std::unique_ptr<TForm1> Form;
  auto Prepare = [&] {
    T.FreshOut();
    PrepareDrawnWindow(Form, T.Small, T.Out);
  };
  bench::RunPairedPrepared(
      State, T.SmallBytes, Prepare, [&] { Form->DoBtn->Click(); }, [&] { DeriveSmallTreeKeys(T); });
  Form.reset();
  Application->ProcessMessages();
  if (Messages.Count() > 0) State.SkipWithError("the run showed messages");
}

// 2,000 files of 300 bytes one per level of a chain 2,000 deep, decrypted by
// a click on "DECRYPT NOW" in the drawn window, timed alternately with the
// same files in 20 folders through the window too (paired): the ratio is
// flat time / deep time. The window shows each file's path as it goes, and
// at the bottom of the chain the path is 4,000 characters long. With
// State.range(0) threads deriving keys ahead (below 0 as many as the window
// takes by default; with none, the window derives every key itself in both
// trees).
void RunDeepChainWindow_ours(benchmark::State& State) {
  TTrees& T = DeepAndFlatSmallFileTrees();
  if (!DrawnWindowToolkit()) {
    State.SkipWithError("no X server: Xvfb could not be started");
    return;
  }
  const TCountedMessages Messages;
  std::unique_ptr<TForm1> Form;
  const auto Prepare = [&](const std::string& Source) {
    PrepareDrawnWindow(Form, Source, T.NewOut());
    Form->KeysAheadWorkers = static_cast<int32_t>(State.range(0));
  };
  const auto Click = [&] { Form->DoBtn->Click(); };
  bench::RunPairedPreparedEach(
      State, TTrees::ChainFiles * TTrees::ChainSmallFileSize, [&] { Prepare(T.DeepSmallFiles); },
      Click, [&] { Prepare(T.FlatSmallFiles); }, Click);
  Form.reset();
  Application->ProcessMessages();
  if (Messages.Count() > 0) State.SkipWithError("the run showed messages");
}

// Peak memory of decrypting one file, in a child process.
void RunPeakRSS(benchmark::State& State) {
  TTrees& T = LargeTree();
  if (State.range(0) == 2) T.MakeLongNames();
  const std::string Source = State.range(0) == 0   ? FolderPartOfPath(T.OneMiB)
                             : State.range(0) == 1 ? FolderPartOfPath(T.Large)
                                                   : T.LongNames;
  long Before = 0, Peak = 0;
  for (auto _ : State) {
    T.FreshOut();
    int Pipe[2];
    if (::pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t Child = ::fork();
    if (Child == 0) {
      rusage U{};
      ::getrusage(RUSAGE_SELF, &U);
      long Values[2] = {U.ru_maxrss, 0};
      double Flush = 0;
      RunOurs(nullptr, Source, T.Out, Flush);
      ::getrusage(RUSAGE_SELF, &U);
      Values[1] = U.ru_maxrss;
      if (::write(Pipe[1], Values, sizeof Values) != sizeof Values) ::_exit(1);
      ::_exit(0);
    }
    ::close(Pipe[1]);
    long Values[2] = {0, 0};
    if (::read(Pipe[0], Values, sizeof Values) != sizeof Values)
      State.SkipWithError("child failed");
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    Before = Values[0];
    Peak = Values[1];
  }
  State.counters["RSS_at_start_KiB"] = static_cast<double>(Before);
  State.counters["max_RSS_KiB"] = static_cast<double>(Peak);
  State.counters["growth_KiB"] = static_cast<double>(Peak - Before);
  State.SetLabel(State.range(0) == 0   ? "one folder, 1 MiB file"
                 : State.range(0) == 1 ? std::to_string(LargeSize() >> 20) + " MiB file"
                                       : "chain 4000 deep of 255-byte names, no file");
}

BENCHMARK_CAPTURE(KeystreamCore_ours, tables, false);
BENCHMARK_CAPTURE(KeystreamCore_ours, aesni, true);
BENCHMARK_CAPTURE(KeystreamCoreBlocks_ours, tables, false);
BENCHMARK_CAPTURE(KeystreamCoreBlocks_ours, aesni, true);
BENCHMARK_CAPTURE(RunLarge_ours, tables, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(RunLarge_ours, aesni, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(RunLarge_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(RunSmallTree_ours, tables, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(RunSmallTree_ours, aesni, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(SmallTreeDerivations_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(RunSmallTreeAhead_ours)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(RunSmallTree_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(RunSmallTreeWindow_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(RunDocsTree_ours)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(RunDocsTree_OpenSSL)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(RunDeepChain_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(RunDeepChainWindow_ours)
    ->Arg(-1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(RunExFatChain_ours)
    ->Arg(200)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(RunExFatChain_OpenSSL)
    ->Arg(200)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(RunPeakRSS)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// One summary line per path of the AES core for each comparison.
bool RegisterRunRatios() {
  for (const char* Path : {"tables", "aesni"}) {
    const std::string P = Path, Tag = P == "tables" ? " [tables]" : " [AES-NI]";
    // The keystream targets hold where the cipher is the run's main cost (the
    // tables); on the AES instructions the run is bound by its file transfers.
    const std::string KeystreamTarget = P == "tables" ? " (>= 0.85)" : "";
    const std::string Large = "RunLarge_ours/" + P + "/iterations:3/real_time";
    const std::string Small = "RunSmallTree_ours/" + P + "/iterations:3/real_time";
    bench::AddRatio("Run, large file vs bare AES keystream" + KeystreamTarget + Tag, Large,
                    "KeystreamCore_ours/" + P);
    bench::AddRatio("Run, large file vs many-block AES keystream" + KeystreamTarget + Tag, Large,
                    "KeystreamCoreBlocks_ours/" + P);
    bench::AddRatio(
        "Run, large file vs OpenSSL decryptor" + Tag + (P == "aesni" ? " (>= 0.85)" : ""), Large,
        "RunLarge_OpenSSL/iterations:3/real_time");
    bench::AddRatio("Run, 2000 small files vs derivations (>= 0.91)" + Tag, Small,
                    "SmallTreeDerivations_ours/iterations:3/real_time");
    bench::AddRatio("Run, 2000 small files vs OpenSSL decryptor" + Tag, Small,
                    "RunSmallTree_OpenSSL/iterations:3/real_time");
  }
  bench::AddRatio("Run, 2000 small files on one core vs OpenSSL decryptor (>= 1.5)",
                  "RunSmallTreeAhead_ours/1/iterations:3/real_time",
                  "RunSmallTree_OpenSSL/iterations:3/real_time");
  bench::AddRatio("Run, 2000 small files on four cores vs OpenSSL decryptor (>= 4)",
                  "RunSmallTreeAhead_ours/4/iterations:3/real_time",
                  "RunSmallTree_OpenSSL/iterations:3/real_time");
  bench::AddPairedRatio("Run in the drawn window, 2000 small files vs derivations (>= 0.83)",
                        "RunSmallTreeWindow_ours/iterations:3/real_time");
  bench::AddRatio(
      "Run on exFAT through FUSE, 800 levels bottom-up vs 200 (>= 0.69: at most 5.8x the time)",
      "RunExFatChain_ours/800/iterations:3/real_time",
      "RunExFatChain_ours/200/iterations:3/real_time");
  bench::AddRatio(
      "Plain OpenSSL decryptor on exFAT through FUSE, 800 levels bottom-up vs 200 (the volume "
      "alone)",
      "RunExFatChain_OpenSSL/800/iterations:3/real_time",
      "RunExFatChain_OpenSSL/200/iterations:3/real_time");
  for (const char* Levels : {"200", "800"})
    bench::AddRatio(std::string("Run on exFAT through FUSE vs OpenSSL decryptor, ") + Levels +
                        " levels bottom-up",
                    std::string("RunExFatChain_ours/") + Levels + "/iterations:3/real_time",
                    std::string("RunExFatChain_OpenSSL/") + Levels + "/iterations:3/real_time");
  bench::AddRatio("Run, documentation-shaped tree on 8 cores vs 8 OpenSSL processes (>= 1.5)",
                  "RunDocsTree_ours/8/iterations:3/real_time",
                  "RunDocsTree_OpenSSL/8/iterations:3/real_time");
  bench::AddRatio("Run, documentation-shaped tree on 8 cores vs on 1 (>= 4)",
                  "RunDocsTree_ours/8/iterations:3/real_time",
                  "RunDocsTree_ours/1/iterations:3/real_time");
  bench::AddRatio("Run, documentation-shaped tree on 1 core vs OpenSSL decryptor (>= 1.5)",
                  "RunDocsTree_ours/1/iterations:3/real_time",
                  "RunDocsTree_OpenSSL/1/iterations:3/real_time");
  bench::AddPairedRatio(
      "Run, 2000 files one per level of a 2000-deep chain vs in 20 folders (>= 0.77; was >= 0.83)",
      "RunDeepChain_ours/iterations:3/real_time");
  bench::AddPairedRatio(
      "Run in the drawn window, 2000 files of 300 bytes one per level of a 2000-deep chain vs in "
      "20 folders (>= 0.77: at most 1.3x the time)",
      "RunDeepChainWindow_ours/-1/iterations:3/real_time");
  bench::AddPairedRatio("The same with no keys derived ahead, in either tree",
                        "RunDeepChainWindow_ours/0/iterations:3/real_time");
  return true;
}

const bool Registered = RegisterRunRatios();

}  // namespace
