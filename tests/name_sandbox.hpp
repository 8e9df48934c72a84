// The sandbox of hostile_names.hpp on disk: the tree on two drives, every
// file holding its marker, made through \\?\ so that names which Win32
// would trim or take for a device are made as they are spelt. Under wine
// only: Z: is the Linux root there, and C: a folder of the prefix.
#ifndef RAMHEX_TESTS_NAME_SANDBOX_HPP
#define RAMHEX_TESTS_NAME_SANDBOX_HPP

#include <string>
#include <vector>

#include "hostile_names.hpp"

struct NameSandbox {
  NameSandbox();
  ~NameSandbox();
  NameSandbox(const NameSandbox&) = delete;
  NameSandbox& operator=(const NameSandbox&) = delete;

  // Empty where the sandbox could not be made (not under wine).
  std::vector<Tree> trees;
  // Why, where it could not.
  std::string why_not;
};

#endif
