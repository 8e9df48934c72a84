// What needs root: a private tmpfs, loop devices, the kernel's overlayfs
// and ext4 on a loop device, each in a mount namespace of the test's own.
// Skipped, with the reason, elsewhere.
#include "cli_harness.hpp"

namespace {

#ifndef _WIN32
TEST(CliFullDisk, WriteFailsPartWay) {
  Scratch scratch;
  const std::string input = random_bytes(100 * 1024);
  write_file(scratch.root / "in.bin", input);
  if (const std::string why = private_mount_namespace(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(mount_tmpfs(scratch.work, "size=64k"));
  struct statvfs disk;
  ASSERT_EQ(statvfs(scratch.work.c_str(), &disk), 0);
  // As many whole lines as the file system has room for.
  const std::size_t room = disk.f_bavail * disk.f_frsize;
  const Outcome run = finish(scratch, start(scratch, {"../in.bin"}));
  expect_whole_lines_after_failed_write(scratch, run, input, room - room % 3);
  umount2(scratch.work.c_str(), MNT_DETACH);
}

// Each the first file on a fresh tmpfs, the input and the old image have the
// same inode number and the same size, and are two files all the same: their
// times tell them apart. The input's is an hour old, as after cp -p; written
// within one tick of a coarse clock, both would have the same times.
TEST(CliTwoFileSystems, SameInodeNumberIsNotTheSameFile) {
  Scratch scratch;
  const auto other = scratch.root / "other";
  fs::create_directory(other);
  if (const std::string why = private_mount_namespace(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(mount_tmpfs(scratch.work, "size=1m"));
  ASSERT_TRUE(mount_tmpfs(other, "size=1m"));
  write_file(scratch.work / "ram08.hex", old_image);
  const std::string input_bytes(old_image.size(), 'A');
  write_file(other / "in.bin", input_bytes);
  fs::last_write_time(other / "in.bin", fs::last_write_time(other / "in.bin") - 1h);
  struct stat image, input;
  ASSERT_EQ(stat((scratch.work / "ram08.hex").c_str(), &image), 0);
  ASSERT_EQ(stat((other / "in.bin").c_str(), &input), 0);
  ASSERT_EQ(image.st_ino, input.st_ino) << "no equal inode numbers here: the case is not made";

  const Outcome run = finish(scratch, start(scratch, {"../other/in.bin"}));
  expect_run(run, "", 0);
  EXPECT_EQ(read_file(scratch.work / "ram08.hex"), image_of(input_bytes));
  umount2(other.c_str(), MNT_DETACH);
  umount2(scratch.work.c_str(), MNT_DETACH);
}

// One device reached through two nodes (a second node made by mknod, as in
// a chroot or a container), a loop device and the file it reads, and two
// loop devices that read one file are each one file: converting one into
// the other is refused, and the device and its file keep every byte. Two
// devices, or a device and another file, convert. Loop device A reads
// a.img, B reads b.img (or a.img too).
struct DeviceCase {
  const char* name;
  bool b_reads_a;  // loop device B reads a.img too
  enum Image { node_of_a, link_to_a, hard_link_to_a_img, node_of_null } image;
  // "A" and "B" for the loop devices by their own nodes, "node" for a second
  // node of A beside the image, or a file's name.
  std::string input;
  bool same;  // else b.img's bytes are converted into device A
};
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

const DeviceCase device_cases[] = {
    {"SecondNodeOfTheInputsDevice", false, DeviceCase::node_of_a, "A", true},
    {"InputIsASecondNodeOfTheImagesDevice", false, DeviceCase::link_to_a, "node", true},
    {"ImageIsTheFileTheInputDeviceReads", false, DeviceCase::hard_link_to_a_img, "A", true},
    {"InputIsTheFileTheImagesDeviceReads", false, DeviceCase::node_of_a, "a.img", true},
    {"TwoLoopDevicesOfOneFile", true, DeviceCase::node_of_a, "B", true},
    // Not only loop devices: any device, as a node of /dev/null shows.
    {"SecondNodeOfACharacterDevice", false, DeviceCase::node_of_null, "/dev/null", true},
    {"TwoDevicesConvert", false, DeviceCase::node_of_a, "B", false},
    {"AnotherFileConvertsIntoADevice", false, DeviceCase::node_of_a, "b.img", false},
};

class CliDevice : public testing::TestWithParam<DeviceCase> {};

TEST_P(CliDevice, OneDeviceOrItsFileIsOneFile) {
  const DeviceCase& c = GetParam();
  Scratch scratch;
  Daemons mounts;
  // A tmpfs of the test's own, where device nodes open (/tmp may be nodev).
  if (const std::string why = private_tmpfs(scratch.work, mounts, "size=1m"); !why.empty()) GTEST_SKIP() << why;
  const std::string a_bytes = random_bytes(4096), b_bytes(a_bytes.rbegin(), a_bytes.rbegin() + 1024);
  write_file(scratch.work / "a.img", a_bytes);
  write_file(scratch.work / "b.img", b_bytes);
  const LoopDevice a(scratch.work / "a.img"), b(scratch.work / (c.b_reads_a ? "a.img" : "b.img"));
  if (a.path.empty() || b.path.empty()) GTEST_SKIP() << "no loop device to be had here (it needs root and /dev/loop-control)";
  const auto image = scratch.work / "ram08.hex";
  const auto node = [](const fs::path& at, mode_t kind, dev_t number) {
    return mknod(at.c_str(), kind | 0600, number) == 0;
  };
  switch (c.image) {
    case DeviceCase::node_of_a: ASSERT_TRUE(node(image, S_IFBLK, a.number)); break;
    case DeviceCase::link_to_a: fs::create_symlink(a.path, image); break;
    case DeviceCase::hard_link_to_a_img: fs::create_hard_link(scratch.work / "a.img", image); break;
    case DeviceCase::node_of_null: ASSERT_TRUE(node(image, S_IFCHR, makedev(1, 3))); break;
  }
  if (c.input == "node") {
    ASSERT_TRUE(node(scratch.work / "node", S_IFBLK, a.number));
  }
  const std::string input = c.input == "A" ? a.path : c.input == "B" ? b.path : c.input;

  const Outcome run = finish(scratch, start(scratch, {input}));
  EXPECT_EQ(run.err, "");
  if (c.same) {
    expect_run(run, same_file, shown(-1));
    EXPECT_TRUE(read_file(a.path) == a_bytes) << "device A was written";
  } else {
    expect_run(run, "", 0);
    EXPECT_TRUE(read_file(a.path).starts_with(image_of(b_bytes))) << "device A does not hold the image of b.img";
  }
  EXPECT_TRUE(read_file(scratch.work / "a.img") == a_bytes || !c.same) << "a.img was written";
  EXPECT_TRUE(read_file(scratch.work / "b.img") == b_bytes) << "b.img was written";
}

INSTANTIATE_TEST_SUITE_P(Devices, CliDevice, testing::ValuesIn(device_cases),
                         [](const testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// Storage that takes every write into its cache and loses it at writeback,
// as a thin volume that ran out of room does (NFS, a removable disk pulled
// out, a quota checked late): ext4 on a loop device whose sparse backing
// file lies on a tmpfs too small for it. The image's 3 MB go into the page
// cache without an error; only the flush before the close tells that they
// never reached the disk. The run must say so, never exit 0.
TEST(CliStorageFailsAtWriteback, RunSaysTheImageWasNotStored) {
  Scratch scratch;
  Daemons backing_mount;
  if (const std::string why = private_mount_namespace(); !why.empty()) GTEST_SKIP() << why;
  const auto backing = scratch.root / "backing";
  fs::create_directory(backing);
  ASSERT_TRUE(mount_tmpfs(backing, "size=2m"));
  backing_mount.mount_points.push_back(backing);
  const auto disk = backing / "disk.img";
  { std::ofstream(disk, std::ios::binary); }
  fs::resize_file(disk, 64 * 1024 * 1024);
  const Child mkfs = start_program({.args = {"-q", "-F", "-O", "^has_journal", "-E", "lazy_itable_init=1,nodiscard",
                                             disk.string()},
                                    .out = scratch.root / "mkfs.out",
                                    .err = scratch.root / "mkfs.err",
                                    .command = "mkfs.ext4"});
  if (!mkfs.started || wait_for(mkfs, patience) != 0)
    GTEST_SKIP() << "mkfs.ext4 did not run (it is Debian's package e2fsprogs)";
  const LoopDevice loop(disk);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device to be had here (it needs root and /dev/loop-control)";
  Daemons disk_mount;
  if (mount(loop.path.c_str(), scratch.work.c_str(), "ext4", 0, "noinit_itable") != 0)
    GTEST_SKIP() << "no ext4 here";
  disk_mount.mount_points.push_back(scratch.work);
  write_file(scratch.root / "in.bin", random_bytes(1'000'000));

  const Outcome run = finish(scratch, start(scratch, {"../in.bin"}));
  expect_run(run, cannot_write, shown(-1));
}

// A block device keeps what it took in a cache, as a file on a disk does:
// the run flushes it before it says that it converted, and a failed flush
// fails the run. Every line of it that spans two of its pages is held off
// from signals too (the same rule as a file's; kill.sh counts those).
TEST(CliBlockDeviceImage, IsFlushedBeforeTheRunSucceeds) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run here; it makes the flush fail";
  Scratch scratch;
  Daemons mounts;
  if (const std::string why = private_tmpfs(scratch.work, mounts, "size=1m"); !why.empty()) GTEST_SKIP() << why;
  const fs::path disk = scratch.work / "disk.img";
  write_file(disk, std::string(64 * 1024, '\0'));
  const LoopDevice loop(disk);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device to be had here (it needs root and /dev/loop-control)";
  const fs::path local = scratch.work / "local";
  fs::create_directory(local);
  fs::create_symlink(loop.path, local / "ram08.hex");
  write_file(local / "in.bin", "AB");
  expect_run(finish(scratch, start(scratch, {"in.bin"}, local, {}, false, {"-e", "inject=fdatasync:error=EIO"})),
             cannot_write, shown(-1));
  expect_run(finish(scratch, start(scratch, {"in.bin"}, local)), "", 0);
  EXPECT_EQ(read_file(disk).substr(0, 6), "41\n42\n");
}

// Two files on overlayfs with other numbers, the same size and the same
// modification time (as after touch -r, or cp -p) are two files all the
// same when their birth times differ: the input lies in the lower layer,
// the image in the upper one.
TEST(CliMirrorBirthTime, FilesBornApartAreTwoFiles) {
  Scratch scratch;
  Daemons daemons;
  if (const std::string why = private_tmpfs(scratch.work, daemons, "size=1m"); !why.empty()) GTEST_SKIP() << why;
  const auto lower = scratch.work / "lower", upper = scratch.work / "upper", merged = scratch.work / "merged";
  for (const auto& dir : {lower, upper, merged, scratch.work / "scratch"}) fs::create_directory(dir);
  const std::string input(old_image.size(), 'A');
  write_file(lower / "in.bin", input);
  std::this_thread::sleep_for(50ms);  // some clocks tick every few milliseconds
  write_file(upper / "ram08.hex", old_image);
  fs::last_write_time(lower / "in.bin", fs::last_write_time(upper / "ram08.hex"));
  const std::string options = overlay_options(lower, upper, scratch.work / "scratch");
  if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) GTEST_SKIP() << "no overlayfs here";
  daemons.mount_points.push_back(merged);
  struct statx born;
  if (statx(AT_FDCWD, (merged / "in.bin").c_str(), 0, STATX_BTIME, &born) != 0 || !(born.stx_mask & STATX_BTIME))
    GTEST_SKIP() << "no birth times here";

  const Outcome run = finish(scratch, start(scratch, {"in.bin"}, merged));
  expect_run(run, "", 0);
  EXPECT_EQ(read_file(upper / "ram08.hex"), image_of(input));
}

// overlayfs copies a lower file up when it is written through the merged
// directory: the merged name keeps the lower file's inode number, the upper
// name has its own, and the two devices differ. Size and times are all
// that tell that they are one file. The lower layer is a file system of
// its own, as the image of a container is.
TEST(CliOverlayCopiedUp, UpperAndMergedNamesAreOneFile) {
  Scratch scratch;
  Daemons mounts;
  if (const std::string why = private_tmpfs(scratch.work, mounts, "size=1m"); !why.empty()) GTEST_SKIP() << why;
  const auto lower = scratch.work / "lower", layer = scratch.work / "layer", merged = scratch.work / "merged";
  for (const auto& dir : {lower, layer, merged}) fs::create_directory(dir);
  ASSERT_TRUE(mount_tmpfs(lower, "size=1m"));
  ASSERT_TRUE(mount_tmpfs(layer, "size=1m"));
  mounts.mount_points.insert(mounts.mount_points.end(), {lower, layer});
  const auto upper = layer / "upper";
  fs::create_directory(upper);
  fs::create_directory(layer / "work");
  write_file(lower / "ram08.hex", old_image);
  const std::string options = overlay_options(lower, upper, layer / "work");
  if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) GTEST_SKIP() << "no overlayfs here";
  mounts.mount_points.push_back(merged);
  write_file(merged / "ram08.hex", "41\n");  // copied up
  struct stat merged_name, upper_name;
  ASSERT_EQ(stat((merged / "ram08.hex").c_str(), &merged_name), 0);
  ASSERT_EQ(stat((upper / "ram08.hex").c_str(), &upper_name), 0);
  ASSERT_NE(merged_name.st_ino, upper_name.st_ino) << "one inode number: the case is not made";
  ASSERT_NE(merged_name.st_dev, upper_name.st_dev) << "one device: the case is not made";

  for (const auto& [directory, input] : {std::pair{merged, "../layer/upper/ram08.hex"},
                                         std::pair{upper, "../../merged/ram08.hex"}}) {
    SCOPED_TRACE(std::string("converting ") + input);
    expect_refused_as_the_same_file(finish(scratch, start(scratch, {input}, directory)), upper / "ram08.hex",
                                    "41\n");
  }
}

#endif

}  // namespace
