#include "identity-win32.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

namespace {

// The volume's 64-bit serial number and the file's 128-bit ID: ReFS (a Dev
// Drive) needs all 128 bits, for the 64-bit index is not unique there.
FileIdentity from_id(const FILE_ID_INFO& info) {
  FileIdentity id;
  id.volume = info.VolumeSerialNumber;
  static_assert(sizeof info.FileId.Identifier == 16);
  std::memcpy(&id.number_low, info.FileId.Identifier, 8);
  std::memcpy(&id.number_high, info.FileId.Identifier + 8, 8);
  return id;
}

FileIdentity from_index(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity id;
  id.volume = info.dwVolumeSerialNumber;
  id.number_low = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return id;
}

// The file systems that keep a file's number for as long as it lives, and
// give it no other. Any other may be showing the files of another (a
// user-mode file system mirroring a folder, a network redirector whose
// server makes numbers up, sshfs under wine), one file under two numbers.
bool keeps_numbers(const std::optional<std::wstring>& file_system) {
  if (!file_system) return false;
  for (const wchar_t* keeper : {L"NTFS", L"ReFS", L"FAT", L"FAT32", L"exFAT"})
    if (CompareStringOrdinal(file_system->c_str(), -1, keeper, -1, TRUE) == CSTR_EQUAL) return true;
  return false;
}

// Kind, size, last write and change time: what tells one file seen through
// two drives (wine's C: and Z:, a share of a local folder) or a mirror from
// two files. Not the creation time, which a mirror makes up: wine shows
// the change time of a Linux file as its creation time, and sshfs's whole
// seconds through the mirror, so that one file showed two creation times
// 0.96 s apart.
std::optional<FileIdentity> with_size_and_times(std::optional<FileIdentity> id, const WindowsAnswers& answers) {
  if (!id) return id;
  id->may_show_another_number = id->volume == 0 || !keeps_numbers(answers.file_system);
  if (!answers.size || !answers.times) return id;
  constexpr std::int64_t ticks_per_second = 10'000'000;  // of 100 ns
  const std::int64_t modified = answers.times->LastWriteTime.QuadPart, changed = answers.times->ChangeTime.QuadPart;
  id->has_times = true;
  id->kind = answers.size->Directory ? _S_IFDIR : _S_IFREG;
  id->size = static_cast<std::uint64_t>(answers.size->EndOfFile.QuadPart);
  id->modified_seconds = modified / ticks_per_second;
  id->modified_nanoseconds = modified % ticks_per_second * 100;
  id->changed_seconds = changed / ticks_per_second;
  id->changed_nanoseconds = changed % ticks_per_second * 100;
  return id;
}

}  // namespace

std::pair<std::optional<FileIdentity>, std::optional<FileIdentity>> identities_from(const WindowsAnswers& input,
                                                                                      const WindowsAnswers& output) {
  std::optional<FileIdentity> in, out;
  if (input.id && output.id) {
    in = from_id(*input.id);
    out = from_id(*output.id);
  } else if (input.index && output.index) {
    in = from_index(*input.index);
    out = from_index(*output.index);
  }
  return {with_size_and_times(in, input), with_size_and_times(out, output)};
}

bool same_device_or_pipe(const std::optional<std::wstring>& a, const std::optional<std::wstring>& b) {
  return !a || !b || a->empty() || b->empty() || *a == *b;
}

bool same_numbers(const WindowsAnswers& a, const WindowsAnswers& b) {
  const auto [x, y] = identities_from(a, b);
  return x && y && x->volume == y->volume && x->number_high == y->number_high && x->number_low == y->number_low;
}
