/*
 * Finds the documents folder by falling back in steps: home_directory settles the home folder,
 * xdg_documents looks for a usable entry in user-dirs.dirs, and Documents under the home folder is
 * the answer when there is none. A file that cannot be opened ends the same way as one without an
 * entry. The path is only put together, so the folder it names may not exist.
 */
#include "util/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace trelvo {
namespace {

std::optional<std::string> home_directory() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  // getpwuid answers a pointer to storage that a later call may overwrite, so the path is copied
  // out at once.
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" from user-dirs.dirs: a quoted value, $HOME expanded only
// at its start, as the format allows.
std::optional<fs::path> xdg_documents(const std::string& home) {
  fs::path config;
  // A relative or empty XDG_CONFIG_HOME is ignored; only a value starting with a slash counts.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  else config = fs::path(home) / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (l.substr(0, key.size()) != key) continue;
    l.remove_prefix(key.size());
    if (l.size() < 2 || l.front() != '"') continue;
    auto close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string value(l.substr(1, close - 1));
    // With home /home/u, "$HOME/Papiere" loses its first five characters and becomes
    // /home/u/Papiere.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    else if (value.empty() || value.front() != '/') continue;
    // "$HOME/" alone means the feature is off: no separate documents folder.
    std::string bare = value, bare_home = home;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    while (bare_home.size() > 1 && bare_home.back() == '/') bare_home.pop_back();
    if (bare == bare_home) continue;
    // The search goes on after a match, so the last usable line wins, while a skipped line leaves
    // an earlier find in place.
    found = fs::path(value);
  }
  return found;
}

}  // namespace

Result<fs::path> documents_directory() {
  auto home = home_directory();
  if (!home) return Error("unknown path");
  if (auto xdg = xdg_documents(*home)) return *xdg;
  return fs::path(*home) / "Documents";
}

}  // namespace trelvo
