/*
 * Turns a Catalogue into text and back, and picks members out of one. formatCatalogue and
 * parseCatalogue mirror each other field for field, so a change of field order on one side has to
 * be made on the other too. Parsing hands each line to a line parser that eats its fields from the
 * front of a view, and one refused line discards the whole catalogue. The lookups return pointers
 * into the catalogue's own member vector, which hold only while that vector is neither changed nor
 * destroyed.
 */
#include "tools/tape/Catalogue.h"

#include <charconv>
#include <cstdio>
#include <sstream>

#include "platform/posix/HostPath.h"
#include "tools/tape/CatalogueFields.h"
#include "tools/tape/MemberName.h"

namespace quorvine::tape {

namespace {

constexpr std::string_view kMagic = "quorvine-tape-catalogue 2";

}  // namespace

// "a b%" becomes "a%20b%25". Escaping '%' itself keeps the way back unambiguous, and a newline
// written as %0A cannot end the record early. The unsigned cast keeps bytes from 128 up out of the
// `<= 32` test, so they pass unchanged.
std::string escapeCataloguePath(std::string_view path) {
  std::string out;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte == 127 || c == '%') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> unescapeCataloguePath(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: in "a%4" the '%' is at 1, and 1 + 2 reaches the size 3, so the
    // field is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

namespace {

const char* formatName(CatalogueFormat format) {
  switch (format) {
    case CatalogueFormat::tar:
      return "tar";
    case CatalogueFormat::cpio:
      return "cpio";
    case CatalogueFormat::other:
      break;
  }
  return "other";
}

// Splits off the next blank-separated field.

bool parseArchiveLine(std::string_view rest, Catalogue& catalogue) {
  ArchiveIdentity& id = catalogue.identity;
  int compressed = 0;
  // Each number() call consumes one field, so the order of these calls is the order of the fields
  // on the line.
  if (!number(rest, id.size) || !number(rest, id.mtimeSeconds) ||
      !number(rest, id.mtimeNanoseconds) || !number(rest, id.headCrc, 16) ||
      !number(rest, id.tailCrc, 16) || !number(rest, catalogue.recordSize)) {
    return false;
  }
  const auto format = field(rest);
  if (!format) return false;
  if (*format == "tar") {
    catalogue.format = CatalogueFormat::tar;
  } else if (*format == "cpio") {
    catalogue.format = CatalogueFormat::cpio;
  } else if (*format == "other") {
    catalogue.format = CatalogueFormat::other;
  } else {
    return false;
  }
  // Anything left after this last field makes the line invalid.
  if (!number(rest, compressed) || compressed < 0 || compressed > 1 || !rest.empty()) return false;
  catalogue.compressed = compressed == 1;
  return catalogue.recordSize > 0;
}

bool parseMemberLine(std::string_view rest, Catalogue& catalogue) {
  CatalogueMember member;
  if (!number(rest, member.headerOffset) || !number(rest, member.dataOffset) ||
      !number(rest, member.size) || !number(rest, member.mtime) || !number(rest, member.tapeFile) ||
      !number(rest, member.tapeBlock) || rest.empty()) {
    return false;
  }
  // The path is all that remains of the line, not one more field() call, so a raw blank in it
  // would be kept.
  const auto path = unescapeCataloguePath(rest);
  if (!path) return false;
  member.path = *path;
  catalogue.members.push_back(std::move(member));
  return true;
}

}  // namespace

std::string formatCatalogue(const Catalogue& catalogue) {
  std::ostringstream out;
  const ArchiveIdentity& id = catalogue.identity;
  // Two CRCs of eight digits, the blank between them and the closing zero: 8 + 1 + 8 + 1 = 18.
  char crcs[18];
  std::snprintf(crcs, sizeof crcs, "%08x %08x", id.headCrc, id.tailCrc);
  out << kMagic << '\n'
      << "archive " << id.size << ' ' << id.mtimeSeconds << ' ' << id.mtimeNanoseconds << ' '
      << crcs << ' ' << catalogue.recordSize << ' ' << formatName(catalogue.format) << ' '
      << (catalogue.compressed ? 1 : 0) << '\n';
  for (const CatalogueMember& member : catalogue.members) {
    out << "member " << member.headerOffset << ' ' << member.dataOffset << ' ' << member.size << ' '
        << member.mtime << ' ' << member.tapeFile << ' ' << member.tapeBlock << ' '
        << escapeCataloguePath(member.path) << '\n';
  }
  return out.str();
}

std::optional<Catalogue> parseCatalogue(std::string_view text) {
  Catalogue catalogue;
  bool sawArchive = false;
  const bool read =
      readCatalogueLines(text, kMagic, [&](std::string_view kind, std::string_view line) {
        // A second archive line falls through to the return below and is refused there, as is a
        // member line that comes before the archive line.
        if (kind == "archive" && !sawArchive) return sawArchive = parseArchiveLine(line, catalogue);
        return kind == "member" && sawArchive && parseMemberLine(line, catalogue);
      });
  if (!read || !sawArchive) return std::nullopt;
  return catalogue;
}

const CatalogueMember* findMember(const Catalogue& catalogue, const MemberChoice& choice,
                                  std::optional<std::uint64_t> before) {
  const CatalogueMember* found = nullptr;
  std::optional<std::size_t> foundStanding;
  for (const CatalogueMember& member : catalogue.members) {
    // Stopping here instead of skipping relies on header offsets that ascend through the list.
    if (before && member.headerOffset >= *before) break;
    const auto standing = choice.standing(member.path);
    if (standing && MemberChoice::replaces(*standing, foundStanding)) {
      found = &member;
      foundStanding = standing;
    }
  }
  return found;
}

const CatalogueMember* findMember(const Catalogue& catalogue, std::string_view name,
                                  std::optional<std::uint64_t> before) {
  return findMember(catalogue, MemberChoice(name, std::nullopt), before);
}

// Works on a copy: the identity, record size and format stay those of the whole catalogue, and
// only the members are filtered.
Catalogue membersOfTapeFile(const Catalogue& catalogue, std::uint64_t tapeFile) {
  Catalogue one = catalogue;
  std::erase_if(one.members,
                [tapeFile](const CatalogueMember& member) { return member.tapeFile != tapeFile; });
  return one;
}

std::string cataloguePathFor(const std::string& archivePath, bool isDevice,
                             const std::optional<std::string>& configured) {
  if (configured) return *configured;
  if (!isDevice) return archivePath + ".idx";
  return "/var/tmp/tape-" + baseName(archivePath) + ".idx";
}

}  // namespace quorvine::tape
