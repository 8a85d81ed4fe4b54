// The pieces that decide what a caller's name means: the file areas of TAPE_AREAS and the
// choice between copies, and the file types a zip's central directory records.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tape/MemberChoice.h"
#include "tools/tape/ZipFileTypes.h"

namespace quorvine::tape {
namespace {

TEST(FileAreaList, ParsedAsMemberDirectories) {
  EXPECT_EQ(parseFileAreas("srv/bbs/files/games:/SRV/BBS/Files/Util/"),
            (FileAreas{{"srv/bbs/files/games", "srv/bbs/files/util"}}));
  EXPECT_EQ(parseFileAreas(".::./games//x"), (FileAreas{{"", "games/x"}}));
  EXPECT_EQ(parseFileAreas("::"), std::nullopt);
}

TEST(MemberChoice, StandingFollowsTheAreasOrder) {
  const FileAreas areas = parseFileAreas("srv/games:srv/util");
  struct Case {
    const char* wanted;
    const char* stored;
    std::optional<std::size_t> withAreas;
    std::optional<std::size_t> without;
  };
  const Case cases[] = {
      {"\\DOOM.ZIP", "srv/games/doom.zip", 0, 0},
      {"\\DOOM.ZIP", "./srv/util/DOOM.ZIP", 1, 0},
      {"\\DOOM.ZIP", "srv/games/old/DOOM.ZIP", std::nullopt, 0},  // each area exactly
      {"\\DOOM.ZIP", "DOOM.ZIP", std::nullopt, 0},
      {"\\DOOM.ZIP", "srv/games/DOOM.ZIP.1", std::nullopt, std::nullopt},
      {"\\srv\\other\\DOOM.ZIP", "srv/other/DOOM.ZIP", 0, 0},  // a path: the areas do not apply
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemberChoice(c.wanted, areas).standing(c.stored), c.withAreas)
        << c.wanted << " vs " << c.stored;
    EXPECT_EQ(MemberChoice(c.wanted, std::nullopt).standing(c.stored), c.without)
        << c.wanted << " vs " << c.stored;
  }
  EXPECT_EQ(MemberChoice::exactPath("srv/games/DOOM.ZIP").standing("srv/util/DOOM.ZIP"),
            std::nullopt);
  EXPECT_TRUE(MemberChoice::replaces(1, 1));  // a later copy in the same area
  EXPECT_FALSE(MemberChoice::replaces(1, 0));
}

void put(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

struct ZipEntry {
  std::string name;
  unsigned host;  // 3 Unix, 0 DOS
  unsigned mode;
};

// An archive's end as zip writes it: `prefix` (local headers, a self-extractor's program), the
// central directory, then the end record.
std::string zipEnd(const std::string& prefix, const std::vector<ZipEntry>& entries) {
  std::string directory;
  for (const ZipEntry& e : entries) {
    put(directory, 0x02014b50, 4);
    put(directory, 20 | e.host << 8, 2);  // version made by, and the host
    directory += std::string(22, '\0');   // version needed .. uncompressed size
    put(directory, e.name.size(), 2);
    put(directory, 0, 2);  // extra
    put(directory, 0, 2);  // comment
    put(directory, 0, 4);  // disk, internal attributes
    put(directory, std::uint64_t{e.mode} << 16, 4);
    put(directory, 0, 4);  // local header offset
    directory += e.name;
  }
  std::string end;
  put(end, 0x06054b50, 4);
  put(end, 0, 4);
  put(end, entries.size(), 2);
  put(end, entries.size(), 2);
  put(end, directory.size(), 4);
  put(end, prefix.size(), 4);
  put(end, 0, 2);
  return prefix + directory + end;
}

std::optional<ZipFileTypes> typesOf(const std::string& archive) {
  return ZipFileTypes::read(
      [&archive](std::uint64_t offset, std::size_t size) -> std::optional<std::string> {
        if (offset > archive.size()) return std::nullopt;
        return archive.substr(offset, size);
      },
      archive.size());
}

TEST(ZipFileTypes, CentralDirectoryGivesEachEntrysType) {
  const std::string archive = zipEnd(std::string(300, 'L'), {{"REAL.TXT", 3, 0100644},
                                                             {"LINK.TXT", 3, 0120777},
                                                             {"DOS.TXT", 0, 0},
                                                             {"TWICE.TXT", 3, 0100644},
                                                             {"TWICE.TXT", 3, 0010644}});
  const auto types = typesOf(archive);
  ASSERT_TRUE(types);
  EXPECT_EQ(types->typeOf("REAL.TXT", 0), S_IFREG);
  EXPECT_EQ(types->typeOf("LINK.TXT", 0), S_IFLNK);
  EXPECT_EQ(types->typeOf("DOS.TXT", 0), std::nullopt);  // no Unix mode: as the stream says
  EXPECT_EQ(types->typeOf("TWICE.TXT", 0), S_IFREG);
  EXPECT_EQ(types->typeOf("TWICE.TXT", 1), S_IFIFO);
  EXPECT_EQ(types->typeOf("ABSENT.TXT", 0), std::nullopt);
  // A self-extractor's program before the zip shifts every recorded offset; the directory is
  // found all the same, from the end record back.
  EXPECT_TRUE(typesOf(std::string(1000, 'X') + archive));
  // A comment after the end record, and a truncated directory.
  EXPECT_TRUE(
      typesOf(archive.substr(0, archive.size() - 2) + std::string("\x05\x00", 2) + "hello"));
  EXPECT_FALSE(typesOf(archive.substr(300 + 10)));
  EXPECT_FALSE(typesOf("not a zip at all"));
}

}  // namespace
}  // namespace quorvine::tape
