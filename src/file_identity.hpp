// Which file an open file is, as the platform tells it, and the one rule
// that decides whether two open files are one. Plain code, no platform
// calls: tested on every platform.
#ifndef RAMHEX_FILE_IDENTITY_HPP
#define RAMHEX_FILE_IDENTITY_HPP

#include <cstdint>
#include <optional>

struct FileIdentity {
  // The volume (st_dev; on Windows the volume serial number) and the file's
  // number on it: st_ino in the low half, or Windows' 128-bit file ID, which
  // ReFS fills in full.
  std::uint64_t volume = 0;
  std::uint64_t number_high = 0, number_low = 0;
  // Size and times, where the platform gives them (POSIX to the nanosecond,
  // Windows to 100 ns): one file seen through a second mount (a FUSE mirror,
  // overlayfs, another drive letter) shows the same number under another
  // device, and only these tell it apart from another file that merely has
  // the same number.
  bool has_times = false;
  // The kind of file (the S_IFMT bits of its mode; 0 where not told): a
  // FIFO or a device is never a regular file seen through a mirror.
  std::uint32_t kind = 0;
  // A device stands for the device that its number names, whatever node
  // reached it: two nodes of one device (mknod in a chroot, a container's
  // --device) are one file. `kind` tells a block from a character device.
  bool is_device = false;
  std::uint64_t device_number = 0;
  // A loop device reads a file: that file's volume and number, as the
  // system tells them.
  bool reads_a_file = false;
  std::uint64_t file_read_volume = 0, file_read_number = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0, modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0, changed_nanoseconds = 0;
  // The birth time, where the file system keeps one.
  bool has_birth_time = false;
  std::int64_t born_seconds = 0, born_nanoseconds = 0;
  // On a file system that may show the files of another or of a server:
  // any but those known to number their own files (the local disk file
  // systems, tmpfs and the kernel's own on Linux; on Windows NTFS, ReFS,
  // FAT and exFAT). It can show
  // one file under another number, with another change time, and with a
  // modification time rounded to whole seconds or taken from a cache of
  // its own.
  bool may_show_another_number = false;
  // Asked of the file system itself, not answered from a cache that may
  // hold an older size and times.
  bool is_fresh = true;
};

// True when `a` and `b` are one file:
// - the same number on the same volume;
// - two devices of one kind with one device number; a loop device and the
//   file it reads; two loop devices that read one file;
// - a loop device and a file on a file system that may show another number,
//   for the device tells only the number of the file it reads;
// - where either lies on a file system that may show another number, on one
//   volume or two, whatever their numbers and change times: the same kind
//   and size, modification times less than a second apart (a mirror may
//   round them or keep its own), and the same birth time where both have one;
// - elsewhere, the same number, size, modification and change time on two
//   volumes.
// Also when either is not known (the system would not say), or lies on such
// a file system and was not asked afresh or would not give its size and
// times: refusing is the answer that loses nothing.
bool same_file_identity(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b);

#endif
