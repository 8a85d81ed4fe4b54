// quorvine_bench: the door's performance beside its anchors, measured side by side in one run,
// printed as one table. See docs/benchmarks.md for what each row measures. The program also
// runs afresh as the small helper processes the measurements need (the modes below).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench/Benches.h"
#include "bench/HelperChildren.h"
#include "bench/Spawn.h"

namespace {

struct Measurement {
  const char* what;
  const char* goal;
  std::function<std::vector<bench::Row>()> run;
};

// One of the helper modes, or -1 when argv is no helper's.
int runHelperMode(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string mode = argv[1];
  if (mode == bench::kRunMeasuredMode && argc > 3) return bench::runMeasured(argv[2], argv + 3);
  if (mode == bench::kEchoRelayMode && argc == 3) return bench::runEchoRelay(argv[2]);
  if (mode == bench::kBusyPollMode && argc == 4)
    return bench::runBusyPoller(argv[2], std::atof(argv[3]));
  if (mode == bench::kStartLauncherMode && argc == 6)
    return bench::runStartLauncher(std::atoi(argv[2]), argv[3], argv[4], argv[5]);
  if (mode == bench::kAloneMode && argc == 4) return bench::runAlone(argv[2], argv[3]);
  if (mode == bench::kStartUnderMode && argc > 2)
    return bench::runStartUnder(std::vector<std::string>(argv + 2, argv + argc));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = runHelperMode(argc, argv); status >= 0) return status;
  const Measurement measurements[] = {
      {"prompts: idle CPU and key-to-echo", "see rows", bench::promptRows},
      {"start to banner", "<= 1.5x /bin/true", bench::startupRows},
      {"whole calls: transfers and door memory", "see rows", bench::transferRows},
      {"restores of the last member", "see rows", bench::restoreRows},
      {"tape restore memory", "tape < 10 MiB", bench::tapeMemoryRows},
      {"remote tape restore", "<= 1.5x local file", bench::remoteTapeRows},
      {"restore from a directory tree", "<= 1.2x cp + cmp", bench::treeRestoreRows},
      {"web tape restore", "<= 1.2x curl -r", bench::webTapeRows},
      {"queued restores of one tape", "<= 1.05x one after another", bench::queueRows},
  };
  // Optional arguments pick measurements by their place in the list above, from 1.
  std::vector<bool> chosen;
  for (int i = 1; i < argc; ++i) {
    const int index = std::atoi(argv[i]);
    if (index <= 0 || index > static_cast<int>(std::size(measurements))) {
      std::fprintf(stderr, "usage: quorvine_bench [MEASUREMENT-NUMBER...] (1 to %zu)\n",
                   std::size(measurements));
      return 2;
    }
    if (chosen.size() < static_cast<size_t>(index)) chosen.resize(index, false);
    chosen[index - 1] = true;
  }
  signal(SIGPIPE, SIG_IGN);  // a helper that has ended must not take the run with it
  bench::doorProgram();      // says under the table when another build is measured
  std::vector<bench::Row> rows;
  for (size_t i = 0; i < std::size(measurements); ++i) {
    const Measurement& measurement = measurements[i];
    if (!chosen.empty() && (i >= chosen.size() || !chosen[i])) continue;
    std::fprintf(stderr, "quorvine_bench: %s...\n", measurement.what);
    bench::attempt(rows, measurement.what, measurement.goal, measurement.run);
  }
  bool allMet = !rows.empty();  // a run that measured nothing has met nothing
  for (const bench::Row& row : rows) allMet = allMet && row.verdict != bench::Verdict::missed;
  std::fputs(bench::formatTable(rows).c_str(), stdout);
  for (const std::string& note : bench::notes()) std::printf("\nNote: %s", note.c_str());
  std::printf("\n%s\n", rows.empty() ? "No row was measured."
                        : allMet     ? "All goals met."
                                     : "Some goals are NOT met (Met: NO).");
  return allMet ? 0 : 1;
}
