#pragma once
// The Unix file types that a zip archive's central directory records. A zip read as a stream
// shows only its local headers, which carry no file type: without the central directory a
// symbolic link entry (Unix mode 0120777) reads as a regular file holding its target's path.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvine::tape {

class ZipFileTypes {
 public:
  // `size` bytes from `offset` of the archive (fewer at its end); nothing when they cannot be
  // read.
  using ReadAt = std::function<std::optional<std::string>(std::uint64_t offset, std::size_t size)>;

  // The central directory of the zip archive of `archiveSize` bytes; nothing where none can be
  // found or read whole.
  static std::optional<ZipFileTypes> read(const ReadAt& readAt, std::uint64_t archiveSize);
  // From the central directory's own bytes (`count` entries).
  static std::optional<ZipFileTypes> parse(std::string_view directory, std::uint64_t count);

  // The S_IFMT bits recorded for the `occurrence`-th entry (from 0) named `name`; nothing when
  // that entry carries no Unix mode or the directory does not hold it.
  std::optional<unsigned> typeOf(const std::string& name, std::size_t occurrence) const;

 private:
  std::map<std::string, std::vector<std::optional<unsigned>>> types_;
};

}  // namespace quorvine::tape
