// Runs a test body in a child process set up as the test needs: inside a
// chroot, as a run started in a jail is (a mount namespace of its own, rooted
// in a jail on a tmpfs with /proc mounted inside, and with a handle to the
// tmpfs from outside the jail, through which the body moves folders out from
// under the jail's root), or without /proc.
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

// Runs Body in a child process that Prepare sets up first (a mount namespace
// of its own, say). Prepare answers why what it sets up cannot be had here,
// with the system's reason, or an empty text. The child's failures (printed
// by the child) fail the test through its exit status; Who names the child in
// the parent's messages. Returns why the body could not run, or an empty
// text.
inline std::string RunInChild(const char* Who, const std::function<std::string()>& Prepare,
                              const std::function<void()>& Body) {
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
  enum { kPassed = 0, kFailed = 1, kRefused = 2 };
  std::fflush(nullptr);
  const pid_t Child = ::fork();
  if (Child < 0) return std::string("no child process: ") + std::strerror(errno);
  if (Child == 0) {
    ::close(Pipe[0]);
    if (const std::string Why = Prepare(); !Why.empty()) {
      const ssize_t Ignored = ::write(Pipe[1], Why.data(), Why.size());
      (void)Ignored;
      std::fflush(nullptr);
      ::_exit(kRefused);
    }
    ::close(Pipe[1]);
    // The failures of the test so far are the parent's.
    const int Before = FailedParts();
    // An exception must not reach the test runner: the child would go on
    // running the following tests.
    try {
      Body();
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
    ADD_FAILURE() << "waiting for " << Who << " failed";
    return "";
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == kRefused) return Why;
  EXPECT_TRUE(WIFEXITED(Status)) << Who << " was killed";
  EXPECT_EQ(WEXITSTATUS(Status), kPassed) << Who << " failed (see above)";
  return "";
}

// What a refused step of a child's set-up answers: the step and the system's
// reason.
inline std::string Refusal(const std::string& What) {
  return What + ": " + std::strerror(errno);
}

// Runs Body in a child process chrooted into a jail whose root is as Root
// says (RunInChild). Returns why the jail cannot be had here (the body did
// not run), or an empty text. The test itself checks first that it may mount
// (privilege::MountRefusal).
inline std::string RunInJail(TRoot Root, const std::function<void(const TJail&)>& Body) {
  filetree::TempDir T;
  char Real[PATH_MAX];
  if (::realpath(T.Path.c_str(), Real) == nullptr) return "no scratch folder for the jail";
  const std::string Scratch = Real, M = Scratch + "/m", V = Scratch + "/v", J = M + "/j";
  TJail Jail;
  const auto Prepare = [&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return Refusal("a mount namespace of its own is refused here");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return Refusal("the mounts cannot be made private here");
    ::mkdir(M.c_str(), 0755);
    ::mkdir(V.c_str(), 0755);
    if (::mount("tmpfs", M.c_str(), "tmpfs", 0, "size=16m") != 0) return Refusal("tmpfs");
    // A view of the tmpfs without the mounts made below it from now on.
    if (::mount(M.c_str(), V.c_str(), nullptr, MS_BIND, nullptr) != 0) return Refusal("bind mount");
    Jail.Outside = ::open(V.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Jail.Outside < 0) return Refusal("the tmpfs from outside");
    ::mkdir(J.c_str(), 0755);
    if (Root == TRoot::MountTop && ::mount(J.c_str(), J.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return Refusal("bind mount");
    ::mkdir((J + "/proc").c_str(), 0555);
    if (::mount("proc", (J + "/proc").c_str(), "proc", 0, nullptr) != 0)
      return Refusal("mounting /proc in the jail is refused here");
    Jail.Place = M + "/tree";
    Jail.Inside = "j" + Jail.Place;
    Jail.Beside = "tree";
    std::error_code Ignored;
    std::filesystem::create_directories(J + Jail.Place, Ignored);
    std::filesystem::create_directories(M + "/tree", Ignored);
    if (::chroot(J.c_str()) != 0 || ::chdir("/") != 0) return Refusal("chroot is refused here");
    return "";
  };
  return RunInChild("the jailed child", Prepare, [&] { Body(Jail); });
}

// Runs Body in a child process with a mount namespace of its own, in which an
// empty file system covers /proc, as on a system without /proc mounted
// (RunInChild). Returns why that cannot be had here (the body did not run),
// or an empty text.
inline std::string RunWithoutProc(const std::function<void()>& Body) {
  const auto Prepare = []() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return Refusal("a mount namespace of its own is refused here");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return Refusal("the mounts cannot be made private here");
    if (::mount("tmpfs", "/proc", "tmpfs", MS_RDONLY, "size=4k") != 0)
      return Refusal("/proc cannot be covered here");
    return "";
  };
  return RunInChild("the child without /proc", Prepare, Body);
}

}  // namespace jail
