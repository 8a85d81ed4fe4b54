#include "bench/TestArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tests/e2e/DemoNode.h"

namespace bench {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kHeaderBytes = 512;  // ustar, short names, no extended header

struct SparseSink {
  int fd = -1;
  std::uint64_t position = 0;
};

la_ssize_t writeOrSkip(archive*, void* data, const void* buffer, size_t length) {
  auto& sink = *static_cast<SparseSink*>(data);
  static const std::vector<char> zeros(1 << 16, 0);
  const auto* bytes = static_cast<const char*>(buffer);
  const bool allZero = length <= zeros.size() && std::memcmp(bytes, zeros.data(), length) == 0;
  if (allZero) {
    if (lseek(sink.fd, static_cast<off_t>(length), SEEK_CUR) < 0) return -1;
  } else {
    for (size_t done = 0; done < length;) {
      const ssize_t n = write(sink.fd, bytes + done, length - done);
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
  }
  sink.position += length;
  return static_cast<la_ssize_t>(length);
}

void check(archive* a, int status, const char* what) {
  if (status < ARCHIVE_WARN)
    throw std::runtime_error(std::string(what) + ": " + archive_error_string(a));
}

}  // namespace

std::vector<MemberPlace> writeArchive(const std::string& path,
                                      const std::vector<MemberSpec>& members) {
  SparseSink sink;
  sink.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (sink.fd < 0) throw std::runtime_error("cannot create " + path);
  archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  archive_write_set_bytes_per_block(a, 10240);
  check(a, archive_write_open(a, &sink, nullptr, writeOrSkip, nullptr), "opening the archive");

  std::vector<MemberPlace> places;
  std::uint64_t offset = 0;  // computed, then checked against the header found there
  const std::vector<char> zeros(kChunk, 0);
  for (const MemberSpec& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.size));
    archive_entry_set_mtime(entry, 700000000, 0);
    check(a, archive_write_header(a, entry), "writing a header");
    archive_entry_free(entry);
    places.push_back({member.name, offset + kHeaderBytes, member.size});
    std::uint64_t left = member.size;
    unsigned seed = 1;
    while (left > 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      const std::string pattern = member.zeros ? std::string() : e2e::sampleFileBytes(step, seed++);
      const char* bytes = member.zeros ? zeros.data() : pattern.data();
      if (archive_write_data(a, bytes, step) != static_cast<la_ssize_t>(step))
        throw std::runtime_error(std::string("writing member data: ") + archive_error_string(a));
      left -= step;
    }
    offset += kHeaderBytes + (member.size + 511) / 512 * 512;
  }
  check(a, archive_write_close(a), "closing the archive");
  archive_write_free(a);
  // A hole at the very end is only a hole once the file is that long.
  const int grown = ftruncate(sink.fd, static_cast<off_t>(sink.position));
  close(sink.fd);
  if (grown != 0) throw std::runtime_error("cannot size " + path);

  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (const MemberPlace& place : places) {
    char header[kHeaderBytes] = {};
    const bool read = pread(fd, header, sizeof header,
                            static_cast<off_t>(place.dataOffset - kHeaderBytes)) == sizeof header;
    if (!read || place.name != std::string(header, strnlen(header, 100)) ||
        std::memcmp(header + 257, "ustar", 5) != 0) {
      close(fd);
      throw std::runtime_error("member " + place.name + " is not where it was expected");
    }
  }
  close(fd);
  return places;
}

}  // namespace bench
