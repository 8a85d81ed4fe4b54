// quorvine_bench: the door's performance beside its anchors, measured side by side in one run,
// printed as one table. See docs/benchmarks.md for what each row measures.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "bench/Benches.h"
#include "bench/PeakMemory.h"

namespace {

struct Measurement {
  const char* what;
  const char* goal;
  std::function<std::vector<bench::Row>()> run;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == bench::kPeakMemoryOf)
    return bench::reportPeakMemory(argv[2], argv + 3);
  // Optional arguments pick measurements by their place in the list below, from 1.
  std::vector<bool> chosen;
  for (int i = 1; i < argc; ++i) {
    const int index = std::atoi(argv[i]);
    if (index <= 0) {
      std::fprintf(stderr, "usage: quorvine_bench [MEASUREMENT-NUMBER...] (1 to 5)\n");
      return 2;
    }
    if (chosen.size() < static_cast<size_t>(index)) chosen.resize(index, false);
    chosen[index - 1] = true;
  }
  signal(SIGPIPE, SIG_IGN);  // a helper that has ended must not take the run with it
  const Measurement measurements[] = {
      {"1./2. prompt: idle CPU and key-to-echo latency", "see rows", bench::promptRows},
      {"3. start to banner", "<= 3x /bin/true", bench::startupRows},
      {"4./5. whole call: door memory and Zmodem throughput", "see rows", bench::callRows},
      {"4. tape restore memory", "tape < 16 MiB", bench::tapeMemoryRows},
      {"6. restore of the last member", "see rows", bench::restoreRows},
  };
  std::vector<bench::Row> rows;
  bool allMet = true;
  for (size_t i = 0; i < std::size(measurements); ++i) {
    const Measurement& measurement = measurements[i];
    if (!chosen.empty() && (i >= chosen.size() || !chosen[i])) continue;
    std::fprintf(stderr, "quorvine_bench: %s...\n", measurement.what);
    try {
      for (const bench::Row& row : measurement.run()) rows.push_back(row);
    } catch (const std::exception& error) {
      rows.push_back(bench::failedRow(measurement.what, measurement.goal, error.what()));
    }
  }
  for (const bench::Row& row : rows) allMet = allMet && row.verdict != bench::Verdict::missed;
  std::fputs(bench::formatTable(rows).c_str(), stdout);
  for (const std::string& note : bench::notes()) std::printf("\nNote: %s", note.c_str());
  std::printf("\n%s\n", allMet ? "All goals met." : "Some goals are NOT met (Met: NO).");
  return 0;
}
