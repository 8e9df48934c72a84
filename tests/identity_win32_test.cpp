// Which file an open file is, built from Windows' answers: every field in its
// own place, and both files numbered by the same call. Made-up answers, so
// that each choice is tried, on every Windows and under wine alike.
#include "identity-win32.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

FILE_ID_INFO id_info(std::uint64_t volume, std::uint64_t high, std::uint64_t low) {
  FILE_ID_INFO info{};
  info.VolumeSerialNumber = volume;
  std::memcpy(info.FileId.Identifier, &low, 8);
  std::memcpy(info.FileId.Identifier + 8, &high, 8);
  return info;
}

BY_HANDLE_FILE_INFORMATION index_info(DWORD volume, DWORD high, DWORD low) {
  BY_HANDLE_FILE_INFORMATION info{};
  info.dwVolumeSerialNumber = volume;
  info.nFileIndexHigh = high;
  info.nFileIndexLow = low;
  return info;
}

FILE_STANDARD_INFO size_info(LONGLONG size) {
  FILE_STANDARD_INFO info{};
  info.EndOfFile.QuadPart = size;
  info.AllocationSize.QuadPart = 4096;  // what the disk holds, not the size
  return info;
}

// Times in 100-ns ticks.
FILE_BASIC_INFO times_info(LONGLONG modified, LONGLONG changed) {
  FILE_BASIC_INFO info{};
  info.CreationTime.QuadPart = 111;
  info.LastAccessTime.QuadPart = 222;
  info.LastWriteTime.QuadPart = modified;
  info.ChangeTime.QuadPart = changed;
  return info;
}

// A file on NTFS that every call answers for, each answer with values of
// its own.
WindowsAnswers file(std::uint64_t volume, std::uint64_t id_high, std::uint64_t id_low, DWORD index_high,
                    DWORD index_low) {
  return {id_info(volume, id_high, id_low), index_info(static_cast<DWORD>(volume), index_high, index_low),
          size_info(24), times_info(133'000'000'012'345'678, 133'000'000'087'654'321), L"NTFS"};
}

TEST(IdentitiesFrom, EveryFieldInItsPlace) {
  const auto [input, output] = identities_from(file(0x1234'5678'9abc'def0, 0x11, 0x22, 0x33, 0x44),
                                               file(0x0fed'cba9'8765'4321, 0x55, 0x66, 0x77, 0x88));
  ASSERT_TRUE(input && output);
  EXPECT_EQ(input->volume, 0x1234'5678'9abc'def0u);
  EXPECT_EQ(input->number_high, 0x11u);
  EXPECT_EQ(input->number_low, 0x22u);
  EXPECT_EQ(output->volume, 0x0fed'cba9'8765'4321u);
  EXPECT_EQ(output->number_high, 0x55u);
  EXPECT_EQ(output->number_low, 0x66u);
  EXPECT_TRUE(input->has_times);
  EXPECT_EQ(input->size, 24u);
  EXPECT_EQ(input->modified_seconds, 13'300'000'001);
  EXPECT_EQ(input->modified_nanoseconds, 234'567'800);
  EXPECT_EQ(input->changed_seconds, 13'300'000'008);
  EXPECT_EQ(input->changed_nanoseconds, 765'432'100);
  EXPECT_EQ(input->kind, static_cast<std::uint32_t>(_S_IFREG));
  EXPECT_FALSE(input->has_birth_time) << "a mirror makes creation times up";
  EXPECT_FALSE(input->may_show_another_number);
}

// The file systems that keep a file's number; any other, one that will not
// say which it is, and a volume without a serial may show one file under
// two numbers.
TEST(IdentitiesFrom, VolumesThatMayShowAnotherNumber) {
  const struct {
    const char* what;
    std::optional<std::wstring> file_system;
    std::uint64_t volume;
    bool may;
  } volumes[] = {
      {"NTFS", L"NTFS", 7, false},        {"ntfs, as some drivers spell it", L"ntfs", 7, false},
      {"ReFS", L"ReFS", 7, false},        {"FAT", L"FAT", 7, false},
      {"FAT32", L"FAT32", 7, false},      {"exFAT", L"exFAT", 7, false},
      {"NTFS without a serial", L"NTFS", 0, true},
      {"the volume call failed (sshfs under wine)", std::nullopt, 7, true},
      {"a user-mode file system (a mirror of a folder)", L"FUSE-mirror", 7, true},
      {"a network redirector's", L"NFS", 7, true},
      {"a name that only starts like NTFS", L"NTFSX", 7, true},
  };
  for (const auto& volume : volumes) {
    WindowsAnswers answers = file(volume.volume, 1, 2, 3, 4);
    answers.file_system = volume.file_system;
    const auto [in, out] = identities_from(answers, answers);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->may_show_another_number, volume.may) << volume.what;
  }
}

// Before Windows 8, or on a file system without 128-bit IDs: the older
// index, for both files, even when one of them has an ID.
TEST(IdentitiesFrom, OlderIndexForBothWhereEitherLacksTheId) {
  WindowsAnswers input = file(7, 0x11, 0x22, 0x33, 0x44), output = file(7, 0x11, 0x22, 0x55, 0x44);
  output.id.reset();
  const auto [in, out] = identities_from(input, output);
  ASSERT_TRUE(in && out);
  EXPECT_EQ(in->volume, 7u);
  EXPECT_EQ(in->number_high, 0u);
  EXPECT_EQ(in->number_low, 0x33'0000'0044u);
  EXPECT_EQ(out->number_low, 0x55'0000'0044u);
  EXPECT_FALSE(same_file_identity(in, out));
}

TEST(IdentitiesFrom, UnknownWhereNeitherCallAnswersForBoth) {
  WindowsAnswers input = file(7, 1, 2, 3, 4), output = file(7, 1, 2, 3, 4);
  input.id.reset();
  output.index.reset();
  const auto [in, out] = identities_from(input, output);
  EXPECT_FALSE(in);
  EXPECT_FALSE(out);
  EXPECT_TRUE(same_file_identity(in, out));
}

// A file whose size or times Windows would not give is still known by its
// number: on one volume, that is all the rule needs.
TEST(IdentitiesFrom, KnownWithoutTimes) {
  WindowsAnswers input = file(7, 1, 2, 3, 4), output = file(7, 1, 9, 3, 9);
  input.times.reset();
  output.size.reset();
  const auto [in, out] = identities_from(input, output);
  ASSERT_TRUE(in && out);
  EXPECT_FALSE(in->has_times);
  EXPECT_FALSE(out->has_times);
  EXPECT_FALSE(same_file_identity(in, out));
}

// As a mirror shows a file: no volume call, no serial, and the last write
// in whole seconds.
WindowsAnswers mirrored(WindowsAnswers answers) {
  answers.file_system.reset();
  answers.id->VolumeSerialNumber = 0;
  answers.index->dwVolumeSerialNumber = 0;
  answers.times->LastWriteTime.QuadPart -= answers.times->LastWriteTime.QuadPart % 10'000'000;
  return answers;
}

// Each pair through the rule: which answers make one file, which two.
TEST(IdentitiesFrom, SameFileOnlyWhenOneFile) {
  const auto with = [](WindowsAnswers answers, void (*change)(WindowsAnswers&)) {
    change(answers);
    return answers;
  };
  const auto one = file(7, 0x11, 0x22, 0x33, 0x44);
  const struct {
    const char* what;
    WindowsAnswers input, output;
    bool same;
  } pairs[] = {
      {"one file", one, one, true},
      {"IDs that differ in the high half only", one, file(7, 0x12, 0x22, 0x33, 0x44), false},
      {"IDs that differ in the low half only", one, file(7, 0x11, 0x23, 0x33, 0x44), false},
      {"indexes that differ in the high 32 bits only, without IDs",
       with(one, [](WindowsAnswers& a) { a.id.reset(); }),
       with(file(7, 0x11, 0x22, 0x34, 0x44), [](WindowsAnswers& a) { a.id.reset(); }), false},
      {"one ID on another volume, other times", one,
       with(file(8, 0x11, 0x22, 0x33, 0x44), [](WindowsAnswers& a) { a.times->LastWriteTime.QuadPart += 1; }), false},
      {"one ID on another volume, no times", with(one, [](WindowsAnswers& a) { a.times.reset(); }),
       with(file(8, 0x11, 0x22, 0x33, 0x44), [](WindowsAnswers& a) { a.times.reset(); }), false},
      {"one ID on another volume, the same size and times: one file through two drives", one,
       file(8, 0x11, 0x22, 0x33, 0x44), true},
      {"... but another size", one, with(file(8, 0x11, 0x22, 0x33, 0x44), [](WindowsAnswers& a) {
         a.size->EndOfFile.QuadPart = 25;
       }), false},
      {"... but another change time", one, with(file(8, 0x11, 0x22, 0x33, 0x44), [](WindowsAnswers& a) {
         a.times->ChangeTime.QuadPart += 1;
       }), false},
      {"... another allocation only", one, with(file(8, 0x11, 0x22, 0x33, 0x44), [](WindowsAnswers& a) {
         a.size->AllocationSize.QuadPart = 8192;
       }), true},
      {"on NTFS, another ID on one volume, the same size and times: numbers decide", one,
       file(7, 0x12, 0x22, 0x33, 0x44), false},
      // Through a mirror (sshfs under wine: the volume call fails, the serial
      // is 0, each path numbered, times in whole seconds): one file shows
      // other numbers, and only its kind, size and times tell.
      {"through a mirror: other numbers, the same size, times a fraction of a second apart", one,
       mirrored(file(0, 0x99, 0x98, 0x97, 0x96)), true},
      {"... the other way round", mirrored(file(0, 0x99, 0x98, 0x97, 0x96)), one, true},
      {"... both through mirrors", mirrored(one), mirrored(file(0, 0x99, 0x98, 0x97, 0x96)), true},
      {"... another size", one, with(mirrored(file(0, 0x99, 0x98, 0x97, 0x96)), [](WindowsAnswers& a) {
         a.size->EndOfFile.QuadPart = 25;
       }), false},
      {"... modified two seconds later", one, with(mirrored(file(0, 0x99, 0x98, 0x97, 0x96)), [](WindowsAnswers& a) {
         a.times->LastWriteTime.QuadPart += 20'000'000;
       }), false},
      // As measured under wine: the real name's creation time is its change
      // time, the mirror's its last write in whole seconds.
      {"... created at another time, as a mirror makes it up", one,
       with(mirrored(file(0, 0x99, 0x98, 0x97, 0x96)), [](WindowsAnswers& a) {
         a.times->CreationTime.QuadPart = a.times->LastWriteTime.QuadPart;
       }), true},
      {"... a folder and a file", one, with(mirrored(file(0, 0x99, 0x98, 0x97, 0x96)), [](WindowsAnswers& a) {
         a.size->Directory = TRUE;
       }), false},
      {"... a user-mode file system that names itself", one, with(file(7, 0x99, 0x98, 0x97, 0x96), [](WindowsAnswers& a) {
         a.file_system = L"FUSE-mirror";
       }), true},
      {"... its times not told: nothing tells it from the input", one,
       with(mirrored(file(0, 0x99, 0x98, 0x97, 0x96)), [](WindowsAnswers& a) { a.times.reset(); }), true},
  };
  for (const auto& pair : pairs) {
    const auto [in, out] = identities_from(pair.input, pair.output);
    EXPECT_EQ(same_file_identity(in, out), pair.same) << pair.what;
    const auto [out_first, in_second] = identities_from(pair.output, pair.input);
    EXPECT_EQ(same_file_identity(out_first, in_second), pair.same) << pair.what << ", the other way round";
  }
}

// The file that a run made is found again by the numbers of the same-file
// rule: on ReFS two files can share the 64-bit index, and only the 128-bit
// ID tells them apart; size and times, which the run's writes change, do
// not count.
TEST(SameNumbers, TheRunsOwnFileByItsId) {
  const WindowsAnswers made = file(7, 0x11, 0x22, 0x33, 0x44);
  WindowsAnswers grown = made;
  grown.size = size_info(4096);
  grown.times = times_info(1, 2);
  EXPECT_TRUE(same_numbers(made, grown));
  EXPECT_FALSE(same_numbers(made, file(7, 0x11, 0x23, 0x33, 0x44))) << "another ID, the same index";
  EXPECT_TRUE(same_numbers(made, file(7, 0x11, 0x22, 0x99, 0x99))) << "the same ID, another index";
  EXPECT_FALSE(same_numbers(made, file(8, 0x11, 0x22, 0x33, 0x44))) << "another volume";
  WindowsAnswers without_id = made;
  without_id.id.reset();
  EXPECT_TRUE(same_numbers(without_id, made)) << "the index, where one lacks the ID";
  EXPECT_FALSE(same_numbers(WindowsAnswers{}, WindowsAnswers{})) << "nothing known";
}

// Two files that are not on a disk are one when Windows gives them one name:
// a port by its COM name and by a link, a FIFO and a link to it; another
// port or pipe is another file; a name not told is taken for the same.
TEST(SameDeviceOrPipe, ByTheirObjectNames) {
  EXPECT_TRUE(same_device_or_pipe(L"\\Device\\Serial2", L"\\Device\\Serial2"));
  EXPECT_FALSE(same_device_or_pipe(L"\\Device\\Serial2", L"\\Device\\Serial3"));
  EXPECT_TRUE(same_device_or_pipe(L"\\Device\\NamedPipe\\feed", L"\\Device\\NamedPipe\\feed"));
  EXPECT_FALSE(same_device_or_pipe(L"\\Device\\NamedPipe\\feed", L"\\Device\\NamedPipe\\other"));
  // Under wine a Linux FIFO or terminal is named by its Linux path.
  EXPECT_TRUE(same_device_or_pipe(L"\\??\\Z:\\dev\\pts\\0", L"\\??\\Z:\\dev\\pts\\0"));
  EXPECT_FALSE(same_device_or_pipe(L"\\??\\Z:\\dev\\pts\\0", L"\\??\\Z:\\dev\\pts\\1"));
  EXPECT_TRUE(same_device_or_pipe(std::nullopt, L"\\Device\\Serial2"));
  EXPECT_TRUE(same_device_or_pipe(L"", L"\\Device\\Serial2"));
}

}  // namespace
