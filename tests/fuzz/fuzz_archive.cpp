// Arbitrary bytes as the archive file tape reads: every entry the reader gives and all of its
// data, as a scan and a restore read them, with damaged headers searched past (the first one
// too), zip entries typed from the central directory, and every kind of entry. Never a crash
// or a hang; damage ends the read with tape's own error, nothing else.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/tape/ArchiveReader.h"
#include "tools/tape/OpenTape.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeError.h"
#include "tools/tape/TapeMedium.h"

using namespace quorvine::tape;

namespace {

// An archive file in memory.
class MemoryMedium : public TapeMedium {
 public:
  explicit MemoryMedium(std::string bytes) : bytes_(std::move(bytes)) {}
  MediumFacts facts() const override {
    MediumFacts facts;
    facts.size = bytes_.size();
    return facts;
  }
  ssize_t read(void* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<ssize_t>(n);
  }
  std::string readFailure() const override { return ""; }
  void seek(std::uint64_t offset) override {
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
  }
  void rewind() override { position_ = 0; }
  void spaceFileMarks(std::uint64_t) override {}
  void spaceRecords(std::uint64_t) override {}

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // tape's messages about the damage it skips go nowhere.
  setenv("QUORVINE_ERRORS", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TapeSettings settings;
  settings.archivePath = "fuzzed.tar";
  settings.recordSize = 20 * 512;
  settings.openMedium = [&bytes] { return std::make_unique<MemoryMedium>(bytes); };
  try {
    OpenTape tape(settings);
    tape.toStart();
    ArchiveReader reader(tape, ArchiveKinds::any);
    for (int entries = 0; entries < 10000; ++entries) {
      const auto entry = reader.nextEntry();
      if (!entry) break;
      if (!entry->isRegularFile) continue;
      while (!reader.nextDataBlock().end) {
      }
    }
  } catch (const TapeError&) {
    // Damage tape cannot get past, said as tape says it.
  }
  return 0;
}
