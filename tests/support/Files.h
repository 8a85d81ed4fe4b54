#pragma once
// Files as the tests read and write them: whole, as bytes.

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The file's bytes; empty when there is no such file.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Writes the file afresh with these bytes.
inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Something stands under the name, a dangling symbolic link too.
inline bool fileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace testsupport
