/*
 * Gives a test a directory of its own under the system's temporary path for as long as one object
 * lives. The constructor creates it and the destructor removes it, while the helpers reach files
 * inside it through operator/, which joins a relative name to the path.
 */
#pragma once
// A scratch directory for tests on the real file system, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace quorvine::testing {

class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvine-XXXXXX").string();
    // mkdtemp overwrites the X's in the buffer with the name it chose, so path_ can be set only
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the other object still used it.
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  void makeDirectory(const std::string& relative) const {
    std::filesystem::create_directories(*this / relative);
  }
  void writeFile(const std::string& relative, const std::string& content) const {
    std::ofstream(*this / relative, std::ios::binary) << content;
  }
  std::string readFile(const std::string& relative) const {
    std::ifstream in(*this / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string& relative) const {
    // symlink_status does not follow links, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(*this / relative));
  }

 private:
  std::string path_;
};

}  // namespace quorvine::testing
