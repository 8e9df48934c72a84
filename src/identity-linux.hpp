// What an open file is, built from Linux's own answers: statx(2), or
// fstat(2) where statx is missing, and the file system's type from
// fstatfs(2). Which file it is, and how the kernel writes and flushes it,
// follow from one classification of its file system. Plain code on the
// system's structures, with no calls of its own, so that every field is
// tested with made-up answers.
#ifndef RAMHEX_IDENTITY_LINUX_HPP
#define RAMHEX_IDENTITY_LINUX_HPP

#include <linux/loop.h>
#include <sys/stat.h>

#include <optional>

#include "file_identity.hpp"
#include "files.hpp"

// What a file system is to the program, from its type (fstatfs's f_type).
enum class FileSystemClass {
  // The local disk file systems and tmpfs: they number their own files, and
  // take a write of a few bytes whole unless it spans two pages.
  local,
  // The kernel's own (pipes, sockets, /proc, /sys, terminals): they number
  // their own files and show no other file system's.
  kernel,
  // Any other, or a type not told: FUSE, network file systems, overlays,
  // and every type on neither list. Such a file system may show another's
  // files under other numbers, and may take part of any write.
  other,
};

FileSystemClass file_system_class(std::optional<long> file_system_type);

// How the kernel writes and flushes an output of `kind` (the S_IFMT bits of
// its mode) on a file system of `file_system`: `is_regular`, `cuts` and
// `has_storage` of an OutputFile.
struct WriteRules {
  bool is_regular = false;
  LineCuts cuts = LineCuts::never;
  bool has_storage = false;
};

WriteRules write_rules(mode_t kind, FileSystemClass file_system);

// statx's answer, as fstat gives it on a system without statx (no birth
// time: fstat has none).
struct statx statx_from_stat(const struct stat& info);

// True for a loop device, which the kernel can ask which file it reads
// (LOOP_GET_STATUS64).
bool is_loop_device(const struct statx& info);

// `file_system_type` is fstatfs's f_type, or nothing when it did not answer;
// `is_fresh` is false for an answer that may come from a cache (fstat's, or
// statx's without a forced sync); `loop` is LOOP_GET_STATUS64's answer for
// a loop device that reads a file, and nothing for any other file.
FileIdentity identity_from_statx(const struct statx& info, std::optional<long> file_system_type, bool is_fresh,
                                 const std::optional<loop_info64>& loop = std::nullopt);

#endif
