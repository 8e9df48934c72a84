#include "file_identity.hpp"

bool same_file_identity(const std::optional<FileIdentity>& known_a, const std::optional<FileIdentity>& known_b) {
  if (!known_a || !known_b) return true;
  const FileIdentity &a = *known_a, &b = *known_b;
  if (a.number_high != b.number_high || a.number_low != b.number_low) return false;
  if (a.volume == b.volume) return true;
  return a.has_times && b.has_times && a.size == b.size && a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds && a.changed_seconds == b.changed_seconds &&
         a.changed_nanoseconds == b.changed_nanoseconds;
}
