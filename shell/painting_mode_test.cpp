#include "shell/painting_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    unsetenv(kVariable);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    unsetenv(kVariable);
  }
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
    unsetenv(kVariable);
    choose_painting_mode(dir_);
    EXPECT_EQ(variable(), c.lacks ? "1" : "<unset>");
  }
}

TEST_F(PaintingMode, NoDeviceFolderMeansNoGpu) {
  EXPECT_TRUE(lacks_gpu_render_node(dir_ / "missing"));
}

TEST_F(PaintingMode, KeepsWhatTheEnvironmentChose) {
  setenv(kVariable, "0", 1);
  choose_painting_mode(dir_);
  EXPECT_EQ(variable(), "0");
}

}  // namespace
}  // namespace trelvo
