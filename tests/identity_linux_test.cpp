// Which file an open file is, built from Linux's answers: every field of
// statx's (or fstat's) answer must land in its own place, for a size or a
// time taken from the wrong field makes two files look like one, or one
// like two.
#include "identity-linux.hpp"

#include <linux/magic.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace {

// An answer in which every field has a value of its own.
struct statx distinct_answer() {
  struct statx info {};
  info.stx_mask = STATX_BASIC_STATS | STATX_BTIME;
  info.stx_mode = S_IFREG | 0644;
  info.stx_dev_major = 8;
  info.stx_dev_minor = 3;
  info.stx_ino = 0x1'0000'0007;
  info.stx_size = 0x2'0000'0011;
  info.stx_blocks = 101;
  info.stx_atime = {1'000'000'001, 11, 0};
  info.stx_mtime = {1'000'000'002, 22, 0};
  info.stx_ctime = {1'000'000'003, 33, 0};
  info.stx_btime = {1'000'000'004, 44, 0};
  return info;
}

TEST(IdentityFromStatx, EveryFieldInItsPlace) {
  const FileIdentity id = identity_from_statx(distinct_answer(), EXT4_SUPER_MAGIC, true);
  EXPECT_EQ(id.volume, makedev(8, 3));
  EXPECT_EQ(id.number_high, 0u);
  EXPECT_EQ(id.number_low, 0x1'0000'0007u);
  EXPECT_TRUE(id.has_times);
  EXPECT_EQ(id.kind, static_cast<std::uint32_t>(S_IFREG));
  EXPECT_EQ(id.size, 0x2'0000'0011u);
  EXPECT_EQ(id.modified_seconds, 1'000'000'002);
  EXPECT_EQ(id.modified_nanoseconds, 22);
  EXPECT_EQ(id.changed_seconds, 1'000'000'003);
  EXPECT_EQ(id.changed_nanoseconds, 33);
  EXPECT_TRUE(id.has_birth_time);
  EXPECT_EQ(id.born_seconds, 1'000'000'004);
  EXPECT_EQ(id.born_nanoseconds, 44);
  EXPECT_FALSE(id.may_show_another_number);
}

TEST(IdentityFromStatx, NoBirthTimeUnlessTheSystemGaveOne) {
  struct statx info = distinct_answer();
  info.stx_mask = STATX_BASIC_STATS;
  EXPECT_FALSE(identity_from_statx(info, EXT4_SUPER_MAGIC, true).has_birth_time);
}

// Each file system is one of three: the local ones and the kernel's own
// number their own files, any other may show another number.
TEST(IdentityFromStatx, FileSystemsThatMayShowAnotherNumber) {
  constexpr auto local = FileSystemClass::local, kernel = FileSystemClass::kernel, other = FileSystemClass::other;
  const struct {
    const char* what;
    std::optional<long> type;
    FileSystemClass is;
  } systems[] = {
      {"overlayfs", OVERLAYFS_SUPER_MAGIC, other},
      {"FUSE", FUSE_SUPER_MAGIC, other},
      {"not known", std::nullopt, other},
      {"NFS", NFS_SUPER_MAGIC, other},
      {"SMB", SMB2_SUPER_MAGIC, other},
      {"CIFS", static_cast<long>(CIFS_SUPER_MAGIC), other},
      {"9p", V9FS_MAGIC, other},
      {"Ceph", CEPH_SUPER_MAGIC, other},
      {"AFS", AFS_SUPER_MAGIC, other},
      {"kAFS", AFS_FS_MAGIC, other},
      // Stacked or union file systems that no list of mirrors named.
      {"aufs", 0x61756673, other},
      {"ecryptfs", ECRYPTFS_SUPER_MAGIC, other},
      {"vboxsf", 0x786f4256, other},
      {"a type no one knows", 0x12345678, other},
      // The local disk file systems and tmpfs, which number their own files.
      {"ext4", EXT4_SUPER_MAGIC, local},
      {"xfs", XFS_SUPER_MAGIC, local},
      {"btrfs", BTRFS_SUPER_MAGIC, local},
      {"f2fs", static_cast<long>(F2FS_SUPER_MAGIC), local},
      {"zfs", 0x2fc12fc1, local},
      {"vfat", MSDOS_SUPER_MAGIC, local},
      {"exfat", 0x2011bab0, local},
      {"ntfs3", 0x7366746e, local},
      {"hfsplus", 0x482b, local},
      {"tmpfs", TMPFS_MAGIC, local},
      {"ramfs", static_cast<long>(RAMFS_MAGIC), local},
      // The kernel's own, which hold only files of their own.
      {"pipefs", PIPEFS_MAGIC, kernel},
      {"sockfs", SOCKFS_MAGIC, kernel},
      {"anonymous inodes", ANON_INODE_FS_MAGIC, kernel},
      {"nsfs", NSFS_MAGIC, kernel},
      {"procfs", PROC_SUPER_MAGIC, kernel},
      {"sysfs", SYSFS_MAGIC, kernel},
      {"devpts", DEVPTS_SUPER_MAGIC, kernel},
      {"cgroup", CGROUP_SUPER_MAGIC, kernel},
      {"cgroup2", CGROUP2_SUPER_MAGIC, kernel},
      {"debugfs", DEBUGFS_MAGIC, kernel},
      {"tracefs", TRACEFS_MAGIC, kernel},
      {"securityfs", SECURITYFS_MAGIC, kernel},
      {"bpf", static_cast<long>(BPF_FS_MAGIC), kernel},
      {"mqueue", 0x19800202, kernel},
      // A negative long from a system whose f_type is signed.
      {"btrfs, sign-extended", static_cast<long>(static_cast<std::int32_t>(BTRFS_SUPER_MAGIC)), local},
  };
  for (const auto& system : systems) {
    EXPECT_EQ(file_system_class(system.type), system.is) << system.what;
    EXPECT_EQ(identity_from_statx(distinct_answer(), system.type, true).may_show_another_number, system.is == other)
        << system.what;
  }
}

// Where a line can be cut, and what is flushed, by the kind of the output
// and its file system: the page rule for a local file and a block device
// (whatever file system holds its node), any line on another file system's
// file, no line into a pipe, a terminal or another device.
TEST(WriteRules, FollowTheKindAndTheFileSystem) {
  constexpr auto local = FileSystemClass::local, kernel = FileSystemClass::kernel, other = FileSystemClass::other;
  const struct {
    const char* what;
    mode_t kind;
    FileSystemClass file_system;
    bool is_regular;
    LineCuts cuts;
    bool has_storage;
  } outputs[] = {
      {"a local file", S_IFREG, local, true, LineCuts::at_pages, true},
      {"a file on FUSE or NFS", S_IFREG, other, true, LineCuts::anywhere, true},
      {"a file of /proc or /sys", S_IFREG, kernel, true, LineCuts::anywhere, false},
      {"a block device", S_IFBLK, local, false, LineCuts::at_pages, true},
      {"a block device's node on FUSE", S_IFBLK, other, false, LineCuts::at_pages, true},
      {"a FIFO", S_IFIFO, local, false, LineCuts::never, false},
      {"a FIFO on FUSE", S_IFIFO, other, false, LineCuts::never, false},
      {"a character device", S_IFCHR, local, false, LineCuts::never, false},
      {"a terminal", S_IFCHR, kernel, false, LineCuts::never, false},
      {"a socket", S_IFSOCK, kernel, false, LineCuts::never, false},
  };
  for (const auto& output : outputs) {
    const WriteRules rules = write_rules(output.kind, output.file_system);
    EXPECT_EQ(rules.is_regular, output.is_regular) << output.what;
    EXPECT_EQ(rules.cuts, output.cuts) << output.what;
    EXPECT_EQ(rules.has_storage, output.has_storage) << output.what;
  }
}

// A device stands for the device its number names; a regular file is no
// device, whatever its answer holds there.
TEST(IdentityFromStatx, DeviceNumbers) {
  const struct {
    const char* what;
    mode_t kind;
    bool is_device, is_loop;
  } kinds[] = {
      {"a block device", S_IFBLK, true, false},
      {"a loop device", S_IFBLK, true, true},
      {"a character device", S_IFCHR, true, false},
      {"a regular file", S_IFREG, false, false},
  };
  for (const auto& kind : kinds) {
    struct statx info = distinct_answer();
    info.stx_mode = static_cast<decltype(info.stx_mode)>(kind.kind | 0600);
    info.stx_rdev_major = kind.is_loop ? 7 : 259;
    info.stx_rdev_minor = 300;
    const FileIdentity id = identity_from_statx(info, TMPFS_MAGIC, true);
    EXPECT_EQ(id.is_device, kind.is_device) << kind.what;
    EXPECT_EQ(id.device_number, kind.is_device ? makedev(kind.is_loop ? 7 : 259, 300) : 0u) << kind.what;
    EXPECT_EQ(id.kind, static_cast<std::uint32_t>(kind.kind)) << kind.what;
    EXPECT_EQ(is_loop_device(info), kind.is_loop) << kind.what;
  }
}

// LOOP_GET_STATUS64 names the file a loop device reads by its device, in
// the kernel's own encoding, and its inode: here a file on 259:300, whose
// minor does not fit a byte, so that each part of the encoding counts.
TEST(IdentityFromStatx, FileThatALoopDeviceReads) {
  struct statx info = distinct_answer();
  info.stx_mode = S_IFBLK | 0660;
  info.stx_rdev_major = 7;
  info.stx_rdev_minor = 2;
  loop_info64 answer{};
  answer.lo_device = (300 & 0xff) | (259 << 8) | ((300 & ~0xffull) << 12);
  answer.lo_inode = 0x1'0000'0042;
  const FileIdentity id = identity_from_statx(info, TMPFS_MAGIC, true, answer);
  EXPECT_TRUE(id.reads_a_file);
  EXPECT_EQ(id.file_read_volume, makedev(259, 300));
  EXPECT_EQ(id.file_read_number, 0x1'0000'0042u);
  EXPECT_FALSE(identity_from_statx(info, TMPFS_MAGIC, true).reads_a_file);
}

TEST(IdentityFromStatx, FreshOnlyWhenAskedFresh) {
  EXPECT_TRUE(identity_from_statx(distinct_answer(), FUSE_SUPER_MAGIC, true).is_fresh);
  EXPECT_FALSE(identity_from_statx(distinct_answer(), FUSE_SUPER_MAGIC, false).is_fresh);
}

// What statx and fstatfs answered for the two names of one file through each
// mirror, and for another file beside it, as measured on Linux 6.18. Each
// pair goes through the whole way: the answer, the identity, the rule.
struct Time {
  std::int64_t seconds;
  std::uint32_t nanoseconds;
};
struct Answer {
  long file_system_type;
  unsigned device_minor;
  std::uint64_t inode, size;
  Time modified, changed;
  std::optional<Time> born;
};

statx_timestamp timestamp(Time time) { return {time.seconds, time.nanoseconds, 0}; }

FileIdentity identity_of(const Answer& answer) {
  struct statx info {};
  info.stx_mask = STATX_BASIC_STATS | (answer.born ? STATX_BTIME : 0);
  info.stx_mode = S_IFREG | 0644;
  info.stx_dev_minor = answer.device_minor;
  info.stx_ino = answer.inode;
  info.stx_size = answer.size;
  info.stx_mtime = timestamp(answer.modified);
  info.stx_ctime = timestamp(answer.changed);
  if (answer.born) info.stx_btime = timestamp(*answer.born);
  return identity_from_statx(info, answer.file_system_type, true);
}

TEST(IdentityFromStatx, MeasuredMirrors) {
  const struct {
    const char* what;
    Answer a, b;
    bool same;
  } pairs[] = {
      // fuse-overlayfs: the merged name of a copied-up image and its upper
      // name, two numbers.
      {"fuse-overlayfs, copied up", {FUSE_SUPER_MAGIC, 42, 8, 3, {1797379614, 959528493}, {1797379614, 959528493}, {}},
       {TMPFS_MAGIC, 41, 10, 3, {1797379614, 959528493}, {1797379614, 959528493}, {{1797379614, 955528493}}},
       true},
      // fuse-overlayfs, an image written through the merged name: the mirror
      // keeps the time of its own cached write.
      {"fuse-overlayfs, written through it",
       {TMPFS_MAGIC, 41, 7, 24, {1797379936, 256931139}, {1797379936, 256931139}, {{1797379936, 255522808}}},
       {FUSE_SUPER_MAGIC, 42, 7, 24, {1797379936, 255522808}, {1797379936, 255522808}, {}}, true},
      // bindfs --ctime-from-mtime after a chmod: one number, another change time.
      {"bindfs --ctime-from-mtime",
       {TMPFS_MAGIC, 41, 11, 3, {1797379614, 971528493}, {1797379614, 987528492}, {{1797379614, 971528493}}},
       {FUSE_SUPER_MAGIC, 43, 11, 3, {1797379614, 971528493}, {1797379614, 971528493}, {}}, true},
      // sshfs: whole seconds, the change time is the modification time, each path a number.
      {"sshfs",
       {EXT4_SUPER_MAGIC, 0, 10953105, 6, {1797379678, 619264852}, {1797379678, 619527367}, {{1797379678, 615527367}}},
       {FUSE_SUPER_MAGIC, 41, 2, 6, {1797379678, 0}, {1797379678, 0}, {}}, true},
      {"sshfs, a hard link beside it", {FUSE_SUPER_MAGIC, 41, 2, 6, {1797379678, 0}, {1797379678, 0}, {}},
       {FUSE_SUPER_MAGIC, 41, 3, 6, {1797379678, 0}, {1797379678, 0}, {}}, true},
      {"sshfs, a file written two seconds later",
       {EXT4_SUPER_MAGIC, 0, 10953107, 6, {1797379680, 623264852}, {1797379680, 623264852}, {}},
       {FUSE_SUPER_MAGIC, 41, 2, 6, {1797379678, 0}, {1797379678, 0}, {}}, false},
  };
  for (const auto& pair : pairs) {
    EXPECT_EQ(same_file_identity(identity_of(pair.a), identity_of(pair.b)), pair.same) << pair.what;
    EXPECT_EQ(same_file_identity(identity_of(pair.b), identity_of(pair.a)), pair.same) << pair.what << ", reversed";
  }
}

// Where statx is missing, fstat's answer goes the same way.
TEST(StatxFromStat, EveryFieldInItsPlace) {
  struct stat old {};
  old.st_mode = S_IFIFO | 0600;
  old.st_dev = makedev(259, 1);
  old.st_ino = 0x1'0000'0007;
  old.st_rdev = makedev(7, 300);
  old.st_size = 0x2'0000'0011;
  old.st_blocks = 101;
  old.st_atim = {1'000'000'001, 11};
  old.st_mtim = {1'000'000'002, 22};
  old.st_ctim = {1'000'000'003, 33};
  const struct statx info = statx_from_stat(old);
  EXPECT_EQ(info.stx_mode, S_IFIFO | 0600);
  EXPECT_EQ(makedev(info.stx_rdev_major, info.stx_rdev_minor), makedev(7, 300));
  const FileIdentity id = identity_from_statx(info, EXT4_SUPER_MAGIC, false);
  EXPECT_EQ(id.volume, makedev(259, 1));
  EXPECT_EQ(id.number_low, 0x1'0000'0007u);
  EXPECT_EQ(id.size, 0x2'0000'0011u);
  EXPECT_EQ(id.modified_seconds, 1'000'000'002);
  EXPECT_EQ(id.modified_nanoseconds, 22);
  EXPECT_EQ(id.changed_seconds, 1'000'000'003);
  EXPECT_EQ(id.changed_nanoseconds, 33);
  EXPECT_FALSE(id.has_birth_time);
}

}  // namespace
