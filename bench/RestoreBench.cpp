// Restoring the last member of a large archive file: the tape adapter with and without its
// catalogue, GNU tar on the same file, the member's bytes read straight at their offset (the
// floor), and a scan of the archive as a stream that cannot seek. Every variant runs once to
// warm the page cache before it is timed: the figures are warm-cache figures.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "bench/Benches.h"
#include "bench/Spawn.h"
#include "bench/TestArchive.h"

namespace bench {

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kLastBytes = 64 * kMiB;
constexpr std::uint64_t kFillerBytes = 64 * kMiB;
constexpr unsigned long long kRoomForFullSize = 8ull << 30;
constexpr int kTimedRuns = 3;

// The median of `runs` timed runs after one untimed one.
template <typename Run>
double warmMedian(int runs, Run run) {
  run();
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) seconds.push_back(run());
  return median(seconds);
}

double preadRange(const std::string& path, std::uint64_t offset, std::uint64_t size) {
  std::vector<char> buffer(kMiB);
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    const ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
    if (got <= 0) {
      close(fd);
      throw std::runtime_error("short read of " + path);
    }
    done += static_cast<std::uint64_t>(got);
  }
  close(fd);
  return secondsSince(start);
}

// tape must refuse a pipe (it reads archive files and tape devices only); true when it did.
bool tapeRefusesPipe(const std::string& tape, const std::string& archive, const std::string& dir) {
  try {
    runToEnd({"/bin/sh", "-c",
              "head -c 1048576 '" + archive + "' | TAPE=/dev/stdin '" + tape +
                  "' restore '\\LAST.BIN' '" + dir + "/piped.bin'"},
             "");
    return false;
  } catch (const std::runtime_error&) {
    return true;
  }
}

std::string seconds(double value) {
  return fixed(value, 3) + " s";
}

}  // namespace

std::vector<Row> restoreRows() {
  ScratchDir dir;
  std::uint64_t archiveBytes = 2048 * kMiB;
  if (freeBytes(dir.path()) < kRoomForFullSize) {
    archiveBytes = 1024 * kMiB;
    addNote("less than 8 GB free under /tmp: the restore rows use a 1 GiB archive");
  }
  std::vector<MemberSpec> members;
  for (std::uint64_t filled = kLastBytes; filled < archiveBytes; filled += kFillerBytes)
    members.push_back({"FILLER" + std::to_string(members.size()) + ".DAT", kFillerBytes, true});
  members.push_back({"LAST.BIN", kLastBytes, false});
  const std::string archive = dir.file("backup.tar");
  const MemberPlace last = writeArchive(archive, members).back();
  const std::string sizeText = std::to_string(archiveBytes / kMiB / 1024) + " GiB";

  const std::string tape = std::string(QUORVINE_BIN_DIR) + "/tape";
  const std::string tar = installed("tar");
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  const std::string dest = out + "/LAST.BIN";
  const std::vector<std::pair<std::string, std::string>> noCatalogue = {
      {"TAPE", archive}, {"TAPE_INDEX", dir.file("none.idx")}};
  const std::vector<std::pair<std::string, std::string>> withCatalogue = {
      {"TAPE", archive}, {"TAPE_INDEX", dir.file("backup.idx")}};

  const double scan = warmMedian(kTimedRuns, [&] {
    return runToEnd({tape, "restore", "\\LAST.BIN", dest}, "", noCatalogue).seconds;
  });
  runToEnd({tape, "index"}, "", withCatalogue);
  const double catalogue = warmMedian(kTimedRuns, [&] {
    return runToEnd({tape, "restore", "\\LAST.BIN", dest}, "", withCatalogue).seconds;
  });
  const double gnuTar = warmMedian(kTimedRuns, [&] {
    return runToEnd({tar, "xf", archive, "LAST.BIN"}, out).seconds;
  });
  const double floor =
      warmMedian(kTimedRuns, [&] { return preadRange(archive, last.dataOffset, last.size); });
  if (!tapeRefusesPipe(tape, archive, dir.path())) {
    addNote("tape accepted a piped archive; the stream row still uses GNU tar on a pipe");
  }
  const double stream = warmMedian(2, [&] {
    return runToEnd({"/bin/sh", "-c", "cat '" + archive + "' | '" + tar + "' xf - LAST.BIN"}, out)
        .seconds;
  });
  addNote("restore rows: warm page cache; " + sizeText + " archive, last member " +
          std::to_string(kLastBytes / kMiB) + " MiB; tape restore without /v=1, like tar xf");

  Row floorRow;
  floorRow.measure = "6. Last member of " + sizeText + ", tape + catalogue";
  floorRow.door = seconds(catalogue);
  floorRow.anchor = "pread of member " + seconds(floor);
  floorRow.ratio = catalogue / floor;
  floorRow.goal = "<= 2x bare read";
  floorRow.verdict = verdictOf(floorRow.ratio <= 2);

  Row streamRow;
  streamRow.measure = "6. Speed-up of catalogue over non-seekable scan";
  streamRow.door = "catalogue " + seconds(catalogue);
  streamRow.anchor = "tar xf - from pipe " + seconds(stream);
  streamRow.ratio = stream / catalogue;
  streamRow.goal = ">= 10x";
  streamRow.verdict = verdictOf(streamRow.ratio >= 10);

  Row scanRow;
  scanRow.measure = "6. tape full scan (no catalogue), seekable file";
  scanRow.door = seconds(scan);
  scanRow.anchor = "GNU tar xf " + seconds(gnuTar);
  scanRow.ratio = scan / gnuTar;
  scanRow.goal = "reference";

  Row tarRow;
  tarRow.measure = "6. tape + catalogue vs GNU tar xf";
  tarRow.door = seconds(catalogue);
  tarRow.anchor = "GNU tar xf " + seconds(gnuTar);
  tarRow.ratio = catalogue / gnuTar;
  tarRow.goal = "reference";
  return {floorRow, streamRow, scanRow, tarRow};
}

}  // namespace bench
