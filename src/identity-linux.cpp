#include "identity-linux.hpp"

#include <linux/magic.h>
#include <linux/major.h>
#include <sys/sysmacros.h>

#include <cstdint>

struct statx statx_from_stat(const struct stat& info) {
  struct statx fields {};
  fields.stx_mask = STATX_BASIC_STATS;
  fields.stx_mode = static_cast<decltype(fields.stx_mode)>(info.st_mode);
  fields.stx_ino = static_cast<decltype(fields.stx_ino)>(info.st_ino);
  fields.stx_size = static_cast<decltype(fields.stx_size)>(info.st_size);
  fields.stx_dev_major = major(info.st_dev);
  fields.stx_dev_minor = minor(info.st_dev);
  fields.stx_rdev_major = major(info.st_rdev);
  fields.stx_rdev_minor = minor(info.st_rdev);
  fields.stx_mtime = {info.st_mtim.tv_sec, static_cast<decltype(fields.stx_mtime.tv_nsec)>(info.st_mtim.tv_nsec), 0};
  fields.stx_ctime = {info.st_ctim.tv_sec, static_cast<decltype(fields.stx_ctime.tv_nsec)>(info.st_ctim.tv_nsec), 0};
  return fields;
}

namespace {

// The local disk file systems and tmpfs number their own files and keep
// their times as they were told; the kernel's own file systems number the
// pipes, sockets, terminals and entries that they alone hold. Any other may
// show the files of another file system or of a server (overlayfs, aufs,
// ecryptfs, FUSE mirrors, network file systems, and every type on neither
// list), which number them and keep their times as they like: sshfs
// numbers each path and keeps whole seconds, fuse-overlayfs and bindfs show
// another change time. And a server may take any part of a write: a line
// there can be cut anywhere.
// Types that <linux/magic.h> does not name:
constexpr unsigned long zfs_magic = 0x2fc12fc1;
constexpr unsigned long exfat_magic = 0x2011bab0;
constexpr unsigned long ntfs3_magic = 0x7366746e;
constexpr unsigned long hfsplus_magic = 0x482b;
constexpr unsigned long mqueue_magic = 0x19800202;

// The kernel hands a device number out in its own encoding (huge_encode_dev):
// the minor's low byte, the major, then the rest of the minor.
dev_t from_kernel_encoding(std::uint64_t device) {
  return makedev(static_cast<unsigned>((device & 0xfff00) >> 8),
                 static_cast<unsigned>((device & 0xff) | ((device >> 12) & 0xfff00)));
}

}  // namespace

FileSystemClass file_system_class(std::optional<long> file_system_type) {
  if (!file_system_type) return FileSystemClass::other;
  switch (static_cast<unsigned long>(*file_system_type) & 0xffff'ffffu) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC: case BTRFS_SUPER_MAGIC: case F2FS_SUPER_MAGIC: case zfs_magic:
    case MSDOS_SUPER_MAGIC: case exfat_magic: case ntfs3_magic: case hfsplus_magic:
    case TMPFS_MAGIC: case RAMFS_MAGIC:  // devtmpfs is one of these two
      return FileSystemClass::local;
    case PIPEFS_MAGIC: case SOCKFS_MAGIC: case ANON_INODE_FS_MAGIC: case NSFS_MAGIC:
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEVPTS_SUPER_MAGIC: case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC: case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC: case mqueue_magic:
      return FileSystemClass::kernel;
    default:
      return FileSystemClass::other;
  }
}

WriteRules write_rules(mode_t kind, FileSystemClass file_system) {
  // The kernel copies a write to a file or a block device page by page, and
  // may stop between two pages, or at the file size limit, for a signal; a
  // pipe takes a line whole, and a terminal or another device is no image
  // that a loader reads back. Only a file on a disk, or a block device,
  // keeps what it took in a cache until it is flushed.
  if (S_ISBLK(kind)) return {.is_regular = false, .cuts = LineCuts::at_pages, .has_storage = true};
  if (!S_ISREG(kind)) return {};
  return {.is_regular = true,
          .cuts = file_system == FileSystemClass::local ? LineCuts::at_pages : LineCuts::anywhere,
          .has_storage = file_system != FileSystemClass::kernel};
}

bool is_loop_device(const struct statx& info) { return S_ISBLK(info.stx_mode) && info.stx_rdev_major == LOOP_MAJOR; }

FileIdentity identity_from_statx(const struct statx& info, std::optional<long> file_system_type, bool is_fresh,
                                 const std::optional<loop_info64>& loop) {
  FileIdentity id;
  id.volume = makedev(info.stx_dev_major, info.stx_dev_minor);
  id.number_low = info.stx_ino;
  id.has_times = true;
  id.kind = info.stx_mode & S_IFMT;
  id.is_device = S_ISBLK(info.stx_mode) || S_ISCHR(info.stx_mode);
  if (id.is_device) id.device_number = makedev(info.stx_rdev_major, info.stx_rdev_minor);
  if (loop) {
    id.reads_a_file = true;
    id.file_read_volume = from_kernel_encoding(loop->lo_device);
    id.file_read_number = loop->lo_inode;
  }
  id.size = info.stx_size;
  id.modified_seconds = info.stx_mtime.tv_sec;
  id.modified_nanoseconds = info.stx_mtime.tv_nsec;
  id.changed_seconds = info.stx_ctime.tv_sec;
  id.changed_nanoseconds = info.stx_ctime.tv_nsec;
  id.has_birth_time = (info.stx_mask & STATX_BTIME) != 0;
  if (id.has_birth_time) {
    id.born_seconds = info.stx_btime.tv_sec;
    id.born_nanoseconds = info.stx_btime.tv_nsec;
  }
  id.may_show_another_number = file_system_class(file_system_type) == FileSystemClass::other;
  id.is_fresh = is_fresh;
  return id;
}
