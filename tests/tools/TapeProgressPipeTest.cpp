// tape's progress lines for the door: what they say, at most four a second, and a pipe that
// nobody reads (full, or closed at the far end) or a descriptor that is no pipe never holds up
// or ends a restore.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/Spawn.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/ProgressReport.h"

namespace quorvine::tooltest {
namespace {

constexpr int kProgressFd = 3;
const std::string kGame = randomBytes(3 * 1024 * 1024, 11);

TEST(ProgressReportLines, AtMostFourASecondTheLatestKept) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  std::uint64_t now = 1000;
  tape::ProgressReport report(ends[1], [&now] { return now; });
  report.waiting(3);  // written: the first line
  now += 100;
  report.waiting(2);  // held back
  EXPECT_EQ(report.millisUntilDue(), 150u);
  now += 100;
  report.reading(10, 100);  // replaces the held-back line
  report.flushDue();        // not yet due
  now += 50;
  report.flushDue();  // due: written
  EXPECT_EQ(report.millisUntilDue(), std::nullopt);
  now += 300;
  report.reading(20, std::nullopt);  // written at once
  now += 10;
  report.reading(30, std::nullopt);  // held back, then dropped by the end
  report.done();
  report.reading(40, 100);  // after the end: nothing
  char buffer[256];
  const ssize_t got = read(ends[0], buffer, sizeof buffer);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)),
            "wait 3\nread 10 100\nread 20\ndone\n");
  close(ends[0]);
  close(ends[1]);
}

enum class Far { reading, full, closed, regularFile };

struct PipeCase {
  const char* name;
  Far far;
  bool catalogued;
};

void PrintTo(const PipeCase& c, std::ostream* out) {
  *out << c.name;
}

class ProgressPipe : public ::testing::TestWithParam<PipeCase> {
 protected:
  void SetUp() override {
    writeArchive(dir_ / "a.tar", ArchiveFormat::ustar, ArchiveFilter::none,
                 {{"./filler.bin", randomBytes(4 * 1024 * 1024, 12)}, {"./GAME.ZIP", kGame}});
  }
  ScratchDir dir_;
};

TEST_P(ProgressPipe, RestoreGoesOnWhateverTheFarEndDoes) {
  const PipeCase& c = GetParam();
  const Environment environment{{"TAPE", dir_ / "a.tar"}, {"TAPE_INDEX", dir_ / "a.idx"}};
  if (c.catalogued) {
    ASSERT_EQ(runProgram(toolPath("tape"), {"index"}, environment).status, 0);
  }
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::string filler;
  if (c.far == Far::full) {
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) filler += block;
    fcntl(ends[1], F_SETFL, 0);
  }
  if (c.far == Far::closed) close(ends[0]);
  int given = ends[1];
  if (c.far == Far::regularFile)
    given = open((dir_ / "not-a-pipe").c_str(), O_RDWR | O_CREAT, 0644);

  const std::string tape = toolPath("tape");
  const std::string copy = dir_ / "GAME.ZIP";
  testsupport::SpawnOptions options;
  options.environment = {environment.begin(), environment.end()};
  options.environment.push_back({"QUORVINE_PROGRESS_FD", std::to_string(kProgressFd)});
  options.output = options.errors = testsupport::kDevNull;
  options.handOn = {{kProgressFd, given}};
  options.closeOthers = false;
  const pid_t pid = testsupport::spawn({tape, "restore", "\\GAME.ZIP", copy}, options);
  close(ends[1]);
  if (given != ends[1]) close(given);
  // The far end reads only once the run is over (or, for a reader, as it goes).
  std::string said;
  if (c.far == Far::reading) {
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
      said.append(buffer, static_cast<std::size_t>(got));
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(readFile(copy) == kGame) << "contents differ";
  if (c.far == Far::full) {
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
      said.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_EQ(said.substr(0, filler.size()), filler);
    said.erase(0, filler.size());
    // Whatever found room after the reader caught up is whole lines; a line that did not is
    // dropped whole.
    EXPECT_TRUE(said.empty() || said.back() == '\n') << said;
  }
  if (c.far != Far::closed) close(ends[0]);
  if (c.far == Far::regularFile) {
    EXPECT_EQ(readFile(dir_ / "not-a-pipe"), "");
  }
  if (c.far != Far::reading) return;

  // Reading lines (of the member through the catalogue, else of the archive), then the end.
  const std::uint64_t total = c.catalogued ? kGame.size() : readFile(dir_ / "a.tar").size();
  std::istringstream lines(said);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_GE(all.size(), 2u) << said;
  EXPECT_EQ(all.back(), "done");
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    std::istringstream fields(all[i]);
    std::string word;
    std::uint64_t done = 0, whole = 0;
    fields >> word >> done >> whole;
    EXPECT_EQ(word, "read") << all[i];
    EXPECT_EQ(whole, total) << all[i];
    EXPECT_LE(done, whole) << all[i];
  }
}

INSTANTIATE_TEST_SUITE_P(TapeProgress, ProgressPipe,
                         ::testing::Values(PipeCase{"ScanToAReader", Far::reading, false},
                                           PipeCase{"CatalogueToAReader", Far::reading, true},
                                           PipeCase{"FullPipe", Far::full, false},
                                           PipeCase{"ClosedPipe", Far::closed, false},
                                           PipeCase{"RegularFile", Far::regularFile, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvine::tooltest
