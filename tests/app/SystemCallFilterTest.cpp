// Runs under a system-call filter as older container runtimes install one:
// calls newer than the runtime (the access check by effective ids, the
// kernel's confined look-up) are answered with an error instead of being
// made. The filter is installed in a child process of this test binary,
// which then runs this binary's ChildSession test: the checks of whether the
// destination may be written to, and a whole run through the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildSessionSupport.h"
#include "FileTreeSupport.h"
#include "MorvaneReference.h"
#include "UiTestSupport.h"
#include "app/UDestinationTree.h"
#include "app/UMain.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace filetree;

const char* const ChildMark = "MORVANE_FILTERED_CHILD";
const char* const SourceVar = "MORVANE_FILTERED_SOURCE";
const char* const DestinationVar = "MORVANE_FILTERED_DESTINATION";
const std::string Password = "filtered";

// The child's exit status when the filter could not be installed.
constexpr int kNoFilter = 3;

// Runs this binary's ChildSession test with Env added, under a filter that
// answers faccessat2 with AccessErr, faccessat with OldAccessErr unless it is
// 0, and openat2 with EPERM. Returns its exit status (-1 when it was killed
// or had to be stopped after a minute).
int RunFiltered(int AccessErr, int OldAccessErr, const std::map<std::string, std::string>& Env) {
  const uint32_t Old = OldAccessErr == 0 ? SECCOMP_RET_ALLOW
                                         : SECCOMP_RET_ERRNO | static_cast<uint32_t>(OldAccessErr);
  sock_filter Filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_faccessat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<uint32_t>(AccessErr) & SECCOMP_RET_DATA)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_faccessat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, Old),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog Program{static_cast<unsigned short>(sizeof Filter / sizeof Filter[0]), Filter};
  // The child only installs the filter before it starts the binary.
  return child::RunChildSession("SystemCallFilterTest.ChildSession", Env, [&Program] {
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                   ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) != 0
               ? kNoFilter
               : 0;
  });
}

// With the access check by effective ids refused (EPERM, as a filter that
// does not know the call answers; ENOSYS, as one that says so; and with the
// older check refused too, so that only trying tells) and the confined
// look-up refused with EPERM, the destination is found writable and every
// file of a tree of several folders is decrypted, read ahead across folders
// or not.
TEST(SystemCallFilterTest, ARunWhereTheNewerFileCallsAreRefusedDecryptsEveryFile) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter is written for x86-64 system calls";
#endif
  const struct {
    const char* Name;
    int AccessErr, OldAccessErr;
  } Cases[] = {{"faccessat2 refused with EPERM", EPERM, 0},
               {"faccessat2 refused with ENOSYS", ENOSYS, 0},
               {"faccessat2 refused with EPERM, faccessat with ENOSYS", EPERM, ENOSYS}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir T;
    const std::string S = T.Path + "/src", D = T.Path + "/dst";
    for (const std::string& Folder : {S, D, S + "/a", S + "/a/b", S + "/c"}) MakeDir(Folder);
    std::mt19937_64 Random(7);
    std::map<std::string, std::string> Plain;
    for (const char* Name :
         {"top", "a/f0", "a/f1", "a/f2", "a/b/g0", "a/b/g1", "a/b/g2", "c/h0", "c/h1"}) {
      Plain[Name] = std::string("content of ") + Name;
      WriteFile(S + "/" + Name,
                morvane_ref::EncryptFile(morvane_ref::HexHeader(Random), Password, Plain[Name]));
    }
    const int Status = RunFiltered(
        C.AccessErr, C.OldAccessErr,
        {{ChildMark, std::to_string(C.AccessErr)}, {SourceVar, S}, {DestinationVar, D}});
    if (Status == kNoFilter) GTEST_SKIP() << "a system-call filter cannot be installed here";
    EXPECT_EQ(Status, 0) << "the filtered child failed (see above)";
    for (const auto& [Relative, Content] : Plain)
      EXPECT_EQ(ReadFile(D + "/" + Relative), Content) << Relative;
  }
}

// The child's part: run only by the test above, under its filter (the build
// registers no test of this name with CTest).
TEST(SystemCallFilterTest, ChildSession) {
  const char* Mark = std::getenv(ChildMark);
  if (Mark == nullptr) GTEST_SKIP() << "runs in the child of the test above";
  const int AccessErr = std::atoi(Mark);
  const std::string Source = std::getenv(SourceVar);
  const std::string Destination = std::getenv(DestinationVar);

  // The filter is in force.
  errno = 0;
  EXPECT_EQ(::syscall(SYS_faccessat2, AT_FDCWD, Destination.c_str(), W_OK, AT_EACCESS), -1);
  EXPECT_EQ(errno, AccessErr);
  open_how How{};
  How.flags = O_PATH | O_CLOEXEC;
  How.resolve = RESOLVE_BENEATH;
  errno = 0;
  EXPECT_EQ(::syscall(SYS_openat2, AT_FDCWD, Destination.c_str(), &How, sizeof How), -1);
  EXPECT_EQ(errno, EPERM);

  EXPECT_EQ(MayWriteInFolder(AT_FDCWD, Destination), 0);
  EXPECT_TRUE(TDestinationTree(Destination).TakesFiles());
  if (::geteuid() != 0) {
    // Still refused where it is refused.
    const std::string Locked = Destination + "-locked";
    ASSERT_EQ(::mkdir(Locked.c_str(), 0500), 0);
    EXPECT_EQ(MayWriteInFolder(AT_FDCWD, Locked), EACCES);
    EXPECT_FALSE(TDestinationTree(Locked).TakesFiles());
    ::rmdir(Locked.c_str());
  }

  uitest::EnsureApplication();
  const uitest::DialogRecorder Dialogs;
  TForm1 Form;
  Form.KeysAheadWorkers = 2;
  Form.DirEdit1->SetText(UTF8ToUTF16(Source));
  Form.DirEdit2->SetText(UTF8ToUTF16(Destination));
  Form.PassEdit->SetText(UTF8ToUTF16(Password));
  Form.DoBtn->Click();
  std::vector<std::string> Messages;
  for (const TMessageDialogRequest& R : Dialogs.Requests) Messages.push_back(R.Message);
  EXPECT_EQ(Messages, std::vector<std::string>{});
  EXPECT_EQ(Form.Notebook1->ActivePage(), u"DonePage");
  EXPECT_EQ(Form.ExitCode(), 0);
}

}  // namespace
