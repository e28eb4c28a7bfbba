// Keys derived ahead on worker threads while the window's run decrypts: the
// files come out the same, the messages in the same order, a file replaced
// after its header was read ahead gets its own key, and the workers end with
// the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "MorvaneReference.h"
#include "UiTestSupport.h"
#include "WindowRunTest.h"
#include "app/UFolderRun.h"
#include "app/UKestCryptoFS.h"
#include "app/UKeysAhead.h"
#include "app/UMain.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace filetree;
using namespace uitest;

const std::string Password = "ahead \xC3\xA9t\xC3\xA9";

class KeysAheadTest : public WindowRunTest {
 protected:
  void MessageShown(const TMessageDialogRequest& R) override { Messages.push_back(R.Message); }

  std::string Encrypted(const std::string& Plain) {
    return morvane_ref::EncryptFile(morvane_ref::HexHeader(Random), Password, Plain);
  }
  // Writes Count encrypted files f00.. into Folder; returns their plain texts.
  std::map<std::string, std::string> Fill(const std::string& Folder, int Count) {
    std::map<std::string, std::string> Plain;
    for (int i = 0; i < Count; ++i) {
      const std::string Name = (i < 10 ? "f0" : "f") + std::to_string(i);
      Plain[Name] = PatternBytes(100 + 37 * static_cast<size_t>(i), static_cast<unsigned>(i));
      WriteFile(Folder + "/" + Name, Encrypted(Plain[Name]));
    }
    return Plain;
  }

  // Runs the window with Workers threads deriving ahead; records for each
  // file opened whether its key was handed to the workers.
  void Click(int32_t Workers) {
    Form->KeysAheadWorkers = Workers;
    Opened = 0;
    WorkersSeen = 0;
    Form->OpenSourceStream = [this](std::unique_ptr<TFileStream> File, const std::u16string& Pass,
                                    const TAheadKeyRef& Ahead) {
      WorkersSeen = std::max(WorkersSeen, TKeysAhead::Running());
      if (OnOpen) OnOpen(File->FileName());
      ++Opened;
      return OpenMorvaneFile(std::move(File), Pass, Ahead);
    };
    Form->DirEdit1->SetText(UTF8ToUTF16(Src));
    Form->DirEdit2->SetText(UTF8ToUTF16(Dst));
    Form->PassEdit->SetText(UTF8ToUTF16(Password));
    Form->DoBtn->Click();
  }

  // A fresh window run with Workers threads into a destination of its own
  // (dst0, dst3, ...); gives the messages it showed.
  std::vector<std::string> FreshRun(int32_t Workers) {
    Dst = Dir.Path + "/dst" + std::to_string(Workers);
    MakeDir(Dst);
    Form = std::make_unique<TForm1>();
    Messages.clear();
    Click(Workers);
    return Messages;
  }

  std::vector<std::string> Messages;
  // Called as each file is opened, with its full name.
  std::function<void(const std::string& File)> OnOpen;
  int Opened = 0;
  int32_t WorkersSeen = 0;
  std::mt19937_64 Random{11};
};

// A tree of real files with failures between them, run with workers and
// without: the same files, byte for byte, and the same messages in order.
TEST_F(KeysAheadTest, WithOrWithoutWorkersTheFilesAndMessagesAreTheSame) {
  std::map<std::string, std::string> Plain;
  for (const char* Folder : {"", "/a", "/a/b", "/c"}) {
    if (*Folder) MakeDir(Src + Folder);
    for (const auto& [Name, Text] : Fill(Src + Folder, 9))
      Plain[std::string(Folder) + "/" + Name] = Text;
  }
  // Between the good ones: too short, a header that is not UTF-8, a link,
  // and a FIFO.
  WriteFile(Src + "/a/f03", "too short");
  WriteFile(Src + "/a/f05", "\xFF\xFE" + Encrypted("x").substr(2));
  ::unlink((Src + "/c/f04").c_str());
  ::unlink((Src + "/c/f06").c_str());
  ASSERT_EQ(::symlink("f01", (Src + "/c/f04").c_str()), 0);
  ASSERT_EQ(::mkfifo((Src + "/c/f06").c_str(), 0600), 0);
  std::vector<std::string> Seen[2];
  for (const int32_t Workers : {0, 3}) {
    SCOPED_TRACE(Workers);
    Seen[Workers == 0 ? 0 : 1] = FreshRun(Workers);
    EXPECT_EQ(TKeysAhead::Running(), 0);
    EXPECT_EQ(WorkersSeen, Workers);
    for (const auto& [Path, Text] : Plain) {
      if (Path == "/a/f03" || Path == "/a/f05" || Path == "/c/f04" || Path == "/c/f06") continue;
      EXPECT_EQ(ReadFile(Dst + Path), Text) << Path;
    }
  }
  EXPECT_EQ(Seen[0].size(), 4u);
  EXPECT_EQ(Seen[0], Seen[1]);
}

// A later file of the folder is swapped while the first is copied, after its
// header was read ahead: by another file, or rewritten in place with another
// salt. It is decrypted with its own key.
TEST_F(KeysAheadTest, AFileChangedAfterItWasReadAheadIsDecryptedWithItsOwnKey) {
  struct TCase {
    const char* Name;
    bool InPlace;
  };
  for (const TCase& Case :
       {TCase{"another file put in its place", false}, TCase{"rewritten in place", true}}) {
    SCOPED_TRACE(Case.Name);
    Src = Dir.Path + "/src " + Case.Name;
    Dst = Dir.Path + "/dst " + Case.Name;
    MakeDir(Src);
    MakeDir(Dst);
    std::map<std::string, std::string> Plain = Fill(Src, 10);
    Plain["f05"] = "the new content of f05";
    const std::string New = Encrypted(Plain["f05"]);
    Form = std::make_unique<TForm1>();
    Form->OpenDestinationStream = [&](TStream&) -> std::unique_ptr<TStream> {
      if (Opened != 1) return nullptr;
      if (Case.InPlace) {
        const int Fd = ::open((Src + "/f05").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        EXPECT_EQ(::write(Fd, New.data(), New.size()), static_cast<ssize_t>(New.size()));
        ::close(Fd);
      } else {
        WriteFile(Src + "/f05.new", New);
        EXPECT_EQ(::rename((Src + "/f05.new").c_str(), (Src + "/f05").c_str()), 0);
      }
      return nullptr;
    };
    Click(3);
    EXPECT_EQ(Messages, std::vector<std::string>{});
    for (const auto& [Name, Text] : Plain) EXPECT_EQ(ReadFile(Dst + "/" + Name), Text) << Name;
  }
}

// A name swapped for a FIFO right after the reading ahead found a regular file
// under it: the FIFO is never opened, as the header is read through the handle
// the file was looked at by; the run reports the FIFO when it comes to it.
TEST_F(KeysAheadTest, ANameSwappedForAFifoAsItIsReadAheadIsNeverOpened) {
  std::map<std::string, std::string> Plain = Fill(Src, 6);
  const std::string Fifos = Dir.Path + "/fifos", Fifo = Fifos + "/p";
  MakeDir(Fifos);
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  const int Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(Watch, 0);
  ASSERT_GE(::inotify_add_watch(Watch, Fifo.c_str(), IN_OPEN), 0);
  bool Swapped = false;
  TReadAheadHook Previous = SetReadAheadHook([&](const std::string& Name) {
    if (Name != "f03" || Swapped) return;
    Swapped =
        ::renameat2(AT_FDCWD, (Src + "/f03").c_str(), AT_FDCWD, Fifo.c_str(), RENAME_EXCHANGE) == 0;
  });
  Click(3);
  SetReadAheadHook(std::move(Previous));
  ASSERT_TRUE(Swapped);
  alignas(inotify_event) char Events[4096];
  EXPECT_LT(::read(Watch, Events, sizeof Events), 0) << "the FIFO was opened";
  ::close(Watch);
  EXPECT_EQ(Messages, std::vector<std::string>{"Error processing file \"" + Src +
                                               "/f03\": Cannot open file \"" + Src +
                                               "/f03\". Not a regular file"});
  Plain.erase("f03");
  for (const auto& [Name, Text] : Plain) EXPECT_EQ(ReadFile(Dst + "/" + Name), Text) << Name;
}

// A close asked for, or an error that stops the run, ends the workers with
// the run and adds no message.
TEST_F(KeysAheadTest, TheWorkersEndWithARunClosedOrStopped) {
  for (const bool Close : {true, false}) {
    SCOPED_TRACE(Close ? "closed" : "stopped");
    Src = Dir.Path + (Close ? "/src closed" : "/src stopped");
    Dst = Dir.Path + (Close ? "/dst closed" : "/dst stopped");
    MakeDir(Src);
    MakeDir(Dst);
    Fill(Src, 30);
    Form = std::make_unique<TForm1>();
    Form->Show();
    Messages.clear();
    OnOpen = [&](const std::string&) {
      if (Opened != 2) return;
      if (Close) {
        RequestCloseFromWindowManager(Form->Window());
        Application->ProcessMessages();
      } else {
        throw EWriteError("No space left on device", ENOSPC);
      }
    };
    Click(4);
    OnOpen = nullptr;
    EXPECT_EQ(WorkersSeen, 4);
    EXPECT_EQ(TKeysAhead::Running(), 0);
    EXPECT_EQ(Messages.size(), Close ? 0u : 1u);
    EXPECT_EQ(Opened, Close ? 30 : 2);
    EXPECT_EQ(Form->Visible(), !Close);
  }
}

// Files at several levels of a chain far deeper than the descriptor limit,
// with workers reading ahead: every file is decrypted.
TEST_F(KeysAheadTest, AChainDeeperThanTheDescriptorLimitIsDecryptedWhole) {
  std::map<std::string, std::string> Plain;
  std::string Path;
  MakeChainWith(Src, "a", 1200, [&](int Fd, int Level) {
    Path += "/a";
    if (Level % 300 != 0) return;
    for (int i = 0; i < 8; ++i) {
      const std::string Name = "f" + std::to_string(i);
      const std::string Text = "L" + std::to_string(Level) + " " + Name;
      const std::string Bytes = Encrypted(Text);
      const int F = ::openat(Fd, Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_EQ(::write(F, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
      ::close(F);
      Plain[Path + "/" + Name] = Text;
    }
  });
  rlimit Saved{};
  ::getrlimit(RLIMIT_NOFILE, &Saved);
  rlimit Low = Saved;
  Low.rlim_cur = std::min<rlim_t>(256, Saved.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &Low);
  Click(4);
  ::setrlimit(RLIMIT_NOFILE, &Saved);
  EXPECT_EQ(Messages, std::vector<std::string>{});
  EXPECT_EQ(Opened, 32);
  EXPECT_EQ(WorkersSeen, 4);
  // Read back one level at a time: the paths are longer than the system takes.
  for (const auto& [Rel, Text] : Plain) {
    int Fd = ::open(Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string Rest = Rel.substr(1);
    size_t Slash;
    while (Fd >= 0 && (Slash = Rest.find('/')) != std::string::npos) {
      const int Sub = ::openat(Fd, Rest.substr(0, Slash).c_str(), O_RDONLY | O_DIRECTORY);
      ::close(Fd);
      Fd = Sub;
      Rest = Rest.substr(Slash + 1);
    }
    ASSERT_GE(Fd, 0);
    const int F = ::openat(Fd, Rest.c_str(), O_RDONLY | O_CLOEXEC);
    ::close(Fd);
    std::string Read(256, '\0');
    const ssize_t n = ::read(F, Read.data(), Read.size());
    ::close(F);
    EXPECT_EQ(Read.substr(0, static_cast<size_t>(std::max<ssize_t>(n, 0))), Text) << Rel;
  }
}

// Folders of one file each, with failures between them: the headers of files
// in folders the run has not reached are read ahead, and the run writes the
// same files, byte for byte, with the same messages in the same order as with
// no workers.
TEST_F(KeysAheadTest, FilesOfFoldersNotYetReachedAreReadAheadAndTheRunIsTheSame) {
  std::map<std::string, std::string> Plain;
  for (int i = 0; i < 12; ++i) {
    const std::string Folder = (i < 10 ? "/d0" : "/d") + std::to_string(i);
    MakeDir(Src + Folder);
    for (const auto& [Name, Text] : Fill(Src + Folder, 1)) Plain[Folder + "/" + Name] = Text;
  }
  WriteFile(Src + "/d03/f00", "too short");
  ASSERT_EQ(::mkfifo((Src + "/d05/p").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("f00", (Src + "/d08/l").c_str()), 0);
  Plain.erase("/d03/f00");
  std::vector<std::string> Seen[2];
  for (const int32_t Workers : {0, 3}) {
    SCOPED_TRACE(Workers);
    size_t ReadAhead = 0;
    TReadAheadHook Previous = SetReadAheadHook([&](const std::string&) { ++ReadAhead; });
    Seen[Workers == 0 ? 0 : 1] = FreshRun(Workers);
    SetReadAheadHook(std::move(Previous));
    // Each folder's only file, but the first, read ahead from the folder
    // before it.
    EXPECT_EQ(ReadAhead, Workers == 0 ? 0u : 11u);
    for (const auto& [Path, Text] : Plain) EXPECT_EQ(ReadFile(Dst + Path), Text) << Path;
  }
  EXPECT_EQ(Seen[0].size(), 3u);
  EXPECT_EQ(Seen[0], Seen[1]);
}

// A folder moved out of the source, or replaced, after the headers of some of
// its files were read ahead: none of its files is opened where it went, the
// run refuses the folder as it would without workers, and nothing of what was
// read ahead is used. A FIFO in a folder not reached yet is never opened.
TEST_F(KeysAheadTest, ReadingAheadOpensOnlyRegularFilesBeneathTheSource) {
  enum TLeft { lfNothing, lfLookAlike, lfLink };
  struct TCase {
    const char* Name;
    TLeft Left;  // what is left in the folder's place
  };
  for (const TCase& C :
       {TCase{"moved out", lfNothing}, TCase{"moved out and made again", lfLookAlike},
        TCase{"moved out and a link to it left", lfLink}}) {
    SCOPED_TRACE(C.Name);
    Src = Dir.Path + "/src " + C.Name;
    Dst = Dir.Path + "/dst " + C.Name;
    const std::string Elsewhere = Dir.Path + "/elsewhere " + C.Name;
    for (const std::string& F : {Src, Dst, Elsewhere, Src + "/x", Src + "/y"}) MakeDir(F);
    std::map<std::string, std::string> Plain;
    for (const char* Folder : {"x", "y"}) {
      for (const auto& [Name, Text] : Fill(Src + "/" + Folder, 4))
        Plain[std::string(Folder) + "/" + Name] = Text;
      ASSERT_EQ(::mkfifo((Src + "/" + Folder + "/p").c_str(), 0600), 0);
    }
    // Every open of the files and FIFOs, wherever they go.
    const int Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(Watch, 0);
    std::map<int, std::string> Watched;
    for (const char* Fifo : {"x/p", "y/p"}) Plain[Fifo];
    for (const auto& [Path, Text] : Plain) {
      const int Wd = ::inotify_add_watch(Watch, (Src + "/" + Path).c_str(), IN_OPEN);
      ASSERT_GE(Wd, 0);
      Watched[Wd] = Path;
    }
    Plain.erase("x/p");
    Plain.erase("y/p");
    Form = std::make_unique<TForm1>();
    Messages.clear();
    size_t Ahead = 0;
    TReadAheadHook Previous = SetReadAheadHook([&](const std::string&) { ++Ahead; });
    // One worker: two files ahead at most, all of the folder listed first
    // when its first file is opened. Then the other folder leaves, with its
    // files still to be read ahead; both are watched as y.
    std::string Second;
    OnOpen = [&](const std::string& File) {
      if (Opened != 0) return;
      const std::string First = File.substr(Src.size() + 1, 1);
      Second = First == "x" ? "y" : "x";
      ASSERT_EQ(::rename((Src + "/" + Second).c_str(), (Elsewhere + "/" + Second).c_str()), 0);
      if (C.Left == lfLink) {
        ASSERT_EQ(::symlink((Elsewhere + "/" + Second).c_str(), (Src + "/" + Second).c_str()), 0);
      }
      if (C.Left != lfLookAlike) return;
      MakeDir(Src + "/" + Second);
      for (int i = 0; i < 4; ++i)
        WriteFile(Src + "/" + Second + "/f0" + std::to_string(i), "0123456789abcdefLOOK-ALIKE");
    };
    Click(1);
    OnOpen = nullptr;
    SetReadAheadHook(std::move(Previous));
    ASSERT_FALSE(Second.empty());
    // Opened: the regular files of the folder listed first, and nothing of
    // the other one nor any FIFO.
    const std::string First = Second == "x" ? "y" : "x";
    alignas(inotify_event) char Events[8192];
    const ssize_t Got = ::read(Watch, Events, sizeof Events);
    ::close(Watch);
    for (ssize_t At = 0; At < Got;) {
      const auto* Event = reinterpret_cast<const inotify_event*>(Events + At);
      const std::string& Path = Watched[Event->wd];
      EXPECT_TRUE(Path.rfind(First, 0) == 0 && Path != First + "/p") << Path << " was opened";
      At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
    }
    for (const auto& [Path, Text] : Plain) {
      if (Path.rfind(First, 0) == 0) {
        EXPECT_EQ(ReadFile(Dst + "/" + Path), Text) << Path;
      }
    }
    // At least the first folder's 3 other files were looked at ahead.
    EXPECT_GE(Ahead, 3u);
    const std::string Why = C.Left == lfLookAlike ? "Replaced after it was listed"
                            : C.Left == lfLink    ? "Symbolic link, not followed"
                                                  : "Moved or removed during the run";
    // The first folder's FIFO, and the second folder's five entries.
    ASSERT_EQ(Messages.size(), 6u);
    for (size_t i = 0; i < Messages.size(); ++i) {
      const std::string Expected =
          i == 0 ? First + "/p\". Not a regular file"
                 : "Cannot open folder \"" + Src + "/" + Second + "\". " + Why;
      EXPECT_NE(Messages[i].find(Expected), std::string::npos) << Messages[i];
    }
    EXPECT_FALSE(std::filesystem::exists(Dst + "/" + Second));
  }
}

// A key derived ahead is handed out only for the file it was derived for, with
// the very header read ahead and the password the workers derive from;
// whatever differs, the stream gets nothing and derives its own key.
TEST(KeysAheadQueueTest, AKeyIsHandedOutOnlyForItsFileHeaderAndPassword) {
  filetree::TempDir Dir;
  filetree::WriteFile(Dir.Path + "/f", "5A3F09C1D2E4B786");
  const TFolderHandle File(::open((Dir.Path + "/f").c_str(), O_RDONLY | O_CLOEXEC));
  TFileIdentity Id;
  ASSERT_TRUE(IdentityOf(File.Handle(), Id));
  const uint8_t Header[KestHeaderSize] = {'5', 'A', '3', 'F', '0', '9', 'C', '1',
                                          'D', '2', 'E', '4', 'B', '7', '8', '6'};
  uint8_t Other[KestHeaderSize];
  std::memcpy(Other, Header, sizeof Other);
  Other[15] = '7';
  const struct {
    const char* Name;
    size_t File;
    const uint8_t* Header;
    std::u16string Password;
    bool Given;
  } Cases[] = {{"the same file, header and password", 4, Header, u"pw", true},
               {"another file", 5, Header, u"pw", false},
               {"another header", 4, Other, u"pw", false},
               {"another password", 4, Header, u"pW", false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Asked only once the worker has taken the file up: a file still waiting
    // is never handed out.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Started = false;
    TKeysAhead Keys(u"pw", 1, [&](const std::u16string& Password, const std::u16string& Salt) {
      {
        const std::lock_guard<std::mutex> Guard(Lock);
        Started = true;
      }
      Changed.notify_all();
      return DeriveKestKey(Password, Salt);
    });
    Keys.Offer(4, Header, Id);
    {
      std::unique_lock<std::mutex> Guard(Lock);
      Changed.wait(Guard, [&] { return Started; });
    }
    uint8_t Asked[KestHeaderSize];
    std::memcpy(Asked, C.Header, sizeof Asked);
    const ByteArray Key = Keys.Take(C.File, Asked, Id, C.Password);
    EXPECT_EQ(Key.empty(), !C.Given);
    if (C.Given) {
      EXPECT_EQ(Key, DeriveKestKey(u"pw", KestSaltOf(Header)));
    }
  }
}

}  // namespace
