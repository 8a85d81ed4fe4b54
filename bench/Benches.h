#pragma once
// The measurements of `make bench`, each returning its rows of the table.

#include <vector>

#include "bench/BenchRow.h"

namespace bench {

// A prompt that waits: the door's CPU while idle, and key-to-echo latency.
std::vector<Row> promptRows();

// From fork/exec to the banner on the caller's line.
std::vector<Row> startupRows();

// One whole call with a Zmodem download: the door's peak memory and its throughput.
std::vector<Row> callRows();

// The tape adapter's peak memory restoring a 1 GB member.
std::vector<Row> tapeMemoryRows();

// Restoring the last member of a large archive, with and without the catalogue.
std::vector<Row> restoreRows();

}  // namespace bench
