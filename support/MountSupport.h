// Tells whether this process may mount file systems and set up loop devices,
// for the tests and benchmarks that need them.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace privilege {

// Why this process may not mount a file system here, or an empty text when it
// may. Root in a container without the right to mount is refused as a user
// is, so this tries: a small tmpfs on a scratch folder, taken off at once.
// A test that mounts starts with
//   if (const std::string Why = privilege::MountRefusal(); !Why.empty()) GTEST_SKIP() << Why;
inline std::string MountRefusal() {
  if (::geteuid() != 0) return "only root may mount";
  char Probe[] = "/tmp/morvane-mount-probe-XXXXXX";
  if (::mkdtemp(Probe) == nullptr)
    return std::string("no scratch folder to try a mount on: ") + std::strerror(errno);
  std::string Why;
  if (::mount("tmpfs", Probe, "tmpfs", 0, "size=4k") == 0)
    ::umount2(Probe, MNT_DETACH);
  else
    Why = std::string("mounting is refused here: ") + std::strerror(errno);
  ::rmdir(Probe);
  return Why;
}

// As MountRefusal, for a test that also sets up a loop device: asks the
// system for a free one without taking it.
inline std::string LoopDeviceRefusal() {
  std::string Why = MountRefusal();
  if (!Why.empty()) return Why;
  const int Control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (Control < 0)
    return std::string("no loop devices here: /dev/loop-control: ") + std::strerror(errno);
  if (::ioctl(Control, LOOP_CTL_GET_FREE) < 0)
    Why = std::string("no free loop device here: ") + std::strerror(errno);
  ::close(Control);
  return Why;
}

}  // namespace privilege
