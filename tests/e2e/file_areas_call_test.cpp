// A whole call against a backup made as the guide makes it (tar -cf TAPE /srv/bbs/files): the
// caller's name is found deep in the archive, by scan and through the catalogue, TAPE_AREAS
// choosing between two copies, and the file reaches a real rz.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/e2e/CallerPlay.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Downloads.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/LogPatterns.h"
#include "tests/support/Files.h"

namespace e2e {
namespace {

// Each case builds two files of the same name in different directories, archives them, optionally
// indexes the archive, and plays one z-modem download through the door to a real receiver. The two
// contents differ in length, so the bytes received tell which copy was restored. The steps depend
// on each other: the files must exist before tar runs, the archive before its index, and the
// environment must be complete before the door starts.
const std::string kGames = sampleFileBytes(40000, 11);
const std::string kUtil = sampleFileBytes(30000, 12);

struct AreasCall {
  const char* title;
  bool indexed;
  const char* areas;  // TAPE_AREAS, "" unset
  const std::string* expected;
};

void PrintTo(const AreasCall& c, std::ostream* out) {
  *out << c.title;
}

class FileAreasCall : public ::testing::TestWithParam<AreasCall> {};

TEST_P(FileAreasCall, NameStoredDeepInTheArchiveReachesTheCaller) {
  const AreasCall& c = GetParam();
  DemoNode node;
  // The board's file areas, archived by their absolute path as the guide says.
  const std::string files = node.path("srv/bbs/files");
  std::filesystem::create_directories(files + "/games");
  std::filesystem::create_directories(files + "/util");
  testsupport::writeFile(files + "/util/GAME.ZIP", kUtil);
  testsupport::writeFile(files + "/games/GAME.ZIP", kGames);
  const std::string tape = node.path("backup.tar");
  // The order of the arguments counts: util is stored first and games last, and without TAPE_AREAS
  // the cases expect the later copy, games.
  const std::string tar =
      "tar -cf '" + tape + "' '" + files + "/util' '" + files + "/games' 2>/dev/null";
  ASSERT_EQ(std::system(tar.c_str()), 0);
  if (c.indexed) {
    const std::string index = "TAPE='" + tape + "' '" QUORVINE_BIN_DIR "/tape' index >/dev/null";
    ASSERT_EQ(std::system(index.c_str()), 0);
  }
  node.writeControl();
  const std::string callerDir = node.path("caller");
  mkdir(callerDir.c_str(), 0755);
  DoorOptions options = node.options();
  // Replaces the value of the TAPE entry already in the environment, so no second entry of that
  // name is added.
  for (auto& [name, value] : options.env) {
    if (name == "TAPE") value = tape;
  }
  const std::string errors = node.path("errors.txt");
  options.env.push_back({"QUORVINE_ERRORS", errors});
  if (*c.areas) {
    // tar stores absolute paths without the leading slash, so /tmp/n/srv/bbs/files becomes
    // tmp/n/srv/bbs/files, and the areas must be written the same way.
    const std::string prefix = node.path("srv/bbs/files").substr(1);
    std::string areas = c.areas;
    // Puts the real prefix in place of each FILES, 5 characters long. The search is
    // case-sensitive, so the "files" that ends the prefix is not matched again.
    for (std::size_t at = 0; (at = areas.find("FILES", at)) != std::string::npos;) {
      areas.replace(at, 5, prefix);
    }
    options.env.push_back({"TAPE_AREAS", areas});
  }
  DoorProcess door(options);

  const auto call = download(door, "z", {"rz"}, "GAME.ZIP", callerDir, node.path("receiver.log"));
  EXPECT_EQ(call.door, 0);
  EXPECT_EQ(call.receiver, 0) << readFile(node.path("receiver.log"));

  const auto received = filesIn(callerDir);
  ASSERT_EQ(received.size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure does not print tens of thousands of binary
  // bytes.
  EXPECT_TRUE(readFile(callerDir + "/" + received[0]) == *c.expected)
      << "the received file differs";
  const std::string said = readFile(errors);
  const std::string member = *c.expected == kGames ? "games/GAME.ZIP" : "util/GAME.ZIP";
  EXPECT_NE(said.find("GAME.ZIP was restored from the member "), std::string::npos) << said;
  EXPECT_NE(said.find(member), std::string::npos) << said;
  EXPECT_EQ(said.find("reading the whole archive") == std::string::npos, true) << said;
  auto lines = node.logLines();
  // Four lines belong to the caller's group, and the fifth is the download.
  ASSERT_EQ(lines.size(), 5u) << escapeBytes(node.log());
  EXPECT_TRUE(isLogEntry(lines[4], "! ", "  Downloaded GAME.ZIP via z-modem.")) << lines[4];
}

// With areas given, util is listed first and is expected, although games is the later copy in the
// archive.
INSTANTIATE_TEST_SUITE_P(
    Backups, FileAreasCall,
    ::testing::Values(AreasCall{"ByScan", false, "", &kGames},
                      AreasCall{"ByCatalogue", true, "", &kGames},
                      AreasCall{"AreasByScan", false, "FILES/util:FILES/games", &kUtil},
                      AreasCall{"AreasByCatalogue", true, "FILES/util:FILES/games", &kUtil}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace e2e
