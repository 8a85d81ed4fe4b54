/*
 * Builds the test archive on the first call of sharedArchive and hands the same object to later
 * callers. The member list is laid out to add up to the chosen total, written, and then indexed by
 * the tape program. Success and failure are both remembered in function statics, so the costly
 * build is tried once.
 */
#include "bench/SharedArchive.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "bench/BenchRow.h"
#include "bench/Spawn.h"

namespace bench {

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr unsigned long long kRoomForFullSize = 8ull << 30;

SharedArchive make(const ScratchDir& scratch) {
  SharedArchive made;
  made.dir = scratch.path();
  made.path = scratch.file("backup.tar");
  made.catalogue = scratch.file("backup.idx");
  std::uint64_t total = 2048 * kMiB;
  if (freeBytes(scratch.path()) < kRoomForFullSize) {
    total = 1024 * kMiB;
    addNote("less than 8 GB free under /tmp: the archive is 1 GiB instead of 2 GiB");
  }
  made.bytes = total;
  made.sizeText = std::to_string(total / kMiB / 1024) + " GiB";
  const std::uint64_t hugeBytes = total / 2;
  std::vector<MemberSpec> members = {{"SMALL.BIN", kMiB}, {"HUGE.BIN", hugeBytes}};
  std::uint64_t filled = kMiB + hugeBytes;
  const std::uint64_t lastBytes = 64 * kMiB;
  // Fills the gap before the last member, counting member data only. For 2048 MiB, 1 + 1024 are
  // taken and 64 reserved, leaving 959: fourteen fillers of 64 MiB and one of 63.
  while (filled + lastBytes < total) {
    const std::uint64_t step = std::min(64 * kMiB, total - lastBytes - filled);
    members.push_back({"FILLER" + std::to_string(members.size()) + ".DAT", step});
    filled += step;
  }
  members.push_back({"LAST.BIN", lastBytes});
  std::fprintf(stderr, "quorvine_bench: writing a %s archive of pseudo-random data...\n",
               made.sizeText.c_str());
  const std::vector<MemberPlace> places = writeArchive(made.path, members);
  // These positions follow the order of the member list, so a member added at the front must
  // change them too.
  made.small = places.front();
  made.huge = places[1];
  made.last = places.back();
  runToEnd({tapeProgram(), "index"}, "", {{"TAPE", made.path}, {"TAPE_INDEX", made.catalogue}});
  return made;
}

}  // namespace

std::string tapeProgram() {
  return std::string(QUORVINE_BIN_DIR) + "/tape";
}

const SharedArchive& sharedArchive() {
  static std::unique_ptr<ScratchDir> scratch;
  static std::unique_ptr<SharedArchive> archive;
  static std::string failure;  // a second row does not try again what already failed
  if (!failure.empty()) throw std::runtime_error(failure);
  if (!archive) {
    try {
      scratch = std::make_unique<ScratchDir>();
      archive = std::make_unique<SharedArchive>(make(*scratch));
    } catch (const std::exception& error) {
      failure = std::string("no test archive: ") + error.what();
      // Gives up the scratch directory at once, since later calls throw the stored message before
      // using it.
      scratch.reset();
      throw std::runtime_error(failure);
    }
  }
  return *archive;
}

}  // namespace bench
