/*
 * Checks the naming rules with literal inputs, then the search for a free path against a real
 * folder. The first three tests work on strings alone; the last creates files, a link and a
 * directory under the temporary folder and removes them at its end.
 */
#include "shell/download_names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace trelvo {
namespace {

namespace fs = std::filesystem;

// A path is cut to its last component first, so "../../.bashrc" becomes ".bashrc" and then loses
// its dot. In the escape-sequence case only the control bytes go; the printable "[31m" stays.
TEST(DownloadNames, CleanedFromWhatWasSuggested) {
  struct Case {
    std::string suggested;
    std::string name;
  } cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"...hidden", "hidden"},
      {"  spaced name.png  ", "spaced name.png"},
      {"tab\there\nnew\rline\x7f.txt", "tabherenewline.txt"},
      {"bell\x07\x1b[31m.txt", "bell[31m.txt"},
      {"c1\xc2\x85mark.txt", "c1mark.txt"},
      {"bad\xff\xfeutf8.txt", "badutf8.txt"},
      {"caf\xc3\xa9 \xe2\x98\x95.txt", "caf\xc3\xa9 \xe2\x98\x95.txt"},
      {"", "download"},
      {"...", "download"},
      {"dir/", "download"},
      {"\x01\x02", "download"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_download_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadNames, LongNamesKeepTheirExtensionAndWholeCharacters) {
  std::string long_ascii = std::string(300, 'a') + ".jpeg";
  std::string cleaned = clean_download_name(long_ascii);
  EXPECT_EQ(cleaned.size(), kMaxFileNameBytes);
  // The five bytes of ".jpeg" leave 250 for the stem.
  EXPECT_EQ(cleaned, std::string(250, 'a') + ".jpeg");

  std::string snowmen;
  for (int i = 0; i < 100; ++i) snowmen += "\xe2\x98\x83";  // three bytes each
  cleaned = clean_download_name(snowmen + ".png");
  // Beside ".png" there is room for 251 bytes, which hold 83 whole snowmen (249 bytes), so the
  // result is 253 bytes and not the full 255.
  EXPECT_LE(cleaned.size(), kMaxFileNameBytes);
  EXPECT_EQ(cleaned.substr(cleaned.size() - 4), ".png");
  EXPECT_EQ((cleaned.size() - 4) % 3, 0u) << "a character cut in half";

  EXPECT_EQ(clean_download_name(std::string(300, 'b')), std::string(255, 'b'));
}

TEST(DownloadNames, NumberedNamesGoBeforeTheExtensionAndStayWithinTheLimit) {
  EXPECT_EQ(numbered_name("photo.jpg", 1), "photo.jpg");
  EXPECT_EQ(numbered_name("photo.jpg", 2), "photo (2).jpg");
  EXPECT_EQ(numbered_name("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(numbered_name("README", 10), "README (10)");
  std::string longest = std::string(251, 'a') + ".jpg";
  std::string numbered = numbered_name(longest, 2);
  EXPECT_EQ(numbered.size(), kMaxFileNameBytes);
  // " (2).jpg" takes 8 bytes, so the stem shrinks from 251 to 247.
  EXPECT_EQ(numbered, std::string(247, 'a') + " (2).jpg");
}

TEST(DownloadNames, NeverAnExistingFile) {
  // The process id keeps parallel runs apart, and remove_all clears what an aborted run with the
  // same id left.
  fs::path folder = fs::temp_directory_path() / ("trelvo-downloads-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Creates a file at the path it was given, so the next call for the same name has to move on to
  // a higher number.
  auto take = [&](const std::string& name) {
    auto path = unused_destination(folder.string(), name);
    EXPECT_TRUE(path.ok());
    std::ofstream(path.value()) << "x";
    return fs::path(path.value()).filename().string();
  };
  EXPECT_EQ(take("photo.jpg"), "photo.jpg");
  EXPECT_EQ(take("photo.jpg"), "photo (2).jpg");
  EXPECT_EQ(take("photo.jpg"), "photo (3).jpg");
  // A dangling link counts as taken: writing through it would land elsewhere.
  fs::create_symlink(folder / "nowhere", folder / "link.txt");
  EXPECT_EQ(take("link.txt"), "link (2).txt");
  fs::create_directory(folder / "notes");
  EXPECT_EQ(take("notes"), "notes (2)");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace trelvo
