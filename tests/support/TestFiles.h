#pragma once
// File helpers for tests: a whole file read back, and a fresh folder of the running test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The running test's own temporary folder: prefix + "<uid>_<pid>_<test name>". One folder, not
// a tree: a parameterised test's name holds a '/', which would leave its parent folder behind
// for another user's process of the same pid to trip over.
inline std::filesystem::path TestFolderPath(const std::string& prefix) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return std::filesystem::temp_directory_path() /
         (prefix + std::to_string(::getuid()) + "_" + std::to_string(::getpid()) + "_" + name);
}

// The folder of TestFolderPath, empty at creation and removed with the object, so parallel
// test processes and reruns never see each other's files.
class TestFolder {
 public:
  explicit TestFolder(const std::string& prefix) : path_(TestFolderPath(prefix)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
