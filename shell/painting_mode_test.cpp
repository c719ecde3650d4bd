/*
 * Tests the two choices made through the environment before web processes start: CPU painting,
 * decided by the names in a device folder, and the malloc threshold. A temporary folder stands in
 * for the device folder. Both choices change this process's own environment, so each fixture
 * clears its variable before a test and clears or restores it afterwards.
 */
#include "shell/painting_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace trelvo {
namespace {

namespace fs = std::filesystem;

class PaintingMode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("trelvo-dri-" + std::to_string(::getpid()));
    // The process id keeps runs side by side apart, but ids come round again, so a leftover folder
    // is removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    unsetenv(kVariable);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    unsetenv(kVariable);
  }
  // The temporary stream closes at the end of the statement, so the file is there before the
  // folder is scanned.
  void touch(const std::string& name) { std::ofstream(dir_ / name).put('\0'); }
  static std::string variable() {
    const char* value = std::getenv(kVariable);
    return value ? value : "<unset>";
  }

  static constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  fs::path dir_;
};

TEST_F(PaintingMode, CpuPaintingOnlyWithoutARenderNode) {
  struct Case {
    std::vector<std::string> nodes;
    bool lacks;
  } cases[] = {
      {{}, true},
      {{"card0"}, true},
      {{"card0", "renderD128"}, false},
      {{"renderD129"}, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& node : c.nodes) touch(node);
    EXPECT_EQ(lacks_gpu_render_node(dir_), c.lacks) << c.nodes.size() << " nodes";
    // The choice never overwrites a set variable, so the "1" from the {"card0"} case would
    // otherwise remain and fail the next one, which expects it unset.
    unsetenv(kVariable);
    choose_painting_mode(dir_);
    EXPECT_EQ(variable(), c.lacks ? "1" : "<unset>");
  }
}

TEST_F(PaintingMode, NoDeviceFolderMeansNoGpu) {
  // A folder that cannot be opened ends the scan before its first entry, which counts as no render
  // node.
  EXPECT_TRUE(lacks_gpu_render_node(dir_ / "missing"));
}

TEST_F(PaintingMode, KeepsWhatTheEnvironmentChose) {
  // The folder is empty, so the choice alone would be "1"; the "0" left standing shows the user's
  // value wins.
  setenv(kVariable, "0", 1);
  choose_painting_mode(dir_);
  EXPECT_EQ(variable(), "0");
}

class WebProcessMalloc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = std::getenv("GLIBC_TUNABLES");
    // The test run itself may have been started with tunables, so they are put back afterwards,
    // not just cleared.
    saved_ = value ? std::optional<std::string>(value) : std::nullopt;
    unsetenv("GLIBC_TUNABLES");
  }
  void TearDown() override {
    if (saved_) setenv("GLIBC_TUNABLES", saved_->c_str(), 1);
    else unsetenv("GLIBC_TUNABLES");
  }
  static std::string variable() {
    const char* value = std::getenv("GLIBC_TUNABLES");
    return value ? value : "<unset>";
  }
  std::optional<std::string> saved_;
};

// The threshold of 131072 is the 0x20000 that the child's listing prints.
TEST_F(WebProcessMalloc, FixesTheMmapThresholdForProcessesStartedLater) {
  EXPECT_TRUE(choose_web_process_malloc());
  EXPECT_TRUE(web_process_malloc_chosen());
  EXPECT_EQ(variable(), "glibc.malloc.mmap_threshold=131072");
  // glibc reads it in the processes started from here on (a name it does not know it would drop
  // without a word): a child's loader lists the threshold as set.
  EXPECT_EQ(std::system("/usr/bin/ld.so --list-tunables | grep -q '^glibc.malloc.mmap_threshold: 0x20000 '"), 0);
}

TEST_F(WebProcessMalloc, KeepsWhatTheUserSetWhole) {
  setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);
  EXPECT_FALSE(choose_web_process_malloc());
  // The flag belongs to the whole process and may still be true from an earlier test; each call
  // assigns it anew, so this false comes from the call above.
  EXPECT_FALSE(web_process_malloc_chosen());
  EXPECT_EQ(variable(), "glibc.malloc.arena_max=2");
}

}  // namespace
}  // namespace trelvo
