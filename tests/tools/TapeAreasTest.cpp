// tape against backups as sysops make them: a tar of the file areas (names deep in
// directories), TAPE_AREAS choosing between copies, link entries of every format, and a
// directory tree (an LTFS volume or a NAS mount) as the tape.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/tools/ToolTestSupport.h"

namespace quorvine::tooltest {
namespace {

constexpr std::time_t kOld = 1600000000;  // 2020-09-13 12:26:40 UTC
constexpr std::time_t kNew = 1700000000;  // 2023-11-14 22:13:20 UTC

void shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void putFile(const std::string& path, const std::string& bytes, std::time_t mtime) {
  writeFile(path, bytes);
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The file areas of a board under srv/bbs/files, and the tape made from them.
class FileAreas : public ::testing::Test {
 protected:
  void SetUp() override {
    shell("mkdir -p '" + files_ + "/games' '" + files_ + "/util'");
    putFile(files_ + "/games/DOOM.ZIP", "doom from games", kOld);
    putFile(files_ + "/util/DOOM.ZIP", "doom from util", kNew);
    putFile(files_ + "/games/QUAKE.ZIP", std::string(70000, 'q'), kNew);
    putFile(files_ + "/games/AB", "too short", kOld);
    ASSERT_EQ(symlink("/etc/passwd", (files_ + "/games/EVIL.ZIP").c_str()), 0);
    ASSERT_EQ(mkfifo((files_ + "/games/PIPE.ZIP").c_str(), 0600), 0);
  }

  ProgramResult tape(const std::vector<std::string>& arguments, Environment extra = {}) {
    extra.emplace("TAPE", tape_);
    extra.emplace("TZ", "UTC");
    return runProgram(toolPath("tape"), arguments, extra);
  }
  ProgramResult restore(const std::string& name, Environment extra = {}) {
    return tape({"restore", name, dest_, "/v=1"}, std::move(extra));
  }
  // As the guide says: tar -cf $TAPE /srv/bbs/files (GNU tar drops the leading "/").
  void tarOfTheAreas() {
    shell("tar -cf '" + tape_ + "' -C '" + dir_.path() + "' srv/bbs/files 2>/dev/null");
  }

  ScratchDir dir_;
  std::string files_ = dir_ / "srv/bbs/files";
  std::string tape_ = dir_ / "backup.tar";
  std::string dest_ = dir_ / "OUT.DAT";
};

// The same restores by scan and by catalogue: the name found deep in the archive, the copy
// TAPE_AREAS picks, the last one archived without it, and the member named in the error file.
TEST_F(FileAreas, NamesAreFoundInAnyDirectoryByScanAndByCatalogue) {
  shell("tar -cf '" + tape_ + "' -C '" + dir_.path() +
        "' srv/bbs/files/games srv/bbs/files/util 2>/dev/null");
  struct Case {
    const char* name;
    const char* areas;  // TAPE_AREAS; "" unset
    int status;
    const char* data;
    const char* member;
  };
  const Case cases[] = {
      {"\\QUAKE.ZIP", "", 0, nullptr, "srv/bbs/files/games/QUAKE.ZIP"},
      {"\\doom.zip", "", 0, "doom from util", "srv/bbs/files/util/DOOM.ZIP"},  // archived last
      {"\\DOOM.ZIP", "srv/bbs/files/games:srv/bbs/files/util", 0, "doom from games",
       "srv/bbs/files/games/DOOM.ZIP"},
      {"\\DOOM.ZIP", "/srv/bbs/files/util/:srv/bbs/files/games", 0, "doom from util",
       "srv/bbs/files/util/DOOM.ZIP"},
      {"\\QUAKE.ZIP", "srv/bbs/files/util", 3, nullptr, nullptr},  // only the areas named
      {"\\EVIL.ZIP", "", 3, nullptr, nullptr},                     // a link is never served
      {"\\PIPE.ZIP", "", 3, nullptr, nullptr},                     // nor a FIFO
  };
  for (const bool indexed : {false, true}) {
    if (indexed) {
      const ProgramResult index = tape({"index"});
      ASSERT_EQ(index.status, 0) << index.err;
      EXPECT_EQ(index.err, "tape: indexed " + tape_ + " into " + tape_ +
                               ".idx: 6 members, 3 can be asked for, 3 cannot: see tape list "
                               "--all\n");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " areas " + c.areas + (indexed ? " catalogue" : ""));
      unlink(dest_.c_str());
      Environment extra;
      if (*c.areas) extra.emplace("TAPE_AREAS", c.areas);
      const ProgramResult result = restore(c.name, extra);
      EXPECT_EQ(result.status, c.status) << result.err;
      if (c.status != 0) {
        EXPECT_FALSE(fileExists(dest_));
        continue;
      }
      if (c.data) {
        EXPECT_EQ(readFile(dest_), c.data);
      }
      EXPECT_EQ(result.err.find("through the catalogue") != std::string::npos, indexed)
          << result.err << result.err;
      const std::string shown = std::string(c.name).substr(1);
      EXPECT_NE(result.err.find(shown + " was restored from the member " + c.member),
                std::string::npos)
          << result.err;
    }
  }
}

// TAPELIST.LST shows each name a caller can ask for once, as a restore gives it; --all shows
// every member and why a caller cannot have it.
TEST_F(FileAreas, ListShowsEachAskableNameOnceAndAllShowsEveryMember) {
  tarOfTheAreas();
  const ProgramResult listed = tape({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("QUAKE.ZIP  70000  2023-11-14 22:13\r\n"), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("DOOM.ZIP"), listed.out.rfind("DOOM.ZIP")) << listed.out;
  for (const char* absent : {"EVIL", "PIPE", "AB ", "srv/", "games"}) {
    EXPECT_EQ(listed.out.find(absent), std::string::npos) << absent << "\n" << listed.out;
  }
  const ProgramResult areas = tape({"list"}, {{"TAPE_AREAS", "srv/bbs/files/util"}});
  EXPECT_EQ(areas.out, "Name      Size  Date\r\nDOOM.ZIP    14  2023-11-14 22:13\r\n") << areas.out;

  const ProgramResult all = tape({"list", "--all"});
  ASSERT_EQ(all.status, 0) << all.err;
  for (const char* line : {"srv/bbs/files/games/EVIL.ZIP", "symbolic link: never served",
                           "srv/bbs/files/games/PIPE.ZIP", "FIFO: never served",
                           "srv/bbs/files/games/AB", "the door's name check refuses the name",
                           "srv/bbs/files/games/", "directory: never served"}) {
    EXPECT_NE(all.out.find(line), std::string::npos) << line << "\n" << all.out;
  }
}

// A zip's symbolic link (Unix mode 0120777) is not a file holding its target's path.
TEST_F(FileAreas, ZipSymlinkEntryIsNeverServed) {
  const std::string zip = dir_ / "backup.zip";
  shell("bsdtar -cf '" + zip + "' --format zip -C '" + files_ + "/games' QUAKE.ZIP EVIL.ZIP");
  const Environment onZip = {{"TAPE", zip}};
  const ProgramResult link = tape({"restore", "\\EVIL.ZIP", dest_}, onZip);
  EXPECT_EQ(link.status, 3);
  EXPECT_NE(link.err.find("EVIL.ZIP is a symbolic link, which is never served"), std::string::npos)
      << link.err;
  EXPECT_FALSE(fileExists(dest_));
  ASSERT_EQ(tape({"restore", "\\QUAKE.ZIP", dest_}, onZip).status, 0);
  EXPECT_EQ(readFile(dest_), std::string(70000, 'q'));
  const ProgramResult listed = tape({"list"}, onZip);
  EXPECT_EQ(listed.out.find("EVIL"), std::string::npos) << listed.out;
  const ProgramResult all = tape({"list", "--all"}, onZip);
  EXPECT_NE(all.out.find("symbolic link: never served"), std::string::npos) << all.out;
  const ProgramResult index = tape({"index"}, onZip);
  EXPECT_NE(index.err.find("2 members, 1 can be asked for, 1 cannot"), std::string::npos)
      << index.err;
}

// The tree as the tape: found by the same rules, copied whole with the member's date, never
// through a link planted in it, and a replaced tree noticed by its catalogue.
TEST_F(FileAreas, DirectoryTreeServesOnlyItsOwnRegularFiles) {
  const std::string outside = dir_ / "SECRET.TXT";
  writeFile(outside, "not for callers");
  ASSERT_EQ(symlink(outside.c_str(), (files_ + "/util/SECRET.TXT").c_str()), 0);
  ASSERT_EQ(symlink(dir_.path().c_str(), (files_ + "/outside").c_str()), 0);
  const Environment onTree = {{"TAPE", dir_ / "srv"}, {"TAPE_INDEX", dir_ / "tree.idx"}};

  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "catalogue" : "walk");
    if (indexed) {
      const ProgramResult index = tape({"index"}, onTree);
      ASSERT_EQ(index.status, 0) << index.err;
      EXPECT_NE(index.err.find(": 8 members, 3 can be asked for, 5 cannot"), std::string::npos)
          << index.err;
    }
    ProgramResult result = tape({"restore", "\\QUAKE.ZIP", dest_, "/v=1"}, onTree);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("through the catalogue") != std::string::npos, indexed);
    EXPECT_EQ(readFile(dest_), std::string(70000, 'q'));
    struct stat info {};
    ASSERT_EQ(stat(dest_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, kNew);
    // Without areas the newest copy; with them, the first area's.
    result = tape({"restore", "\\DOOM.ZIP", dest_}, onTree);
    EXPECT_EQ(readFile(dest_), "doom from util") << result.err;
    Environment games = onTree;
    games.emplace("TAPE_AREAS", "bbs/files/games");
    result = tape({"restore", "\\DOOM.ZIP", dest_}, games);
    EXPECT_EQ(readFile(dest_), "doom from games") << result.err;

    for (const char* planted : {"\\SECRET.TXT", "\\outside\\SECRET.TXT", "\\EVIL.ZIP"}) {
      unlink(dest_.c_str());
      result = tape({"restore", planted, dest_}, onTree);
      EXPECT_EQ(result.status, 3) << planted << ": " << result.err;
      EXPECT_FALSE(fileExists(dest_)) << planted;
    }
    EXPECT_NE(result.err.find("EVIL.ZIP is a symbolic link, which is never served"),
              std::string::npos)
        << result.err;
  }

  // A link planted where the catalogue has a file is not followed either.
  ASSERT_EQ(unlink((files_ + "/games/QUAKE.ZIP").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (files_ + "/games/QUAKE.ZIP").c_str()), 0);
  ProgramResult result = tape({"restore", "\\QUAKE.ZIP", dest_}, onTree);
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_NE(result.err.find("is a symbolic link, which is never followed"), std::string::npos)
      << result.err;

  // Another tree mounted in its place: the catalogue is told apart and the tree walked.
  shell("mv '" + dir_.path() + "/srv' '" + dir_.path() + "/old' && mkdir -p '" + files_ + "'");
  putFile(files_ + "/DOOM.ZIP", "doom of the new tree", kOld);
  result = tape({"restore", "\\DOOM.ZIP", dest_}, onTree);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(dest_), "doom of the new tree");
  EXPECT_NE(result.err.find("no longer matches the tree"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace quorvine::tooltest
