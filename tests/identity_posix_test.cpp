// Which file an open file is, built from Linux's answers: every field of
// statx's (or fstat's) answer must land in its own place, for a size or a
// time taken from the wrong field makes two files look like one, or one
// like two.
#include "identity-posix.hpp"

#include <linux/magic.h>
#include <sys/sysmacros.h>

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
  const FileIdentity id = identity_from_statx(distinct_answer(), EXT4_SUPER_MAGIC);
  EXPECT_EQ(id.volume, makedev(8, 3));
  EXPECT_EQ(id.number_high, 0u);
  EXPECT_EQ(id.number_low, 0x1'0000'0007u);
  EXPECT_TRUE(id.has_times);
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
  EXPECT_FALSE(identity_from_statx(info, EXT4_SUPER_MAGIC).has_birth_time);
}

TEST(IdentityFromStatx, FileSystemsThatMayShowAnotherNumber) {
  const struct {
    const char* what;
    std::optional<long> type;
    bool may;
  } systems[] = {
      {"overlayfs", OVERLAYFS_SUPER_MAGIC, true},
      {"FUSE", FUSE_SUPER_MAGIC, true},
      {"not known", std::nullopt, true},
      {"ext4", EXT4_SUPER_MAGIC, false},
      {"tmpfs", TMPFS_MAGIC, false},
      {"NFS", NFS_SUPER_MAGIC, false},
  };
  for (const auto& system : systems)
    EXPECT_EQ(identity_from_statx(distinct_answer(), system.type).may_show_another_number, system.may) << system.what;
}

// Where statx is missing, fstat's answer goes the same way.
TEST(StatxFromStat, EveryFieldInItsPlace) {
  struct stat old {};
  old.st_mode = S_IFIFO | 0600;
  old.st_dev = makedev(259, 1);
  old.st_ino = 0x1'0000'0007;
  old.st_size = 0x2'0000'0011;
  old.st_blocks = 101;
  old.st_atim = {1'000'000'001, 11};
  old.st_mtim = {1'000'000'002, 22};
  old.st_ctim = {1'000'000'003, 33};
  const struct statx info = statx_from_stat(old);
  EXPECT_EQ(info.stx_mode, S_IFIFO | 0600);
  const FileIdentity id = identity_from_statx(info, EXT4_SUPER_MAGIC);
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
