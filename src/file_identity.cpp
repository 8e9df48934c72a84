#include "file_identity.hpp"

namespace {

bool same_size_and_times(const FileIdentity& a, const FileIdentity& b) {
  return a.has_times && b.has_times && a.size == b.size && a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds && a.changed_seconds == b.changed_seconds &&
         a.changed_nanoseconds == b.changed_nanoseconds;
}

bool same_birth_time_where_known(const FileIdentity& a, const FileIdentity& b) {
  return !a.has_birth_time || !b.has_birth_time ||
         (a.born_seconds == b.born_seconds && a.born_nanoseconds == b.born_nanoseconds);
}

}  // namespace

bool same_file_identity(const std::optional<FileIdentity>& known_a, const std::optional<FileIdentity>& known_b) {
  if (!known_a || !known_b) return true;
  const FileIdentity &a = *known_a, &b = *known_b;
  const bool same_number = a.number_high == b.number_high && a.number_low == b.number_low;
  if (a.volume == b.volume) return same_number;
  if (same_number) return same_size_and_times(a, b);
  return (a.may_show_another_number || b.may_show_another_number) && same_size_and_times(a, b) &&
         same_birth_time_where_known(a, b);
}
