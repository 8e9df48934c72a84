// Which file an open file is, built from Linux's own answers: statx(2), or
// fstat(2) where statx is missing, and the file system's type from
// fstatfs(2). Plain code on the system's structures, with no calls of its
// own, so that every field is tested with made-up answers.
#ifndef RAMHEX_IDENTITY_LINUX_HPP
#define RAMHEX_IDENTITY_LINUX_HPP

#include <linux/loop.h>
#include <sys/stat.h>

#include <optional>

#include "file_identity.hpp"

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
