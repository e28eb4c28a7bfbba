// Real file systems for the tests that need one: an ext4, exFAT or btrfs
// volume on a loop device over an image file, mounted by the kernel (ext4,
// btrfs) or through FUSE (exFAT, as a user's drive often is), an overlay over
// folders of one or two file systems (as live systems and containers lay
// theirs out), and the kernel's caches dropped, as memory pressure does on a
// long run. Each tells why it cannot be had here, for the test to skip naming
// it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "MountSupport.h"

namespace volume {

// Ext4WithoutBirthTimes: ext4 with 128-byte inodes, which keep no birth time
// (as volumes made for old systems are), so that only inode numbers tell its
// folders apart.
enum class TKind { Ext4, ExFatThroughFuse, Btrfs, Ext4WithoutBirthTimes, Xfs };

// Whether the kernel has the file system Type, once its module is loaded
// where it is one.
inline bool KernelHas(const std::string& Type) {
  auto Listed = [&] {
    std::ifstream In("/proc/filesystems");
    const std::string All((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    return All.find("\t" + Type + "\n") != std::string::npos;
  };
  if (Listed()) return true;
  return std::system(("modprobe -q " + Type + " >/dev/null 2>&1").c_str()) == 0 && Listed();
}

// Why a volume of Kind cannot be made and mounted here; empty when it can.
inline std::string Refusal(TKind Kind) {
  std::string Why = privilege::LoopDeviceRefusal();
  if (!Why.empty()) return Why;
  if (Kind == TKind::Btrfs) {
    if (std::system("command -v mkfs.btrfs >/dev/null 2>&1 && command -v btrfs >/dev/null 2>&1") !=
        0)
      return "no mkfs.btrfs or btrfs here (btrfs-progs)";
    if (!KernelHas("btrfs")) return "this kernel has no btrfs";
    return "";
  }
  if (Kind == TKind::Xfs) {
    if (std::system("command -v mkfs.xfs >/dev/null 2>&1") != 0)
      return "no mkfs.xfs here (xfsprogs)";
    if (!KernelHas("xfs")) return "this kernel has no xfs";
    return "";
  }
  const bool Ext4 = Kind == TKind::Ext4 || Kind == TKind::Ext4WithoutBirthTimes;
  const char* Tools = Ext4 ? "command -v mkfs.ext4" : "command -v mkfs.exfat";
  if (std::system((std::string(Tools) + " >/dev/null 2>&1").c_str()) != 0)
    return Ext4 ? "no mkfs.ext4 here (e2fsprogs)" : "no mkfs.exfat here (exfatprogs)";
  if (Kind == TKind::ExFatThroughFuse) {
    if (std::system("command -v mount.exfat-fuse >/dev/null 2>&1") != 0)
      return "no mount.exfat-fuse here (exfat-fuse)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
      return std::string("no FUSE here: /dev/fuse: ") + std::strerror(errno);
  }
  return "";
}

// Why the kernel's caches cannot be dropped here; empty when they can.
inline std::string DropCachesRefusal() {
  if (::geteuid() != 0) return "only root may drop the kernel's caches";
  if (::access("/proc/sys/vm/drop_caches", W_OK) != 0)
    return std::string("the kernel's caches cannot be dropped here: /proc/sys/vm/drop_caches: ") +
           std::strerror(errno);
  return "";
}

// Writes back, then drops the kernel's cached folder entries and inodes
// (those not in use), as memory pressure would. False when refused.
inline bool DropCaches() {
  ::sync();
  const int Fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool Done = ::write(Fd, "2", 1) == 1;
  ::close(Fd);
  return Done;
}

// A fresh volume of Kind mounted at Where while it lives, over the image file
// Image (SizeMB, made here). Empty, as a destination must be.
class LoopVolume {
 public:
  LoopVolume(const std::string& Image, const std::string& Where, TKind Kind, int SizeMB = 64)
      : FWhere(Where) {
    const bool Ext4 = Kind == TKind::Ext4 || Kind == TKind::Ext4WithoutBirthTimes;
    const std::string Make =
        "truncate -s " + std::to_string(SizeMB) + "M '" + Image + "' && " +
        (Ext4
             // Inodes of 256 bytes hold a birth time, as every default-made volume's do.
             ? std::string("mkfs.ext4 -q -F -I ") + (Kind == TKind::Ext4 ? "256" : "128") +
                   " -E nodiscard,lazy_itable_init=1,lazy_journal_init=1 '"
             : Kind == TKind::Btrfs ? "mkfs.btrfs -q -f '"
               : Kind == TKind::Xfs ? "mkfs.xfs -q -f '"
                                    : "mkfs.exfat '") +
        Image + "' >/dev/null 2>&1";
    if (std::system(Make.c_str()) != 0) return;
    if (!Attach(Image)) return;
    if (Ext4) {
      Mounted = ::mount(FDevice.c_str(), Where.c_str(), "ext4", 0, nullptr) == 0;
      if (Mounted) ::rmdir((Where + "/lost+found").c_str());
    } else if (Kind == TKind::Btrfs || Kind == TKind::Xfs) {
      Mounted = ::mount(FDevice.c_str(), Where.c_str(), Kind == TKind::Btrfs ? "btrfs" : "xfs", 0,
                        nullptr) == 0;
    } else {
      Mounted =
          std::system(
              ("mount.exfat-fuse '" + FDevice + "' '" + Where + "' >/dev/null 2>&1").c_str()) == 0;
    }
  }
  ~LoopVolume() {
    if (Mounted) ::umount2(FWhere.c_str(), MNT_DETACH);
    if (FLoop >= 0) {
      ::ioctl(FLoop, LOOP_CLR_FD, 0);
      ::close(FLoop);
    }
  }
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;

  bool Mounted = false;

 private:
  bool Attach(const std::string& Image) {
    const int Control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int File = ::open(Image.c_str(), O_RDWR | O_CLOEXEC);
    for (int Try = 0; Try < 10 && Control >= 0 && File >= 0 && FLoop < 0; ++Try) {
      const int Number = ::ioctl(Control, LOOP_CTL_GET_FREE);
      if (Number < 0) break;
      const std::string Device = "/dev/loop" + std::to_string(Number);
      const int Loop = ::open(Device.c_str(), O_RDWR | O_CLOEXEC);
      if (Loop >= 0 && ::ioctl(Loop, LOOP_SET_FD, File) == 0) {
        FLoop = Loop;
        FDevice = Device;
      } else if (Loop >= 0) {
        ::close(Loop);  // taken by someone else meanwhile
      }
    }
    if (File >= 0) ::close(File);
    if (Control >= 0) ::close(Control);
    return FLoop >= 0;
  }

  std::string FWhere, FDevice;
  int FLoop = -1;
};

// A file system mounted at Where while it lives; Error says why not.
class Mount {
 public:
  Mount(const std::string& Source, const std::string& Where, const std::string& Type,
        const std::string& Options)
      : FWhere(Where) {
    Mounted = ::mount(Source.c_str(), Where.c_str(), Type.c_str(), 0, Options.c_str()) == 0;
    if (!Mounted) Error = std::strerror(errno);
  }
  ~Mount() {
    if (Mounted) ::umount2(FWhere.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool Mounted = false;
  std::string Error;

 private:
  std::string FWhere;
};

// Why an overlay cannot be mounted here; empty when it can.
inline std::string OverlayRefusal() {
  std::string Why = privilege::MountRefusal();
  if (Why.empty() && !KernelHas("overlay")) Why = "this kernel has no overlay file system";
  return Why;
}

// Where an overlay's layers lie: the lower one in the test's scratch folder
// (the temporary folder's file system, as a live system's lower layer is a
// file system of its own) or on a tmpfs of its own, each with the upper layer
// on another tmpfs; or every layer on one tmpfs; or every layer in the folder
// given, on its file system (a volume mounted there), as most container
// images lay theirs out.
enum class TLayers { LowerInScratchFolder, LowerOnItsOwnTmpfs, AllOnOneTmpfs, AllInFolder };

// An overlay at Folder + "/merged" over the folders Lower and Upper, made
// here below the scratch folder Folder, with the overlay options Options
// ("xino=on", say); mounted by MountIt, once the layers hold what the test
// needs, until it dies.
class Overlay {
 public:
  Overlay(const std::string& Folder, TLayers Layers, const std::string& Options = "")
      : Lower(Folder + "/lower"),
        Upper(Folder + "/upper/layer"),
        Merged(Folder + "/merged"),
        FOptions(Options) {
    for (const char* Sub : {"/lower", "/upper", "/merged"}) ::mkdir((Folder + Sub).c_str(), 0700);
    if (Layers == TLayers::AllOnOneTmpfs) {
      Lower = Folder + "/upper/lower";
    } else if (Layers == TLayers::LowerOnItsOwnTmpfs) {
      FLowerFs = std::make_unique<Mount>("tmpfs", Folder + "/lower", "tmpfs", "size=16m");
      if (!FLowerFs->Mounted) {
        Error = "tmpfs: " + FLowerFs->Error;
        return;
      }
    }
    if (Layers != TLayers::AllInFolder) {
      FUpperFs = std::make_unique<Mount>("tmpfs", Folder + "/upper", "tmpfs", "size=64m");
      if (!FUpperFs->Mounted) {
        Error = "tmpfs: " + FUpperFs->Error;
        return;
      }
    }
    for (const std::string& Sub : {Lower, Upper, Folder + "/upper/work"})
      ::mkdir(Sub.c_str(), 0755);
    FWork = Folder + "/upper/work";
  }
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Mounts it over the layers as they now are; false with Error set when
  // refused.
  bool MountIt() {
    if (!Error.empty()) return false;
    FOverlay =
        std::make_unique<Mount>("overlay", Merged, "overlay",
                                "lowerdir=" + Lower + ",upperdir=" + Upper + ",workdir=" + FWork +
                                    (FOptions.empty() ? "" : ",") + FOptions);
    if (!FOverlay->Mounted) Error = "mounting an overlay is refused here: " + FOverlay->Error;
    return FOverlay->Mounted;
  }

  std::string Lower, Upper, Merged;
  std::string Error;

 private:
  std::string FOptions, FWork;
  // Taken down in the reverse order.
  std::unique_ptr<Mount> FLowerFs, FUpperFs, FOverlay;
};

// The FUSE daemon that serves the file system mounted at Where: the process
// that holds both the mount's device and /dev/fuse open (not this one); -1
// when there is none.
inline pid_t FuseDaemonOf(const std::string& Where) {
  // The mount's device, from the last mount at Where in this process's view;
  // mountinfo writes a space, tab, newline or backslash of a path as \ooo.
  std::string Device;
  std::ifstream Mounts("/proc/self/mountinfo");
  for (std::string Line; std::getline(Mounts, Line);) {
    std::istringstream Fields(Line);
    std::string Id, Parent, Numbers, Root, Point;
    Fields >> Id >> Parent >> Numbers >> Root >> Point;
    std::string Unescaped;
    for (size_t I = 0; I < Point.size(); ++I) {
      if (Point[I] == '\\' && I + 3 < Point.size()) {
        Unescaped += static_cast<char>(std::stoi(Point.substr(I + 1, 3), nullptr, 8));
        I += 3;
      } else {
        Unescaped += Point[I];
      }
    }
    const size_t Dash = Line.find(" - ");
    if (Unescaped != Where || Dash == std::string::npos) continue;
    std::istringstream Tail(Line.substr(Dash + 3));
    std::string Type;
    Tail >> Type >> Device;
  }
  if (Device.empty()) return -1;
  DIR* Processes = ::opendir("/proc");
  if (Processes == nullptr) return -1;
  pid_t Found = -1;
  while (const dirent* Entry = ::readdir(Processes)) {
    const pid_t Pid = static_cast<pid_t>(std::atoi(Entry->d_name));
    if (Pid <= 0 || Pid == ::getpid()) continue;
    const std::string Fds = std::string("/proc/") + Entry->d_name + "/fd";
    DIR* Dir = ::opendir(Fds.c_str());
    if (Dir == nullptr) continue;
    bool HoldsDevice = false, HoldsFuse = false;
    while (const dirent* Fd = ::readdir(Dir)) {
      char Target[4096];
      const ssize_t N = ::readlink((Fds + "/" + Fd->d_name).c_str(), Target, sizeof Target);
      if (N <= 0) continue;
      const std::string Link(Target, static_cast<size_t>(N));
      HoldsDevice = HoldsDevice || Link == Device;
      HoldsFuse = HoldsFuse || Link == "/dev/fuse";
    }
    ::closedir(Dir);
    if (HoldsDevice && HoldsFuse) {
      Found = Pid;
      break;
    }
  }
  ::closedir(Processes);
  return Found;
}

// Kills Pid, as a crash would, and waits (up to ten seconds) until it has
// ended, its files closed: it is gone or a zombie. False when it did not end.
inline bool KillAndWait(pid_t Pid) {
  if (::kill(Pid, SIGKILL) != 0) return false;
  const std::string Stat = "/proc/" + std::to_string(Pid) + "/stat";
  for (int Try = 0; Try < 1000; ++Try) {
    std::ifstream In(Stat);
    std::string Line;
    if (!std::getline(In, Line)) return true;
    // "pid (name) state ...": the name may hold spaces and parentheses.
    const size_t Close = Line.rfind(')');
    if (Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] == 'Z')
      return true;
    ::usleep(10000);
  }
  return false;
}

}  // namespace volume
