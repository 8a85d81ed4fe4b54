// The tape adapter's peak memory restoring a 1 GiB member, beside the same adapter restoring a
// 1 MiB member of the same archive: the peak should not grow with the member.

#include "bench/Benches.h"
#include "bench/PeakMemory.h"
#include "bench/Spawn.h"
#include "bench/TestArchive.h"

namespace bench {

namespace {

constexpr std::uint64_t kHugeBytes = 1ull << 30;
constexpr std::uint64_t kSmallBytes = 1ull << 20;

}  // namespace

std::vector<Row> tapeMemoryRows() {
  ScratchDir dir;
  const std::string archive = dir.file("backup.tar");
  writeArchive(archive, {{"SMALL.BIN", kSmallBytes, false}, {"HUGE.BIN", kHugeBytes, true}});
  const std::string tape = std::string(QUORVINE_BIN_DIR) + "/tape";
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TAPE", archive}, {"TAPE_INDEX", dir.file("none.idx")}};
  // The command line the door gives it, verification included.
  const long small = peakMemoryKiB({tape, "restore", "\\SMALL.BIN", dir.file("SMALL.BIN"), "/v=1"},
                                   env, dir.file("small.peak"));
  const long huge = peakMemoryKiB({tape, "restore", "\\HUGE.BIN", dir.file("HUGE.BIN"), "/v=1"},
                                  env, dir.file("huge.peak"));

  Row row;
  row.measure = "4. tape restore peak memory, 1 GiB member";
  row.door = fixed(huge / 1024.0, 2) + " MiB";
  row.anchor = "1 MiB member " + fixed(small / 1024.0, 2) + " MiB";
  row.ratio = static_cast<double>(huge) / static_cast<double>(small);
  row.goal = "tape < 16 MiB";
  row.verdict = verdictOf(huge < 16 * 1024);
  return {row};
}

}  // namespace bench
