// The rule that says whether two open files are one, fed the identities that
// each platform gives: a refusal too many loses nothing, a conversion too
// many destroys the input.
#include "file_identity.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

FileIdentity posix(std::uint64_t device, std::uint64_t inode) {
  FileIdentity id;
  id.volume = device;
  id.number_low = inode;
  id.has_times = true;
  id.size = 24;
  id.modified_seconds = 1'765'800'000;
  id.modified_nanoseconds = 185'639'842;
  id.changed_seconds = 1'765'800'000;
  id.changed_nanoseconds = 185'639'842;
  return id;
}

// Windows: a 64-bit volume serial and a 128-bit file ID, here without times.
FileIdentity windows(std::uint64_t serial, std::uint64_t high, std::uint64_t low) {
  FileIdentity id;
  id.volume = serial;
  id.number_high = high;
  id.number_low = low;
  return id;
}

FileIdentity layered(FileIdentity id) {
  id.may_show_another_number = true;
  return id;
}

// Modified `nanoseconds` past the second that posix() uses: 900'000'000
// is nine tenths past it, 1'100'000'000 a second and a tenth.
FileIdentity at(FileIdentity id, std::int64_t nanoseconds) {
  id.modified_seconds = 1'765'800'000 + nanoseconds / 1'000'000'000;
  id.modified_nanoseconds = nanoseconds % 1'000'000'000;
  return id;
}

FileIdentity born(FileIdentity id, std::int64_t nanoseconds) {
  id.has_birth_time = true;
  id.born_seconds = 1'765'700'000;
  id.born_nanoseconds = nanoseconds;
  return id;
}

// A device node: `number` is the device it stands for; the node itself has
// an inode of its own on the volume that holds it (devtmpfs, a chroot's /dev).
constexpr std::uint32_t block_device = 0060000, character_device = 0020000;
FileIdentity device(std::uint32_t kind, std::uint64_t number, std::uint64_t volume, std::uint64_t inode) {
  FileIdentity id = posix(volume, inode);
  id.kind = kind;
  id.is_device = true;
  id.device_number = number;
  id.size = 0;
  return id;
}

// A loop device that reads the file with `inode` on `volume`.
FileIdentity loop(std::uint64_t number, std::uint64_t volume, std::uint64_t inode) {
  FileIdentity id = device(block_device, number, 6, 300 + number);
  id.reads_a_file = true;
  id.file_read_volume = volume;
  id.file_read_number = inode;
  return id;
}

struct Pair {
  const char* what;
  FileIdentity a, b;
  bool same;
};

FileIdentity changed(FileIdentity id, void (*change)(FileIdentity&)) {
  change(id);
  return id;
}

const Pair pairs[] = {
    {"one inode on one device", posix(40, 7), posix(40, 7), true},
    {"two inodes on one device", posix(40, 7), posix(40, 8), false},
    {"one file through two mounts", posix(40, 7), posix(65024, 7), true},
    {"same inode number on two devices, another size", posix(40, 7),
     changed(posix(65024, 7), [](FileIdentity& id) { id.size = 25; }), false},
    {"... another modification time, by a nanosecond", posix(40, 7),
     changed(posix(65024, 7), [](FileIdentity& id) { ++id.modified_nanoseconds; }), false},
    {"... another modification time, by a second", posix(40, 7),
     changed(posix(65024, 7), [](FileIdentity& id) { ++id.modified_seconds; }), false},
    {"... another change time, by a nanosecond", posix(40, 7),
     changed(posix(65024, 7), [](FileIdentity& id) { ++id.changed_nanoseconds; }), false},
    {"... another change time, by a second", posix(40, 7),
     changed(posix(65024, 7), [](FileIdentity& id) { ++id.changed_seconds; }), false},
    {"one 128-bit file ID", windows(0x1234'5678'9abc'def0, 1, 2), windows(0x1234'5678'9abc'def0, 1, 2), true},
    {"file IDs that differ in their high half only", windows(0x1234'5678'9abc'def0, 1, 2),
     windows(0x1234'5678'9abc'def0, 3, 2), false},
    {"volume serials that differ in their high half only", windows(0x1234'5678'9abc'def0, 1, 2),
     windows(0x4321'5678'9abc'def0, 1, 2), false},
    {"one file ID on two volumes, no times to compare", windows(1, 0, 2), windows(2, 0, 2), false},
    // overlayfs shows a file it copied up under two numbers, on two devices.
    {"another number, on overlayfs or FUSE, same size and times", posix(40, 7), layered(posix(65024, 9)), true},
    {"... the other way round", layered(posix(40, 7)), posix(65024, 9), true},
    {"... another size", layered(posix(40, 7)),
     changed(posix(65024, 9), [](FileIdentity& id) { id.size = 25; }), false},
    {"... modification times less than a second apart", layered(posix(40, 7)),
     changed(posix(65024, 9), [](FileIdentity& id) { id.modified_nanoseconds += 814'360'157; }), true},
    {"... a second apart", layered(posix(40, 7)),
     changed(posix(65024, 9), [](FileIdentity& id) { ++id.modified_seconds; }), false},
    {"... a second apart the other way", layered(posix(40, 7)),
     changed(posix(65024, 9), [](FileIdentity& id) { --id.modified_seconds; }), false},
    // Either side of a whole second: x.9 and x+1.1 are 0.2 s apart, x.1 and
    // x+1.9 1.8 s.
    {"... across a whole second, less than a second apart", layered(at(posix(40, 7), 900'000'000)),
     at(posix(65024, 9), 1'100'000'000), true},
    {"... the other way round", at(posix(65024, 9), 1'100'000'000), layered(at(posix(40, 7), 900'000'000)), true},
    {"... across a whole second, more than a second apart", layered(at(posix(40, 7), 100'000'000)),
     at(posix(65024, 9), 1'900'000'000), false},
    {"... the other way round", at(posix(65024, 9), 1'900'000'000), layered(at(posix(40, 7), 100'000'000)), false},
    {"... times at the ends of what the system can say", layered(posix(40, 7)),
     changed(posix(65024, 9), [](FileIdentity& id) { id.modified_seconds = INT64_MIN; }), false},
    // fuse-overlayfs and bindfs --ctime-from-mtime show a change time of their own.
    {"... another change time", layered(posix(40, 7)),
     changed(posix(65024, 9), [](FileIdentity& id) { ++id.changed_seconds; }), true},
    {"one number on two devices, one of them a mirror, another change time", posix(40, 7),
     changed(layered(posix(65024, 7)), [](FileIdentity& id) { id.changed_nanoseconds = 0; }), true},
    // fuse-overlayfs caches writes: its merged name showed a modification
    // time 1.4 ms before the upper name's.
    {"... another modification time", posix(40, 7),
     changed(layered(posix(65024, 7)), [](FileIdentity& id) { id.modified_nanoseconds -= 1'408'331; }), true},
    {"... another size", posix(40, 7), changed(layered(posix(65024, 7)), [](FileIdentity& id) { id.size = 25; }),
     false},
    {"... another birth time", born(layered(posix(40, 7)), 5), born(posix(65024, 9), 6), false},
    {"... the same birth time", born(layered(posix(40, 7)), 5), born(posix(65024, 9), 5), true},
    {"... a birth time on one side only", born(layered(posix(40, 7)), 5), posix(65024, 9), true},
    // sshfs numbers each path: two names of one file show two numbers on one device.
    {"another number on one device of a mirror, same size and times", layered(posix(40, 7)),
     layered(posix(40, 9)), true},
    {"... another size", layered(posix(40, 7)),
     changed(layered(posix(40, 9)), [](FileIdentity& id) { id.size = 25; }), false},
    {"another number, neither on such a file system", posix(40, 7), posix(65024, 9), false},
    // A serial capture's FIFO and a fresh image: both empty, both just made.
    {"a FIFO and a file on a mirror, same size and times", changed(posix(40, 7), [](FileIdentity& id) {
       id.kind = 0010000;
     }),
     layered(posix(65024, 9)), false},
    {"one number on two devices, birth times aside", born(posix(40, 7), 5), born(posix(65024, 7), 6), true},
    // sshfs carries whole seconds.
    {"a mirror in whole seconds, the same second", posix(40, 7),
     changed(layered(posix(41, 2)), [](FileIdentity& id) { id.modified_nanoseconds = id.changed_nanoseconds = 0; }),
     true},
    {"... two seconds later", posix(40, 7), changed(layered(posix(41, 2)), [](FileIdentity& id) {
       id.modified_seconds += 2;
       id.modified_nanoseconds = 0;
     }),
     false},
    {"two nodes of one block device", device(block_device, 0x700, 6, 300), device(block_device, 0x700, 40, 7), true},
    {"two nodes of one character device", device(character_device, 0x103, 6, 4), device(character_device, 0x103, 40, 9),
     true},
    {"a block and a character device of one number", device(block_device, 0x700, 6, 300),
     device(character_device, 0x700, 40, 7), false},
    {"two block devices", device(block_device, 0x700, 6, 300), device(block_device, 0x701, 40, 7), false},
    // A file's number is no device number, however alike the two are.
    {"a device and a file whose inode is its number", device(block_device, 7, 40, 300), posix(40, 7), false},
    {"a loop device and the file it reads", loop(0x700, 40, 7), posix(40, 7), true},
    {"a loop device and another file on that volume", loop(0x700, 40, 7), posix(40, 8), false},
    {"a loop device and that number on another volume", loop(0x700, 40, 7), posix(41, 7), false},
    {"two loop devices that read one file", loop(0x700, 40, 7), loop(0x701, 40, 7), true},
    {"two loop devices that read two files", loop(0x700, 40, 7), loop(0x701, 40, 8), false},
    {"whole seconds, neither on a mirror", posix(40, 7),
     changed(posix(65024, 9), [](FileIdentity& id) { id.modified_nanoseconds = 0; }), false},
};

TEST(FileIdentity, SameFileOnlyWhenOneFile) {
  for (const auto& pair : pairs) {
    EXPECT_EQ(same_file_identity(pair.a, pair.b), pair.same) << pair.what;
    EXPECT_EQ(same_file_identity(pair.b, pair.a), pair.same) << pair.what << ", the other way round";
  }
}

// The system would not say which file one of them is: taken as the same, so
// that the run is refused rather than the input destroyed.
TEST(FileIdentity, UnknownIsTheSameFile) {
  EXPECT_TRUE(same_file_identity(std::nullopt, posix(40, 7)));
  EXPECT_TRUE(same_file_identity(posix(40, 7), std::nullopt));
  EXPECT_TRUE(same_file_identity(std::nullopt, std::nullopt));
}

// A mirror's attributes from its cache may be those of an older state of
// the file: on such a file system they count as not known. A local file
// system's own answer is never stale.
TEST(FileIdentity, StaleAttributesOfAMirrorAreNotKnown) {
  const auto stale = [](FileIdentity id) {
    id.is_fresh = false;
    return id;
  };
  const FileIdentity another_size = changed(posix(65024, 9), [](FileIdentity& id) { id.size = 25; });
  EXPECT_TRUE(same_file_identity(stale(layered(posix(40, 7))), another_size));
  EXPECT_TRUE(same_file_identity(another_size, stale(layered(posix(40, 7)))));
  EXPECT_FALSE(same_file_identity(stale(posix(40, 7)), layered(another_size)));
  EXPECT_FALSE(same_file_identity(stale(posix(40, 7)), another_size));
}

// Without size and times, a file on a mirror cannot be told from another:
// taken as the same. On a file system that keeps numbers, numbers decide.
TEST(FileIdentity, MirrorWithoutTimesIsNotKnown) {
  FileIdentity untimed = windows(0, 9, 9);
  untimed.may_show_another_number = true;
  EXPECT_TRUE(same_file_identity(untimed, posix(40, 7)));
  EXPECT_TRUE(same_file_identity(posix(40, 7), untimed));
  EXPECT_FALSE(same_file_identity(windows(1, 0, 2), windows(1, 0, 3)));
}

}  // namespace
