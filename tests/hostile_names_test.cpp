// The resolver that the hostile-names tests hold the program to: what a name
// says as text, by the path formats that Microsoft describes. A wrong answer
// here would hide an escape, so it is held to examples worked by hand.
#include "hostile_names.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = Designation::Kind;

TEST(HostileNames, ResolverReadsNamesAsText) {
  // Both folders end in a dot, so a resolver that trimmed names would fail here. Drive Z: has an
  // entry of its own, while D: has none and starts at its root, so D:x is D:\x. From Z:\t\a. the
  // three steps of z:..\..\..\x reach Z:\t, then Z:\, and then stay there, which gives Z:\x.
  const Place place{u"C:\\sb\\cwd.", {{u'Z', u"Z:\\t\\a."}}};
  const struct {
    std::u16string name;
    Kind kind;
    std::u16string path;
  } rows[] = {
      {u"x.bin", Kind::file, u"C:\\sb\\cwd.\\x.bin"},
      {u"..\\x.bin.", Kind::file, u"C:\\sb\\x.bin."},
      {u"sub/../x.bin ", Kind::file, u"C:\\sb\\cwd.\\x.bin "},
      {u"\\x", Kind::file, u"C:\\x"},
      {u"c:x", Kind::file, u"C:\\sb\\cwd.\\x"},
      {u"Z:x", Kind::file, u"Z:\\t\\a.\\x"},
      {u"D:x", Kind::file, u"D:\\x"},
      {u"z:..\\..\\..\\x", Kind::file, u"Z:\\x"},
      {u"D:\\..\\x", Kind::file, u"D:\\x"},
      {u"sub\\nul", Kind::file, u"C:\\sb\\cwd.\\sub\\nul"},
      {u"nul.txt", Kind::file, u"C:\\sb\\cwd.\\nul.txt"},
      {u"NUL", Kind::device_or_file, u"C:\\sb\\cwd.\\NUL"},
      {u"com\u00b9:", Kind::device_or_file, u"C:\\sb\\cwd.\\com\u00b9"},
      {u"x.bin::$DATA", Kind::file, u"C:\\sb\\cwd.\\x.bin"},
      {u"x.bin:s", Kind::nothing, u""},
      {u"x.bin\\", Kind::nothing, u""},
      {u"\\\\.\\C:\\t\\..\\x", Kind::file, u"C:\\x"},
      {u"//?/C:/t/x", Kind::file, u"C:\\t\\x"},
      {u"\\\\.\\C:\\..\\nul", Kind::nothing, u""},
      {u"\\\\.\\GLOBALROOT\\??\\Z:\\..\\nul", Kind::nothing, u""},
      {u"\\\\.\\GLOBALROOT\\Device\\..\\??\\Z:\\x", Kind::nothing, u""},
      {u"\\\\.\\GLOBALROOT\\??\\Z:\\t\\x", Kind::file, u"Z:\\t\\x"},
      {u"\\\\.\\GLOBALROOT\\Device\\Null", Kind::device, u""},
      {u"\\\\.\\COM1", Kind::device, u""},
      {u"\\\\.\\C:", Kind::device, u""},
      {u"\\\\?\\C:\\t\\..\\x", Kind::nothing, u""},
      {u"\\\\?\\C:\\t\\x.bin.", Kind::file, u"C:\\t\\x.bin."},
      // A / is part of a verbatim name's component, which no file's name holds.
      {u"\\\\?\\C:\\t/x", Kind::nothing, u""},
      {u"\\\\?\\C:/t/x", Kind::nothing, u""},
      {u"\\??\\unix\\srv\\t2\\lnk/..\\x.bin", Kind::nothing, u""},
      // Wine's Unix root, which Z: shows.
      {u"\\\\?\\unix\\tmp\\x.bin.", Kind::file, u"Z:\\tmp\\x.bin."},
      {u"\\??\\unix\\tmp\\x", Kind::file, u"Z:\\tmp\\x"},
      {u"//./unix/tmp/x", Kind::file, u"Z:\\tmp\\x"},
      {u"\\\\.\\unix\\tmp\\..\\x", Kind::nothing, u""},
      {u"\\\\?\\unix\\tmp\\..\\x", Kind::nothing, u""},
      {u"\\??\\nul", Kind::device, u""},
      {u"\\\\server\\share\\..\\..\\x", Kind::file, u"\\\\server\\share\\x"},
      {u"\\\\.\\UNC\\server\\share\\x", Kind::file, u"\\\\server\\share\\x"},
      {u"\\\\.\\UNC\\server\\..\\x", Kind::nothing, u""},
  };
  for (const auto& row : rows) {
    const auto designation = designation_of(row.name, place);
    EXPECT_EQ(designation.kind, row.kind) << std::string(row.name.begin(), row.name.end());
    // The comparison is exact, case included: z: must come back as Z:, and a row of kind nothing
    // or device must leave the path empty.
    EXPECT_TRUE(designation.path == row.path) << std::string(row.name.begin(), row.name.end());
  }
}

TEST(HostileNames, MarkersTellTheTreeAndThePlace) {
  const std::vector<Tree> trees{{u"Z:\\tmp\\sb", u'Z'}, {u"C:\\t\\sb", u'C'}};
  EXPECT_EQ(marker_at(u"z:\\TMP\\sb\\a.\\x.bin ", trees), "Z/a./x.bin ");
  EXPECT_EQ(marker_at(u"C:\\t\\sb\\x.bin", trees), "C/x.bin");
  // The root itself is a folder, so it has no marker.
  EXPECT_EQ(marker_at(u"C:\\t\\sb", trees), std::nullopt);
  EXPECT_EQ(marker_at(u"C:\\t\\other\\x.bin", trees), std::nullopt);
  EXPECT_EQ(marker(trees[0], u"a\\sub\\nul"), "Z/a/sub/nul");
}

}  // namespace
