/*
 * Writes a tar file of pseudo-random members through libarchive and works out where each member's
 * data should lie. After flushing, it checks that the file has no holes, then reopens it and
 * compares the header before each computed place with the expected name. Callers thus get offsets
 * that were confirmed in the finished file.
 */
#include "bench/TestArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kHeaderBytes = 512;  // ustar, short names, no extended header

// The write callback libarchive calls with each block; `data` is the address of writeArchive's
// `fd`, which must stay open until the archive is closed. A short write is continued, and -1
// reports failure.
la_ssize_t writeAll(archive*, void* data, const void* buffer, size_t length) {
  const int fd = *static_cast<int*>(data);
  const auto* bytes = static_cast<const char*>(buffer);
  for (size_t done = 0; done < length;) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<la_ssize_t>(length);
}

// libarchive's codes fall with severity, so warnings and success pass while failed and fatal
// results throw.
void check(archive* a, int status, const char* what) {
  if (status < ARCHIVE_WARN)
    throw std::runtime_error(std::string(what) + ": " + archive_error_string(a));
}

}  // namespace

void fillRandom(std::uint64_t& state, char* out, std::size_t size) {
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The last word is cut to fit: a size of 13 takes 8 bytes and then 5.
    std::memcpy(out + i, &z, std::min<std::size_t>(8, size - i));
  }
}

std::vector<MemberPlace> writeArchive(const std::string& path,
                                      const std::vector<MemberSpec>& members) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  archive_write_set_bytes_per_block(a, 10240);
  check(a, archive_write_open(a, &fd, nullptr, writeAll, nullptr), "opening the archive");

  std::vector<MemberPlace> places;
  std::uint64_t offset = 0;  // computed, then checked against the header found there
  std::vector<char> chunk(kChunk);
  // A fixed seed, carried on from member to member: the same member list gives the same bytes in
  // every run, yet members differ from each other.
  std::uint64_t state = 0x5eed;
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
    for (std::uint64_t left = member.size; left > 0;) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      fillRandom(state, chunk.data(), step);
      if (archive_write_data(a, chunk.data(), step) != static_cast<la_ssize_t>(step))
        throw std::runtime_error(std::string("writing member data: ") + archive_error_string(a));
      left -= step;
    }
    // Data is padded to whole 512-byte blocks: 1000 bytes take (1000 + 511) / 512 = 2 blocks, 1024
    // bytes, so the next header starts 1536 after this one.
    offset += kHeaderBytes + (member.size + 511) / 512 * 512;
  }
  check(a, archive_write_close(a), "closing the archive");
  archive_write_free(a);
  // Flushed before fstat, because a file system may allocate blocks only when data is written
  // back, and st_blocks would then read too low.
  const bool flushed = fsync(fd) == 0;
  struct stat info {};
  const bool stated = fstat(fd, &info) == 0;
  close(fd);
  if (!flushed || !stated) throw std::runtime_error("cannot flush " + path);
  // Allocated blocks short of the size would be holes, which read back without the disk.
  if (static_cast<std::uint64_t>(info.st_blocks) * 512 < static_cast<std::uint64_t>(info.st_size))
    throw std::runtime_error(path + " has holes");

  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (const MemberPlace& place : places) {
    char header[kHeaderBytes] = {};
    const bool read = pread(fd, header, sizeof header,
                            static_cast<off_t>(place.dataOffset - kHeaderBytes)) == sizeof header;
    // The name field is 100 bytes and has no terminator when full, hence strnlen; the format's
    // magic stands at byte 257.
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
