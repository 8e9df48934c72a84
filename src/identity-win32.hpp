// Which file an open file is, built from Windows' own answers: the 128-bit
// file ID (FILE_ID_INFO), or the older 64-bit index before Windows 8
// (BY_HANDLE_FILE_INFORMATION), with size and times (FILE_STANDARD_INFO,
// FILE_BASIC_INFO). Plain code on the system's structures, with no calls of
// its own, so that every field and every choice is tested with made-up
// answers.
#ifndef RAMHEX_IDENTITY_WIN32_HPP
#define RAMHEX_IDENTITY_WIN32_HPP

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "file_identity.hpp"

// What Windows said of one open file: nothing where a call failed.
struct WindowsAnswers {
  std::optional<FILE_ID_INFO> id;
  std::optional<BY_HANDLE_FILE_INFORMATION> index;
  std::optional<FILE_STANDARD_INFO> size;
  std::optional<FILE_BASIC_INFO> times;
  // The name of the volume's file system (GetVolumeInformationByHandleW).
  std::optional<std::wstring> file_system = {};
};

// The identities of the input and the output, both from the same call, for
// the two calls number files differently: the 128-bit ID where both have
// one, the older index for both where either lacks it, and nothing where
// neither call answered for both. Size and times are each file's own, where
// its calls answered; without them the identity is still known. A file on a
// volume that may show numbers of its own (a file system other than those
// that keep a file's number, one that will not say which it is, or a volume
// without a serial: a mirror of another folder, a server's share) is known
// by its size and times as a mirror shows them.
std::pair<std::optional<FileIdentity>, std::optional<FileIdentity>> identities_from(const WindowsAnswers& input,
                                                                                      const WindowsAnswers& output);

// True when `a` and `b` are one file by its numbers alone, as
// identities_from() takes them (the volume and the 128-bit ID where both
// have one): the file that a run made, found again by its name. Its size
// and times are not asked, for its own writes change them; nothing known
// is no answer.
bool same_numbers(const WindowsAnswers& a, const WindowsAnswers& b);

// True when two files that are not on a disk (a device, a pipe) are one, by
// their names in Windows' object namespace (NtQueryObject's
// ObjectNameInformation): a device's name under \Device (\Device\Serial2,
// whatever link or COM name reached it), a named pipe's under
// \Device\NamedPipe, both ends of it alike, for what is written into one end
// is read at the other. Also when either name is not known or empty, for
// refusing loses nothing.
bool same_device_or_pipe(const std::optional<std::wstring>& a, const std::optional<std::wstring>& b);

#endif
