#pragma once
// The measurements of `make bench`, each returning its rows of the table, and the modes in
// which this program runs afresh as a small helper process for them.

#include <string>
#include <vector>

#include "bench/BenchRow.h"
#include "bench/Spawn.h"

namespace bench {

// The door at its prompts: its CPU while idle, and key-to-echo at every prompt.
std::vector<Row> promptRows();

// From fork/exec to the banner on the caller's line.
std::vector<Row> startupRows();

// Whole calls with downloads by each protocol, on a pseudo-terminal and on a telnet
// connection, and the door's peak memory over them.
std::vector<Row> transferRows();

// Restores of the last member of a large archive, and the tape adapter's peak memory.
std::vector<Row> restoreRows();
std::vector<Row> tapeMemoryRows();
std::vector<Row> remoteTapeRows();
// The last 64 MiB file of a directory tree (TAPE naming the tree) through its catalogue.
std::vector<Row> treeRestoreRows();
// The catalogue restore from nginx over http, beside curl -r of the same bytes.
std::vector<Row> webTapeRows();

// Restores of one archive started together, which take their turns in tape's queue, beside
// the same restores one after another.
std::vector<Row> queueRows();

// A program's words and the variables set for it ("LD_PRELOAD=LIB rx FILE" read as such).
struct Command {
  std::vector<std::string> words;
  Environment env;
};
Command commandOf(const std::string& text);

// One run of lrzsz alone: the time, and the processor time each side used in it.
struct AloneRun {
  double seconds = 0;
  double senderCpuSeconds = 0;
  double receiverCpuSeconds = 0;
};

// lrzsz alone: `sender` with the slave of a raw pseudo-terminal pair as its standard input and
// output, `receiver` with the master, each in a session of its own, nothing in between; the
// seconds from the sender's start to the receiver's exit. Throws unless the receiver exits 0.
AloneRun lrzszAlone(const Command& sender, const Command& receiver, const std::string& senderDir,
                    const std::string& receiverDir, const std::string& errorLog,
                    double deadlineSeconds);

inline constexpr const char* kAloneMode = "--alone";
// One such transfer by hand: the sender's words in the current directory, the receiver's in a
// fresh directory under it (either may start with NAME=VALUE words, set for it); prints the
// time and each side's share of a core.
int runAlone(const std::string& sender, const std::string& receiver);

inline constexpr const char* kStartLauncherMode = "--launch-starts";
// In the launcher: `pairs` starts of the door in `workDir`, each beside one of /bin/true,
// written to `reportPath` as "DOOR-SECONDS TRUE-SECONDS" lines.
int runStartLauncher(int pairs, const std::string& workDir, const std::string& tape,
                     const std::string& reportPath);

inline constexpr const char* kStartUnderMode = "--start-under";
// One start of the door to its banner and out again, under `wrapper` (a path first), to see
// where the start's time goes: --start-under /usr/bin/strace -c, or valgrind --tool=callgrind.
int runStartUnder(const std::vector<std::string>& wrapper);

}  // namespace bench
