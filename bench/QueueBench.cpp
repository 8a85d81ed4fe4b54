// Many nodes, one tape: 8 restores of one archive started at once, which take their turns
// through tape's queue, against the same 8 restores run one after another by a shell loop.
// The queue may cost its hand-overs and nothing else: the goal is at most 1.05 times the loop.

#include <filesystem>
#include <stdexcept>

#include "bench/Benches.h"
#include "bench/PageCache.h"
#include "bench/Pairs.h"
#include "bench/SharedArchive.h"
#include "bench/Spawn.h"
#include "bench/TestArchive.h"
#include "tests/e2e/Harness.h"

namespace bench {

namespace {

constexpr int kRestores = 8;
constexpr std::uint64_t kMiB = 1024 * 1024;
const int kQueuePairs = pairCount(7);

// "for i in 1 ... 8; do RESTORE-OF-i; done", the restores `together` in the background (each
// one's status checked) or one after another.
std::string loop(const std::string& restore, bool together) {
  std::string numbers;
  for (int i = 1; i <= kRestores; ++i) numbers += " " + std::to_string(i);
  if (!together) return "set -e; for i in" + numbers + "; do " + restore + "; done";
  return "pids=; for i in" + numbers + "; do " + restore +
         " & pids=\"$pids $!\"; done; for p in $pids; do wait $p || exit 1; done";
}

}  // namespace

std::vector<Row> queueRows() {
  ScratchDir scratch;
  const std::string archive = scratch.file("queue.tar");
  const std::vector<MemberPlace> places =
      writeArchive(archive, {{"FILLER.BIN", 192 * kMiB}, {"LAST.BIN", 64 * kMiB}});
  std::filesystem::create_directories(scratch.file("out"));
  const Environment env{{"TAPE", archive},
                        {"TAPE_INDEX", scratch.file("queue.idx")},
                        {"QUORVINE_ERRORS", scratch.file("tape-messages.txt")}};
  runToEnd({tapeProgram(), "index"}, "", env);
  const std::string restore =
      quoted(tapeProgram()) + " restore '\\LAST.BIN' " + quoted(scratch.file("out")) + "/R$i /v=1";
  const std::vector<std::string> queued = {"/bin/sh", "-c", loop(restore, true)};
  const std::vector<std::string> oneByOne = {"/bin/sh", "-c", loop(restore, false)};
  auto run = [&](const std::vector<std::string>& argv) {
    settleFileSystems();
    return runToEnd(argv, "", env).seconds;
  };
  auto together = [&] { return run(queued); };
  auto inTurn = [&] { return run(oneByOne); };
  together();  // the archive and the programs in the page cache
  inTurn();
  const std::string first = e2e::readFile(scratch.file("out/R1"));
  if (first.size() != places.back().size ||
      e2e::readFile(scratch.file("out/R" + std::to_string(kRestores))) != first)
    throw std::runtime_error("the queued restores gave other bytes");

  const Pairs pairs = interleaved(kQueuePairs, together, inTurn);
  const RatioSummary ratio = summarize(ratios(pairs));
  Row row;
  row.measure = std::to_string(kRestores) +
                " catalogue restores of a 64 MiB member of one 256 MiB archive, /v=1, started "
                "at once and queued, warm, " +
                std::to_string(kQueuePairs) + " pairs";
  row.door = "median " + fixed(median(pairs.door), 2) + " s";
  row.anchor = "shell loop median " + fixed(median(pairs.anchor), 2) + " s";
  row.ratio = ratio.text();
  row.goal = "<= 1.05x one after another";
  row.verdict = verdictOf(ratio.median <= 1.05);
  row.anchorCommand =
      "sh -c 'for i in 1 2 3 4 5 6 7 8; do TAPE=ARCHIVE tape restore \\LAST.BIN "
      "DESTDIR/R$i /v=1; done' (the row's own: the same 8 started together with "
      "& and waited for)";
  return {row};
}

}  // namespace bench
