#pragma once
// The log channel's 512-byte block and its writing. The file may be shared with other doors
// appending to the same log, so every block is written under the file's lock at an end found
// again under that lock; a DOS end-of-file mark (byte 26) among the file's last 128 bytes is
// written over.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace quorvine {

class LogBlock {
 public:
  static constexpr size_t kBlockSize = 512;

  explicit LogBlock(std::unique_ptr<SharedAppendFile> file);

  // Collects bytes, writing each block that fills. Raises 61 when the disk does not take it.
  void append(std::string_view bytes);
  // Writes what has been collected.
  void flush();

 private:
  void write(std::string_view block);
  uint64_t endOfFile();

  std::unique_ptr<SharedAppendFile> file_;
  std::string pending_;
  // Where this door's last block ended: while the file still ends there, nobody else has
  // written, and a byte 26 in that block is the door's own data, not an end-of-file mark.
  std::optional<uint64_t> ownEnd_;
};

}  // namespace quorvine
