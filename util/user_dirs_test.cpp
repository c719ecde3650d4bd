/*
 * Points HOME at a fresh temporary folder and checks the documents folder reported while
 * user-dirs.dirs is first missing and then rewritten with one value after another. The steps share
 * that folder and depend on their order, as each call sees the file as last written. The two
 * environment variables belong to the whole process, so their values are saved at the start and
 * put back at the end.
 */
#include "util/user_dirs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace trelvo {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "trelvo-dirs-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so tmpl must be writable and holds
    // the real path afterwards.
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    // With an error code a failed removal is dropped instead of thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& s) const { return path_ / s; }

 private:
  fs::path path_;
};

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(UserDirs, DocumentsFolder) {
  TempDir home;
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied because the pointer from getenv may no longer be valid once the variable is unset.
  std::string saved_xdg_value = saved_xdg ? saved_xdg : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(documents_directory().value(), home / "Documents");
  fs::create_directories(home / ".config");
  write_file(home / ".config" / "user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
  EXPECT_EQ(documents_directory().value(), home / "Papiere");
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ(documents_directory().value(), fs::path("/srv/docs"));
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(documents_directory().value(), home / "Documents");
  ::setenv("HOME", saved_home.c_str(), 1);
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg_value.c_str(), 1);
}

}  // namespace
}  // namespace trelvo
