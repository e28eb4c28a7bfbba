// After a Morvane file stream has been opened with a password, read to the end
// and released, no 16-byte piece of the password (UTF-8 or UTF-16), the
// derived bytes, the AES key, its schedule or the HMAC padded keys and states
// is left in the process's writable memory, nor a block of the file's
// keystream in the vector registers; on both AES paths. A run with workers
// leaves no piece of a long password in its own thread's registers or in the
// stack below it, and the window's password field none of what was typed
// into it in the heap once the run has cleared it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "FileTreeSupport.h"
#include "SecretScan.h"
#include "UiTestSupport.h"
#include "app/UFolderRun.h"
#include "app/UKestCryptoFS.h"
#include "app/UKeysAhead.h"
#include "app/UMain.h"
#include "builtin/AESPaths.h"
#include "builtin/SBAES.h"
#include "platform/rtl/SecureMemory.h"

namespace {

using namespace testsupport;

// The salt, with the tests' password.
constexpr char Header[] = "5A3F09C1D2E4B786";
// PBKDF2-HMAC-SHA1 of the two, 2048 iterations, 48 bytes: key D[0..31].
constexpr char DerivedHex[] =
    "f88fea08b1007f80bec140e6853f2c50a09b874d102fd0da1e1339fb8673597e"
    "6ed9319953d0f9bfff569e7a9db31630";

// Registers the secrets of one stream: built here, on the stack.
void AddStreamSecrets(TSecretScan& Scan, int& PasswordIndex, int& KeyIndex) {
  PasswordIndex = Scan.AddPassword();
  uint8_t Derived[48];
  HexToArray(DerivedHex, Derived);
  Scan.Add("derived bytes", Derived, sizeof Derived);
  KeyIndex = Scan.Add("AES key", Derived, 32);
  TAESExpandedKey256 Schedule;
  ExpandAESKey256(Derived, Schedule);
  Scan.Add("AES key schedule", Schedule.data(), 60 * sizeof(uint32_t));
  WipeObject(Derived);
  WipeObject(Schedule);
}

TEST(SecretWipe, AReleasedStreamLeavesNoSecretInMemory) {
  filetree::TempDir Dir;
  const std::string File = Dir.Path + "/f.bin";
  // The payload's bytes do not matter here; the key comes from the header.
  filetree::WriteFile(File, Header + filetree::PatternBytes(150000, 5));
  std::vector<uint8_t> Buffer(200000);
  TSecretScan Scan;
  int PasswordIndex = 0, KeyIndex = 0;
  AddStreamSecrets(Scan, PasswordIndex, KeyIndex);

  OnEveryAESPath([&] {
    {
      // The caller's copy of the password is its own to wipe.
      const TSecretText Password{std::u16string(SecretPasswordText)};
      auto S = TKestCryptoFileStream::Create(File, Password, fmOpenRead | fmShareDenyWrite);
      EXPECT_TRUE(Scan.Equals(KeyIndex, S->EncryptionKey().data(), S->EncryptionKey().size()));
      EXPECT_EQ(S->Read(Buffer.data(), static_cast<int32_t>(Buffer.size())), 150000);
    }
    ExpectNothingLeft(Scan);
  });
  // The scan finds what is there.
  ExpectScanFindsAFreedCopy(Scan, PasswordIndex);
  ExpectScanFindsAFreedCopy(Scan, KeyIndex);
}

// The keystream of a file with Header under the tests' password: AES-256-CTR
// over zeros with key D[0..31] from counter block D[16..31].
template <size_t N>
void ReferenceKeystream(uint8_t (&Out)[N]) {
  uint8_t Derived[48];
  HexToArray(DerivedHex, Derived);
  std::memset(Out, 0, N);
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  int Length = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(Ctx, EVP_aes_256_ctr(), nullptr, Derived, Derived + 16), 1);
  ASSERT_EQ(EVP_EncryptUpdate(Ctx, Out, &Length, Out, static_cast<int>(N)), 1);
  EVP_CIPHER_CTX_free(Ctx);
  WipeObject(Derived);
}

TEST(SecretWipe, AReleasedStreamLeavesNoKeystreamInTheVectorRegisters) {
  filetree::TempDir Dir;
  const std::string File = Dir.Path + "/f.bin";
  constexpr size_t Size = 3000;
  filetree::WriteFile(File, Header + filetree::PatternBytes(Size, 9));
  TSecretScan Scan;
  uint8_t Keystream[(Size + 15) / 16 * 16];
  ReferenceKeystream(Keystream);
  const int Index = Scan.Add("keystream", Keystream, sizeof Keystream);
  const uint8_t FirstPlain =
      static_cast<uint8_t>(static_cast<uint8_t>(filetree::PatternBytes(1, 9)[0]) ^ Keystream[0]);
  WipeObject(Keystream);
  std::vector<uint8_t> Buffer(4096);
  OnEveryAESPath([&] {
    const TSecretText Password{std::u16string(SecretPasswordText)};
    // Whatever the reference and the set-up left there is not the stream's.
    ClearVectorRegisters();
    TVectorRegisters Registers;
    int32_t Read = 0;
    {
      auto S = TKestCryptoFileStream::Create(File, Password, fmOpenRead | fmShareDenyWrite);
      Read = S->Read(Buffer.data(), static_cast<int32_t>(Buffer.size()));
    }
    SaveVectorRegisters(Registers);
    ExpectNothingLeftInRegisters(Scan, Registers);
    EXPECT_EQ(Read, static_cast<int32_t>(Size));
    EXPECT_EQ(Buffer[0], FirstPlain);
  });
  ExpectRegisterScanFindsALeftCopy(Scan, Index);
}

// Fills Text (Size characters) with lower-case letters from a linear
// congruential sequence that goes on from X: no piece of them repeats.
void FillLetters(uint32_t& X, char16_t* Text, size_t Size) {
  for (size_t I = 0; I < Size; ++I) {
    X = X * 1664525u + 1013904223u;
    Text[I] = static_cast<char16_t>(u'a' + (X >> 16) % 26);
  }
}

// A password of 200 characters, as long as a pass phrase gets: 400 bytes of
// UTF-16, more than a library copy moves through one register.
constexpr size_t LongPasswordSize = 200;

template <class TChar>
void MakeLongPassword(TChar (&Text)[LongPasswordSize]) {
  // Letters and digits from a linear congruential sequence: no 16-byte piece
  // repeats.
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint32_t X = 2463534242u;
  for (TChar& C : Text) {
    X = X * 1664525u + 1013904223u;
    C = static_cast<TChar>(Alphabet[(X >> 16) % (sizeof Alphabet - 1)]);
  }
}

// The run's thread, with workers: it copies the password for the workers and
// starts them, derives keys itself (the first file's, and any not derived
// ahead) and takes the others' from the workers. Right after the workers
// have started, and once a run has ended, the thread has no piece of a long
// password in its vector registers, nor in the stack below the caller: in
// either form, or as the HMAC key it is hashed into. The runs: files read to
// their end, and one empty file, whose stream reads nothing once it has
// derived its key.
TEST(SecretWipe, TheRunsThreadLeavesNoPasswordInItsRegistersOrStack) {
#if defined(MORVANE_TEST_ASAN)
  GTEST_SKIP() << "the sanitizer moves locals off the stack and pads its frames";
#elif defined(MORVANE_TEST_TSAN)
  GTEST_SKIP() << "the sanitizer's own frames, below the code's, hold copies of what it watches";
#endif
  TSecretScan Scan;
  char16_t Text[LongPasswordSize];
  char Utf8[LongPasswordSize];
  MakeLongPassword(Text);
  MakeLongPassword(Utf8);
  const int Index = Scan.Add("long password (UTF-16)", Text, sizeof Text);
  Scan.Add("long password (UTF-8)", Utf8, sizeof Utf8);
  Scan.AddHMACSHA1Key(reinterpret_cast<const uint8_t*>(Utf8), sizeof Utf8);
  const TSecretText Password{std::u16string(Text, LongPasswordSize)};
  WipeObject(Text);
  WipeObject(Utf8);
  const auto ExpectNothingLeftBy = [&](const char* What, auto Work) {
    SCOPED_TRACE(What);
    // The test's own copies are not the run's.
    ClearVectorRegisters();
    TVectorRegisters Registers;
    const TStackRange Range = RunBelowFrame(Work);
    SaveVectorRegisters(Registers);
    ExpectNothingLeftInRegisters(Scan, Registers);
    ExpectNothingLeftIn(Scan, Range);
  };

  // First in the process: the first start of a thread binds the library's
  // entry then.
  std::unique_ptr<TKeysAhead> Keys;
  ExpectNothingLeftBy("workers started", [&] { Keys = std::make_unique<TKeysAhead>(Password, 3); });
  Keys.reset();

  filetree::TempDir Dir;
  const struct {
    const char* Name;
    int Files;
    size_t Size;
  } Runs[] = {{"a run over eight files of 3,000 bytes", 8, 3000},
              {"a run over one empty file", 1, 0}};
  for (const auto& R : Runs) {
    const std::string Src = Dir.Path + "/src " + R.Name, Dst = Dir.Path + "/dst " + R.Name;
    filetree::MakeDir(Src);
    filetree::MakeDir(Dst);
    for (int i = 0; i < R.Files; ++i)
      filetree::WriteFile(Src + "/f" + std::to_string(i),
                          Header + filetree::PatternBytes(R.Size, static_cast<unsigned>(i)));
    ExpectNothingLeftBy(R.Name, [&] {
      TFolderRun Run(Src, Dst);
      Run.SetKeysAheadWorkers(3);
      const size_t Files = Run.List().Files.size();
      for (size_t F = 0; F < Files; ++F) Run.DecryptFile(F, Password);
      Run.Flush();
    });
  }
  EXPECT_EQ(TKeysAhead::Running(), 0);
  ExpectRegisterScanFindsALeftCopy(Scan, Index);
  ExpectStackScanFindsALeftCopy(Scan, Index);
}

// Scans while a password field is up: what it holds is found, and only in
// the block of its current text.
void ExpectOnlyInTheFieldsBlock(TSecretScan& Scan, const TEdit& Field) {
  uintptr_t Begin = 0, End = 0;
  {
    // Held only here: a share of the text while typing would copy it.
    const QString Now = Field.LineEdit()->text();
    const QString::DataPointer& Data = Now.data_ptr();
    Begin = reinterpret_cast<uintptr_t>(Data.data() - Data.freeSpaceAtBegin());
    End = Begin + static_cast<uintptr_t>(Data.constAllocatedCapacity()) * sizeof(char16_t);
  }
  Scan.Scan();
  ASSERT_FALSE(Scan.Finds().empty());
  const auto Elsewhere =
      std::count_if(Scan.Finds().begin(), Scan.Finds().end(), [&](const TSecretScan::TFind& F) {
        return F.Where + TSecretScan::Piece <= Begin || F.Where >= End;
      });
  EXPECT_EQ(Elsewhere, 0) << Scan.Report();
}

// The window's password field, typed into a key at a time with more
// characters than the field first makes room for, the first characters typed
// last in front of the others, a few typed and taken back with backspace, the
// last ones put in at once by an input method: while the field holds them
// they are in the block of its current text alone, and no piece of what was typed is
// in the heap once the run has ended on the final page, nor once the window
// is gone; nor after a window closed without a run (the field's own clearing
// when it dies reaches only where its characters are now). Nor is it there a
// character a record apart, as the field's undo record keeps every character
// typed or removed, in its block and in the blocks it outgrew.
TEST(SecretWipe, ThePasswordFieldLeavesNothingTypedIntoItInTheHeap) {
  uitest::EnsureApplication();
  filetree::TempDir Dir;
  const std::string Src = Dir.Path + "/src", Dst = Dir.Path + "/dst";
  filetree::MakeDir(Src);
  filetree::MakeDir(Dst);
  for (int i = 0; i < 3; ++i)
    filetree::WriteFile(Src + "/f" + std::to_string(i),
                        Header + filetree::PatternBytes(1000, static_cast<unsigned>(i)));
  constexpr size_t Typed = 48, Front = 8;
  TSecretScan Scan;
  char16_t Text[Typed];
  uint32_t X = 88172645u;
  FillLetters(X, Text, Typed);
  const int Index = Scan.Add("typed password (UTF-16)", Text, sizeof Text);
  const int Strided = Scan.AddStridedText("typed password, apart", Text, Typed);
  constexpr size_t TakenBack = 12, Committed = 20;
  for (const bool Run : {true, false}) {
    SCOPED_TRACE(Run ? "a run to the final page" : "the window closed without a run");
    {
      uitest::DialogRecorder Dialogs;
      auto Form = std::make_unique<TForm1>();
      Form->DirEdit1->SetText(UTF8ToUTF16(Src));
      Form->DirEdit2->SetText(UTF8ToUTF16(Dst));
      Form->KeysAheadWorkers = 2;
      QWidget* Field = Form->PassEdit->Widget();
      // Each key's text is a string of one character: the middle characters
      // first, then the first ones in front of them, then the last ones at
      // the end in one edit of an input method (each edit adds one record of
      // each character to the field's undo record). The field keeps its
      // characters in the block they started in.
      uitest::PressKey(Field, Qt::Key_unknown, QChar(Text[Front]));
      for (size_t I = Front + 1; I < Typed - Committed; ++I)
        uitest::PressKey(Field, Qt::Key_unknown, QChar(Text[I]));
      // Taken back with backspace, which records each character it removes.
      for (size_t I = 0; I < TakenBack; ++I)
        uitest::PressKey(Field, Qt::Key_unknown, QChar(Text[I]));
      for (size_t I = 0; I < TakenBack; ++I) uitest::PressBackspace(Field);
      uitest::PressKey(Field, Qt::Key_Home);
      for (size_t I = 0; I < Front; ++I) uitest::PressKey(Field, Qt::Key_unknown, QChar(Text[I]));
      uitest::PressKey(Field, Qt::Key_End);
      {
        QString Last(reinterpret_cast<const QChar*>(Text + Typed - Committed), Committed);
        {
          QInputMethodEvent Commit;
          Commit.setCommitString(Last);
          QApplication::sendEvent(Field, &Commit);
        }
        WipeMemory(Last.data(), Committed * sizeof(char16_t));
      }
      {
        SCOPED_TRACE("while the field holds it, in its block alone");
        ExpectOnlyInTheFieldsBlock(Scan, *Form->PassEdit);
      }
      EXPECT_TRUE(TSecretText(Form->PassEdit->Text()).Text() == std::u16string_view(Text, Typed));
      if (Run) {
        Form->DoBtn->Click();
        EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
        EXPECT_TRUE(Dialogs.Requests.empty());
        EXPECT_TRUE(TSecretText(Form->PassEdit->Text()).Text().empty());
        SCOPED_TRACE("on the final page");
        ExpectNothingLeft(Scan);
      }
    }
    SCOPED_TRACE("with the window gone");
    ExpectNothingLeft(Scan);
  }
  WipeObject(Text);
  ExpectScanFindsAFreedCopy(Scan, Index);
  for (const size_t Stride : {2, 16, 64}) {
    SCOPED_TRACE("a character every " + std::to_string(Stride) + " bytes");
    ExpectScanFindsAFreedStridedCopy(Scan, Strided, Stride);
    ExpectScanFindsAFreedStridedCopy(Scan, Strided, Stride, true);
  }
}

// Presses Key with Modifiers held, as the user would.
void PressChord(QWidget* Target, int Key, Qt::KeyboardModifiers Modifiers) {
  QKeyEvent Press(QEvent::KeyPress, Key, Modifiers);
  QApplication::sendEvent(Target, &Press);
  QKeyEvent Release(QEvent::KeyRelease, Key, Modifiers);
  QApplication::sendEvent(Target, &Release);
}

// A password typed into the window's field a key at a time and then removed
// whole (selected whole and typed over or deleted, or taken back with the
// undo key, also while a part is selected), and a second one typed after it: while the field is up
// the first is nowhere and the second only in the block of the field's text, and neither is in the
// heap on the final page, nor once the window is gone, run or not. Removing the whole text first
// copies it out (a share of the field's block, which the field then leaves for the empty text), and
// the field frees its block once that copy goes.
TEST(SecretWipe, ThePasswordFieldLeavesNothingOfATextItRemovedWholeInTheHeap) {
  uitest::EnsureApplication();
  filetree::TempDir Dir;
  const std::string Src = Dir.Path + "/src";
  filetree::MakeDir(Src);
  filetree::WriteFile(Src + "/f", Header + filetree::PatternBytes(1000, 1));
  constexpr size_t FirstSize = 40, SecondSize = 24;
  char16_t First[FirstSize], Second[SecondSize];
  uint32_t X = 2463534242u;
  FillLetters(X, First, FirstSize);
  FillLetters(X, Second, SecondSize);
  TSecretScan Scan;
  const int FirstIndex = Scan.Add("first password (UTF-16)", First, sizeof First);
  Scan.Add("second password (UTF-16)", Second, sizeof Second);
  struct TCase {
    const char* Name;
    std::function<void(QWidget*)> Remove;
  };
  const TCase Cases[] = {
      {"selected whole and typed over",
       [&](QWidget* Field) {
         PressChord(Field, Qt::Key_A, Qt::ControlModifier);
         uitest::PressKey(Field, Qt::Key_unknown, QChar(Second[0]));
       }},
      {"selected whole with shift and home, then deleted",
       [](QWidget* Field) {
         PressChord(Field, Qt::Key_Home, Qt::ShiftModifier);
         uitest::PressBackspace(Field);
       }},
      {"taken back with the undo key",
       [](QWidget* Field) { PressChord(Field, Qt::Key_Z, Qt::ControlModifier); }},
      {"taken back with the undo key while a part is selected",
       [](QWidget* Field) {
         for (int I = 0; I < 4; ++I) PressChord(Field, Qt::Key_Left, Qt::ShiftModifier);
         PressChord(Field, Qt::Key_Z, Qt::ControlModifier);
       }},
  };
  int Runs = 0;
  for (const TCase& Case : Cases)
    for (const bool Run : {true, false}) {
      SCOPED_TRACE(Case.Name);
      SCOPED_TRACE(Run ? "a run to the final page" : "the window closed without a run");
      {
        uitest::DialogRecorder Dialogs;
        auto Form = std::make_unique<TForm1>();
        Form->DirEdit1->SetText(UTF8ToUTF16(Src));
        // Each run writes into a destination of its own, empty.
        const std::string Dst = Dir.Path + "/dst" + std::to_string(++Runs);
        filetree::MakeDir(Dst);
        Form->DirEdit2->SetText(UTF8ToUTF16(Dst));
        Form->KeysAheadWorkers = 0;
        QWidget* Field = Form->PassEdit->Widget();
        for (const char16_t C : First) uitest::PressKey(Field, Qt::Key_unknown, QChar(C));
        Case.Remove(Field);
        // The case that types over the selection has typed the first one.
        for (size_t I = TSecretText(Form->PassEdit->Text()).Text().size(); I < SecondSize; ++I)
          uitest::PressKey(Field, Qt::Key_unknown, QChar(Second[I]));
        ASSERT_TRUE(TSecretText(Form->PassEdit->Text()).Text() ==
                    std::u16string_view(Second, SecondSize));
        {
          SCOPED_TRACE("while the field is up");
          ExpectOnlyInTheFieldsBlock(Scan, *Form->PassEdit);
          EXPECT_TRUE(
              std::none_of(Scan.Finds().begin(), Scan.Finds().end(),
                           [&](const TSecretScan::TFind& F) { return F.Secret == FirstIndex; }))
              << Scan.Report();
        }
        if (Run) {
          Form->DoBtn->Click();
          EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
          EXPECT_TRUE(Dialogs.Requests.empty());
          SCOPED_TRACE("on the final page");
          ExpectNothingLeft(Scan);
        }
      }
      SCOPED_TRACE("with the window gone");
      ExpectNothingLeft(Scan);
    }
  WipeObject(First);
  WipeObject(Second);
  ExpectScanFindsAFreedCopy(Scan, FirstIndex);
}

// A password typed into the window's field a key at a time, and a part of it
// typed over in one edit by more characters, as an input method puts them in:
// selected with the keys first, or replaced by the input method's own edit.
// While the field is up what it holds is in the block of its current text
// alone, and none of it is in the heap once the window is gone. (The part is
// shorter than a piece of the scan: the field copies out what it removes and
// frees the copy unwiped, out of reach.)
TEST(SecretWipe, ThePasswordFieldLeavesNothingWhenAPartOfItIsTypedOver) {
  uitest::EnsureApplication();
  constexpr size_t TypedSize = 40, CommitSize = 20, Selected = 4, AfterIt = 12;
  char16_t Typed[TypedSize], Commit[CommitSize];
  uint32_t X = 3141592653u;
  FillLetters(X, Typed, TypedSize);
  FillLetters(X, Commit, CommitSize);
  TSecretScan Scan;
  const int TypedIndex = Scan.Add("typed password (UTF-16)", Typed, sizeof Typed);
  Scan.Add("committed over a part (UTF-16)", Commit, sizeof Commit);
  for (const bool Replaced : {false, true}) {
    SCOPED_TRACE(Replaced ? "replaced by the input method" : "selected with the keys");
    auto Form = std::make_unique<TForm1>();
    QWidget* Field = Form->PassEdit->Widget();
    for (const char16_t C : Typed) uitest::PressKey(Field, Qt::Key_unknown, QChar(C));
    for (size_t I = 0; I < AfterIt; ++I) uitest::PressKey(Field, Qt::Key_Left);
    if (!Replaced)
      for (size_t I = 0; I < Selected; ++I) PressChord(Field, Qt::Key_Left, Qt::ShiftModifier);
    {
      QString Last(reinterpret_cast<const QChar*>(Commit), CommitSize);
      {
        QInputMethodEvent Event;
        if (Replaced)
          Event.setCommitString(Last, -static_cast<int>(Selected), static_cast<int>(Selected));
        else
          Event.setCommitString(Last);
        QApplication::sendEvent(Field, &Event);
      }
      WipeMemory(Last.data(), CommitSize * sizeof(char16_t));
    }
    {
      const TSecretText Now(Form->PassEdit->Text());
      const std::u16string_view Text = Now.Text(), All(Typed, TypedSize);
      constexpr size_t Before = TypedSize - AfterIt - Selected;
      EXPECT_TRUE(Text.size() == Before + CommitSize + AfterIt &&
                  Text.substr(0, Before) == All.substr(0, Before) &&
                  Text.substr(Before, CommitSize) == std::u16string_view(Commit, CommitSize) &&
                  Text.substr(Before + CommitSize) == All.substr(TypedSize - AfterIt));
    }
    {
      SCOPED_TRACE("while the field is up");
      ExpectOnlyInTheFieldsBlock(Scan, *Form->PassEdit);
    }
    Form.reset();
    SCOPED_TRACE("with the window gone");
    ExpectNothingLeft(Scan);
  }
  WipeObject(Typed);
  WipeObject(Commit);
  ExpectScanFindsAFreedCopy(Scan, TypedIndex);
}

// A run with workers deriving keys ahead, ended after its first file: the
// workers' copy of the password and the keys they derived and nobody used
// are gone with the run.
TEST(SecretWipe, KeysDerivedAheadAndNeverUsedLeaveNoSecretInMemory) {
#ifdef MORVANE_TEST_ASAN
  // Under the sanitizer a 16-byte piece of the password shows up now and
  // then in a worker's topmost frames, which its instrumentation lays out and
  // the worker's own clearing does not reach; the plain and ThreadSanitizer
  // builds run this scan.
  GTEST_SKIP() << "the sanitizer's frames on the workers' stacks are out of the workers' reach";
#endif
  filetree::TempDir Dir;
  filetree::MakeDir(Dir.Path + "/src");
  filetree::MakeDir(Dir.Path + "/dst");
  for (int i = 0; i < 8; ++i)
    filetree::WriteFile(Dir.Path + "/src/f" + std::to_string(i),
                        Header + filetree::PatternBytes(1000, static_cast<unsigned>(i)));
  TSecretScan Scan;
  int PasswordIndex = 0, KeyIndex = 0;
  AddStreamSecrets(Scan, PasswordIndex, KeyIndex);
  {
    const TSecretText Password{std::u16string(SecretPasswordText)};
    TFolderRun Run(Dir.Path + "/src", Dir.Path + "/dst");
    Run.SetKeysAheadWorkers(3);
    Run.List();
    Run.DecryptFile(0, Password);
    // The other files' keys are being derived, or are ready.
  }
  EXPECT_EQ(TKeysAhead::Running(), 0);
  ExpectNothingLeft(Scan);
}

// Leaves Size bytes of Secret in a frame that is then dead, as a core that
// forgot to wipe its stack would.
[[gnu::noinline]] void LeaveOnStack(const uint8_t* Secret, size_t Size) {
  uint8_t Area[4096];
  std::memcpy(Area, Secret, std::min(sizeof Area, Size));
  __asm__ volatile("" : : "r"(Area) : "memory");
}

// Whatever a derivation leaves on a worker's stack is wiped before the worker
// waits for the next file: its stack outlives the derivation. Scanned while
// the workers wait, once every key was taken and dropped.
TEST(SecretWipe, WhatADerivationLeavesOnAWorkersStackIsWiped) {
#ifdef MORVANE_TEST_ASAN
  GTEST_SKIP() << "the sanitizer's frames on the workers' stacks are out of the workers' reach";
#endif
  TSecretScan Scan;
  uint8_t Derived[48];
  HexToArray(DerivedHex, Derived);
  const int KeyIndex = Scan.Add("derived bytes", Derived, sizeof Derived);
  WipeObject(Derived);
  filetree::TempDir Dir;
  filetree::WriteFile(Dir.Path + "/f", Header);
  const TFolderHandle File(::open((Dir.Path + "/f").c_str(), O_RDONLY | O_CLOEXEC));
  TFileIdentity Id;
  ASSERT_TRUE(IdentityOf(File.Handle(), Id));
  uint8_t Bytes[KestHeaderSize];
  std::memcpy(Bytes, Header, sizeof Bytes);
  const TSecretText Password{std::u16string(SecretPasswordText)};
  std::mutex Lock;
  std::condition_variable Changed;
  size_t Done = 0;
  TKeysAhead Keys(Password, 2, [&](const std::u16string& P, const std::u16string& Salt) {
    ByteArray Key = DeriveKestKey(P, Salt);
    LeaveOnStack(Key.data(), Key.size());
    const std::lock_guard<std::mutex> Guard(Lock);
    ++Done;
    Changed.notify_all();
    return Key;
  });
  for (size_t F = 0; F < 4; ++F) Keys.Offer(F, Bytes, Id);
  {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [&] { return Done == 4; });
  }
  for (size_t F = 0; F < 4; ++F) {
    const ByteArray Key = Keys.Take(F, Bytes, Id, Password);
    EXPECT_TRUE(Scan.Equals(KeyIndex, Key.data(), Key.size()));
  }
  ExpectNothingLeft(Scan);
  ExpectScanFindsAFreedCopy(Scan, KeyIndex);
}

}  // namespace
