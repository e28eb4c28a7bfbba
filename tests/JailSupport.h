// Runs a test body inside a chroot, as a run started in a jail is: in a child
// process with a mount namespace of its own, rooted in a jail on a tmpfs
// with /proc mounted inside, and with a handle to the tmpfs from outside the
// jail, through which the body moves folders out from under the jail's root.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "FileTreeSupport.h"

namespace jail {

// The jail's root: a plain folder of the tmpfs, or a folder of it bound on
// itself, so that the root is the top of a mount.
enum class TRoot { PlainFolder, MountTop };

// What the body gets, once chrooted.
struct TJail {
  // A folder in the jail, named as the jail names it. Outside the jail the
  // same text names the folder Beside on the same tmpfs, where the kernel's
  // path from the real root of a folder moved there spells its place in the
  // jail.
  std::string Place;
  // The tmpfs's top folder, seen from outside the jail (a view of the tmpfs
  // that no mount below it covers).
  int Outside = -1;
  // Place and Beside, relative to Outside.
  std::string Inside, Beside;
};

// The failed parts of the running test.
inline int FailedParts() {
  const ::testing::TestResult* Result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int Failed = 0;
  for (int I = 0; I < Result->total_part_count(); ++I)
    Failed += Result->GetTestPartResult(I).failed() ? 1 : 0;
  return Failed;
}

// Runs Body in a child process chrooted into a jail whose root is as Root
// says. The child's failures (printed by the child) fail the test through
// its exit status. Returns why the jail cannot be had here (the body did not
// run), or an empty text. The test itself checks first that it may mount
// (privilege::MountRefusal).
inline std::string RunInJail(TRoot Root, const std::function<void(const TJail&)>& Body) {
  filetree::TempDir T;
  char Real[PATH_MAX];
  if (::realpath(T.Path.c_str(), Real) == nullptr) return "no scratch folder for the jail";
  const std::string Scratch = Real, M = Scratch + "/m", V = Scratch + "/v", J = M + "/j";
  int Pipe[2];
  if (::pipe(Pipe) != 0) return std::string("no pipe: ") + std::strerror(errno);
  enum { kPassed = 0, kFailed = 1, kRefused = 2 };
  std::fflush(nullptr);
  const pid_t Child = ::fork();
  if (Child < 0) return std::string("no child process: ") + std::strerror(errno);
  if (Child == 0) {
    ::close(Pipe[0]);
    auto Refuse = [&](const std::string& What) {
      const std::string Why = What + ": " + std::strerror(errno);
      const ssize_t Ignored = ::write(Pipe[1], Why.data(), Why.size());
      (void)Ignored;
      std::fflush(nullptr);
      ::_exit(kRefused);
    };
    if (::unshare(CLONE_NEWNS) != 0) Refuse("a mount namespace of its own is refused here");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      Refuse("the mounts cannot be made private here");
    ::mkdir(M.c_str(), 0755);
    ::mkdir(V.c_str(), 0755);
    if (::mount("tmpfs", M.c_str(), "tmpfs", 0, "size=16m") != 0) Refuse("tmpfs");
    // A view of the tmpfs without the mounts made below it from now on.
    if (::mount(M.c_str(), V.c_str(), nullptr, MS_BIND, nullptr) != 0) Refuse("bind mount");
    TJail Jail;
    Jail.Outside = ::open(V.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Jail.Outside < 0) Refuse("the tmpfs from outside");
    ::mkdir(J.c_str(), 0755);
    if (Root == TRoot::MountTop && ::mount(J.c_str(), J.c_str(), nullptr, MS_BIND, nullptr) != 0)
      Refuse("bind mount");
    ::mkdir((J + "/proc").c_str(), 0555);
    if (::mount("proc", (J + "/proc").c_str(), "proc", 0, nullptr) != 0)
      Refuse("mounting /proc in the jail is refused here");
    Jail.Place = M + "/tree";
    Jail.Inside = "j" + Jail.Place;
    Jail.Beside = "tree";
    std::error_code Ignored;
    std::filesystem::create_directories(J + Jail.Place, Ignored);
    std::filesystem::create_directories(M + "/tree", Ignored);
    if (::chroot(J.c_str()) != 0 || ::chdir("/") != 0) Refuse("chroot is refused here");
    ::close(Pipe[1]);
    // The failures of the test so far are the parent's.
    const int Before = FailedParts();
    // An exception must not reach the test runner: the child would go on
    // running the following tests.
    try {
      Body(Jail);
    } catch (const std::exception& E) {
      ADD_FAILURE() << "exception: " << E.what();
    } catch (...) {
      ADD_FAILURE() << "unknown exception";
    }
    std::fflush(nullptr);
    ::_exit(FailedParts() > Before ? kFailed : kPassed);
  }
  ::close(Pipe[1]);
  std::string Why;
  char Buffer[512];
  for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) != 0;) {
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) break;
    Why.append(Buffer, static_cast<size_t>(N));
  }
  ::close(Pipe[0]);
  int Status = 0;
  if (::waitpid(Child, &Status, 0) != Child) {
    ADD_FAILURE() << "waiting for the jailed child failed";
    return "";
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == kRefused) return Why;
  EXPECT_TRUE(WIFEXITED(Status)) << "the jailed child was killed";
  EXPECT_EQ(WEXITSTATUS(Status), kPassed) << "failed in the jail (see above)";
  return "";
}

}  // namespace jail
