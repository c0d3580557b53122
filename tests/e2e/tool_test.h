// The fixture of the end-to-end tests: a scratch directory holding the
// example image, and the tool run in it under a pseudo-terminal.
#ifndef SNSTAMP_TESTS_E2E_TOOL_TEST_H_
#define SNSTAMP_TESTS_E2E_TOOL_TEST_H_

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/pty_run.h"

namespace snstamp::e2e {

inline const std::string Usage =
    "Serstamp. Wrong number of parameters.\r\n"
    "Usage:   snstamp <filename> <serial number>\r\n"
    "Example: snstamp image01.hex 001.234.567\r\n";
inline const std::string NotFound = "Serstamp. Can't find file\r\n";
inline const std::string WrongLength = "Serstamp. Second parameter length must be 9\r\n";
inline const std::string CannotCreate = "Serstamp. Can't create file snstamp.hex\r\n";
inline const std::string Success = "Serstamp. File snstamp.hex succesfully created\r\n";

inline std::string NotANumber(const std::string& serial) {
  return "Serstamp. Inadequate parameter. " + serial + " doesn't seem to be a number\r\n";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ToolTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/snstamp-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    chmod(dir.c_str(), 0777);  // open to the unprivileged user as well
    Put("image01.hex", ReadFile(SNSTAMP_SOURCE_DIR "/examples/image01.hex"), 0666);
  }
  void TearDown() override {
    chmod(dir.c_str(), 0777);
    std::filesystem::remove_all(dir);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    chmod(Path(name).c_str(), mode);
  }
  std::string Get(const std::string& name) const { return ReadFile(Path(name)); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
    names.erase(".");
    names.erase("..");
    return names;
  }

  ToolResult Run(std::vector<std::string> arguments) const {
    ToolRun run;
    run.arguments = std::move(arguments);
    run.directory = dir;
    return RunTool(run);
  }
  ToolResult Run(ToolRun run) const {
    run.directory = dir;
    return RunTool(run);
  }

  // A run that printed |terminal| on the terminal alone and ended with 0.
  static void ExpectOutcome(const ToolResult& result, const std::string& terminal) {
    EXPECT_EQ(result.terminal, terminal);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  std::string dir;
  const std::string stamped = ReadFile(SNSTAMP_SOURCE_DIR "/tests/e2e/image01.stamped.hex");
};

}  // namespace snstamp::e2e

#endif  // SNSTAMP_TESTS_E2E_TOOL_TEST_H_
