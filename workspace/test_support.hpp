// Shared pieces of the store's tests: a real temporary directory and small file helpers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "workspace/manifest.hpp"
#include "workspace/sys.hpp"

namespace trelvo::workspace::testing {

// Each instance makes its own directory and removes the whole tree when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "trelvo-ws-XXXXXX").string();
    // mkdtemp fills in the X's inside tmpl's own buffer and returns a pointer into it, so path_
    // must take its copy before tmpl dies.
    char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    // With ec a failed removal is reported there instead of thrown out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

// Replaces the file's whole content; the parent directory must already exist.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string, just like an empty file.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string hex_of(std::string_view b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so bytes from 0x80 up don't give negative indexes: 0xAF picks 10, then 15, giving
  // "af".
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

inline std::string from_hex(std::string_view h) {
  std::string out;
  // An odd last digit is dropped: "0aff7" gives the bytes 0x0A and 0xFF.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// A workspace directory built by hand, as another program might leave it.
inline void make_workspace_dir(const std::filesystem::path& dir, std::string_view manifest_name, const Uuid& id,
                               std::uint64_t created_at) {
  std::filesystem::create_directories(dir);
  for (const char* d : {"objects", "schemas", "revisions", "blobs", "blobs/b3", ".trelvo"})
    std::filesystem::create_directories(dir / d);
  // Written through a plain stream, so an active fault hook doesn't see this write.
  write_file(dir / "manifest.qxm", encode_manifest(manifest_name, id, created_at).value());
}

// Fails the named operation with `error` while alive.
class FaultScope {
 public:
  explicit FaultScope(sys::FaultHook hook) { sys::set_fault_hook(std::move(hook)); }
  // Clears the hook without restoring an earlier one, so scopes should not nest.
  ~FaultScope() { sys::clear_fault_hook(); }
};

}  // namespace trelvo::workspace::testing
