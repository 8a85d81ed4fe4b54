/*
 * Finds out from a zip's central directory which Unix file type each entry was stored with. read()
 * looks for the end record in the archive's tail, fetches the directory through the caller's
 * readAt and gives it to parse(), which files the types by name for typeOf(). An archive that does
 * not fit the format gives nothing at all rather than a partial list.
 */
#include "tools/tape/ZipFileTypes.h"

#include <sys/stat.h>

#include <algorithm>

namespace quorvine::tape {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kLocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kEntryBytes = 46;
// The comment's length is a 16-bit field, so the end record starts within the last 22 + 65535 =
// 65557 bytes.
constexpr std::size_t kLongestComment = 65535;
constexpr unsigned kUnixHost = 3;
// More than any archive a node serves; a central directory claimed larger is not read.
constexpr std::uint64_t kLargestDirectory = 256ull * 1024 * 1024;

// Goes from the last byte to the first, so 50 4b 05 06 becomes 0x06054b50. The caller must make
// sure that at + width lies within bytes, as nothing is checked here.
std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// The zip64 end record that the locator just before the end record points to.
std::optional<DirectoryPlace> zip64Place(const ZipFileTypes::ReadAt& readAt,
                                         std::uint64_t locatorOffset) {
  const auto locator = readAt(locatorOffset, kLocatorBytes);
  if (!locator || locator->size() < kLocatorBytes ||
      little(*locator, 0, 4) != kZip64LocatorSignature) {
    return std::nullopt;
  }
  const auto end = readAt(little(*locator, 8, 8), kZip64EndBytes);
  if (!end || end->size() < kZip64EndBytes || little(*end, 0, 4) != kZip64EndSignature) {
    return std::nullopt;
  }
  // The record holds count, size and offset in that order, while DirectoryPlace begins with the
  // offset; reordering its fields would silently swap the values.
  return DirectoryPlace{little(*end, 48, 8), little(*end, 40, 8), little(*end, 32, 8)};
}

}  // namespace

std::optional<ZipFileTypes> ZipFileTypes::read(const ReadAt& readAt, std::uint64_t archiveSize) {
  if (archiveSize < kEndBytes) return std::nullopt;
  const std::uint64_t searched = std::min<std::uint64_t>(archiveSize, kEndBytes + kLongestComment);
  const auto tail = readAt(archiveSize - searched, static_cast<std::size_t>(searched));
  if (!tail || tail->size() != searched) return std::nullopt;
  // The end record is the last one whose signature is found (a comment may follow it).
  for (std::size_t at = tail->size() - kEndBytes + 1; at-- > 0;) {
    if (little(*tail, at, 4) != kEndSignature) continue;
    const std::uint64_t endOffset = archiveSize - searched + at;
    DirectoryPlace place{little(*tail, at + 16, 4), little(*tail, at + 12, 4),
                         little(*tail, at + 10, 2)};
    // All ones in a field mean that the real value is in a zip64 record. If none is found the
    // plain values stand, since exactly 65535 entries is also a valid count. The endOffset check
    // keeps the subtraction from wrapping below zero.
    if ((place.offset == 0xFFFFFFFF || place.size == 0xFFFFFFFF || place.count == 0xFFFF) &&
        endOffset >= kLocatorBytes) {
      if (const auto wide = zip64Place(readAt, endOffset - kLocatorBytes)) place = *wide;
    }
    // A self-extracting archive has a program before the zip: the directory then ends where
    // the end record begins, whatever its recorded offset.
    if (place.size > endOffset || place.size > kLargestDirectory) return std::nullopt;
    const auto directory = readAt(endOffset - place.size, static_cast<std::size_t>(place.size));
    if (!directory || directory->size() != place.size) return std::nullopt;
    return parse(*directory, place.count);
  }
  return std::nullopt;
}

std::optional<ZipFileTypes> ZipFileTypes::parse(std::string_view directory, std::uint64_t count) {
  ZipFileTypes types;
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    // at never exceeds directory.size(), thanks to the check on next below, so this subtraction
    // cannot wrap. A count larger than the entries present fails here.
    if (directory.size() - at < kEntryBytes || little(directory, at, 4) != kEntrySignature) {
      return std::nullopt;
    }
    const auto host = static_cast<unsigned>(little(directory, at + 5, 1));
    const auto nameLength = static_cast<std::size_t>(little(directory, at + 28, 2));
    const auto extraLength = static_cast<std::size_t>(little(directory, at + 30, 2));
    const auto commentLength = static_cast<std::size_t>(little(directory, at + 32, 2));
    const auto external = static_cast<std::uint32_t>(little(directory, at + 38, 4));
    const std::size_t next = at + kEntryBytes + nameLength + extraLength + commentLength;
    if (next > directory.size()) return std::nullopt;
    std::optional<unsigned> type;
    // A Unix host keeps the st_mode in the upper 16 bits: 0x81A40000 gives 0100644, whose type is
    // S_IFREG. A mode with permission bits alone gives type 0, not an absent type.
    const unsigned mode = external >> 16;
    if (host == kUnixHost && mode != 0) type = mode & S_IFMT;
    // Entries without a type are added too; otherwise the occurrence numbers of a repeated name
    // would shift.
    types.types_[std::string(directory.substr(at + kEntryBytes, nameLength))].push_back(type);
    at = next;
  }
  return types;
}

std::optional<unsigned> ZipFileTypes::typeOf(const std::string& name,
                                             std::size_t occurrence) const {
  const auto found = types_.find(name);
  // occurrence counts from 0 in directory order. Nothing is returned for an unknown name, for too
  // high an occurrence and for an entry without a Unix mode, and the caller cannot tell these
  // apart.
  if (found == types_.end() || occurrence >= found->second.size()) return std::nullopt;
  return found->second[occurrence];
}

}  // namespace quorvine::tape
