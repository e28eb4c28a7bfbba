// Runs a test body as a user whom file permissions bind, also when the tests
// run as root; MountSupport.h tells whether this process may mount file
// systems and set up loop devices, for the tests that need them.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "MountSupport.h"

namespace privilege {

// Runs Body as a user whom the file modes bind. A normal user already is one;
// root (as in CI) passes every permission check, so there Body runs in a child
// process that first drops to the unprivileged "nobody" user and group for
// good, and the child's failures (printed by the child) fail the test through
// its exit status. Body makes its own scratch folders, so that they belong to
// the user it runs as.
inline void RunUnprivileged(const std::function<void()>& Body) {
  if (::geteuid() != 0) {
    Body();
    return;
  }
  uid_t Uid = 65534;
  gid_t Gid = 65534;
  if (const passwd* Nobody = ::getpwnam("nobody")) {
    Uid = Nobody->pw_uid;
    Gid = Nobody->pw_gid;
  }
  enum { kPassed = 0, kFailed = 1, kNotDropped = 2 };
  std::fflush(nullptr);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0) << "fork failed";
  if (Child == 0) {
    int Code = kNotDropped;
    if (::setgroups(0, nullptr) == 0 && ::setresgid(Gid, Gid, Gid) == 0 &&
        ::setresuid(Uid, Uid, Uid) == 0 && ::geteuid() == Uid && ::setuid(0) != 0) {
      // An exception must not reach the test runner: the child would go on
      // running the following tests.
      try {
        Body();
      } catch (const std::exception& E) {
        ADD_FAILURE() << "exception: " << E.what();
      } catch (...) {
        ADD_FAILURE() << "unknown exception";
      }
      Code = ::testing::Test::HasFailure() ? kFailed : kPassed;
    }
    std::fflush(nullptr);
    ::_exit(Code);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status)) << "the child running as uid " << Uid << " was killed";
  const int Code = WEXITSTATUS(Status);
  ASSERT_NE(Code, kNotDropped) << "root could not drop to uid " << Uid << " and gid " << Gid;
  EXPECT_EQ(Code, kPassed) << "failed as uid " << Uid << " (see above)";
}

}  // namespace privilege
