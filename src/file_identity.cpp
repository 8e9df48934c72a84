#include "file_identity.hpp"

#include <cstdint>

namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

// A mirror may show a modification time rounded down to whole seconds
// (sshfs), to 100 ns (SMB), or the time of its own cached write
// (fuse-overlayfs, measured 1.4 ms off): times less than a second apart
// are taken as one.
bool modified_within_a_second(const FileIdentity& a, const FileIdentity& b) {
  // Unsigned, so that no time the system reports can overflow.
  const auto seconds_apart =
      static_cast<std::uint64_t>(a.modified_seconds) - static_cast<std::uint64_t>(b.modified_seconds);
  if (seconds_apart > 1 && seconds_apart != UINT64_MAX) return false;
  const auto seconds = static_cast<std::int64_t>(seconds_apart);  // -1, 0 or 1
  const std::int64_t apart = seconds * nanoseconds_per_second + a.modified_nanoseconds - b.modified_nanoseconds;
  return apart < nanoseconds_per_second && apart > -nanoseconds_per_second;
}

bool same_size_and_times(const FileIdentity& a, const FileIdentity& b) {
  return a.has_times && b.has_times && a.size == b.size && a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds && a.changed_seconds == b.changed_seconds &&
         a.changed_nanoseconds == b.changed_nanoseconds;
}

bool same_birth_time_where_known(const FileIdentity& a, const FileIdentity& b) {
  return !a.has_birth_time || !b.has_birth_time ||
         (a.born_seconds == b.born_seconds && a.born_nanoseconds == b.born_nanoseconds);
}

// What every mirror measured keeps of a file: its kind and size, its
// modification time give or take a second, and its birth time where both
// show one. Not its number, nor its change time.
bool same_as_a_mirror_shows(const FileIdentity& a, const FileIdentity& b) {
  return a.has_times && b.has_times && a.kind == b.kind && a.size == b.size &&
         modified_within_a_second(a, b) && same_birth_time_where_known(a, b);
}

// Writing to one changes the other: one device through two nodes, or a
// loop device and the file behind it.
bool same_device_or_its_file(const FileIdentity& a, const FileIdentity& b) {
  const auto reads = [](const FileIdentity& device, const FileIdentity& file) {
    return device.reads_a_file && device.file_read_volume == file.volume && file.number_high == 0 &&
           device.file_read_number == file.number_low;
  };
  const bool both_read_one_file = a.reads_a_file && b.reads_a_file && a.file_read_volume == b.file_read_volume &&
                                  a.file_read_number == b.file_read_number;
  return (a.is_device && b.is_device && a.kind == b.kind && a.device_number == b.device_number) || reads(a, b) ||
         reads(b, a) || both_read_one_file;
}

}  // namespace

bool same_file_identity(const std::optional<FileIdentity>& known_a, const std::optional<FileIdentity>& known_b) {
  if (!known_a || !known_b) return true;
  const FileIdentity &a = *known_a, &b = *known_b;
  const bool same_number = a.number_high == b.number_high && a.number_low == b.number_low;
  if ((a.volume == b.volume && same_number) || same_device_or_its_file(a, b)) return true;
  // A loop device tells the file it reads by its number only, which a
  // mirror does not show: a file seen through one may be that very file.
  if ((a.reads_a_file && b.may_show_another_number) || (b.reads_a_file && a.may_show_another_number)) return true;
  if (a.may_show_another_number || b.may_show_another_number) {
    // Without size and times, nothing tells a mirror's file from another.
    const bool unknown = !a.has_times || !b.has_times;
    const bool stale = (a.may_show_another_number && !a.is_fresh) || (b.may_show_another_number && !b.is_fresh);
    return unknown || stale || same_as_a_mirror_shows(a, b);
  }
  return a.volume != b.volume && same_number && same_size_and_times(a, b);
}
