// The restored copy's last step: it replaces only the copy that was at DEST when the restore
// began, never a file that took the name while the member was read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/RestoredFile.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tooltest {
namespace {

ino_t inodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

struct ArrivalCase {
  const char* name;
  bool thereAtStart;      // DEST held a copy when the restore began
  bool arrivesMeanwhile;  // a file takes (or retakes) the name while the member is read
  bool replaced;
};

void PrintTo(const ArrivalCase& c, std::ostream* out) {
  *out << c.name;
}

class RestoredFileCommit : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(RestoredFileCommit, ReplacesOnlyTheCopyThatWasThereAtTheStart) {
  const ArrivalCase& c = GetParam();
  ScratchDir dir;
  const std::string dest = dir / "GAME.ZIP";
  if (c.thereAtStart) writeFile(dest, "the old copy");
  auto out = std::make_unique<tape::RestoredFile>(dest, true);
  out->write("restored", 8);
  if (c.arrivesMeanwhile) {
    ::unlink(dest.c_str());
    writeFile(dest, "put there meanwhile");
  }
  const ino_t before = fileExists(dest) ? inodeOf(dest) : 0;
  if (c.replaced) {
    out->commit(8);
    EXPECT_EQ(readFile(dest), "restored");
  } else {
    try {
      out->commit(8);
      ADD_FAILURE() << "the commit took the name of a file that appeared meanwhile";
    } catch (const tape::TapeError& error) {
      EXPECT_EQ(error.code(), tape::ExitCode::writeFailed);
      EXPECT_NE(std::string(error.what()).find("appeared while the member was restored"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(readFile(dest), "put there meanwhile");
    EXPECT_EQ(inodeOf(dest), before);
  }
  out.reset();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"GAME.ZIP"}) << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoredFileCommit,
                         ::testing::Values(ArrivalCase{"IntoAFreeName", false, false, true},
                                           ArrivalCase{"OverTheOldCopy", true, false, true},
                                           ArrivalCase{"NameTakenMeanwhile", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvine::tooltest
