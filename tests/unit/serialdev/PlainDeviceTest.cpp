// A port name that is not COM1: or COM2: opens an ordinary file or device by its DOS name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/ErrorNumbers.h"
#include "platform/posix/PosixSerialDevices.h"

namespace quorvine {
namespace {

class PlainDevice : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(::mkdtemp(dir_), nullptr); }
  void TearDown() override {
    ::unlink(path("capture.txt").c_str());
    ::rmdir(dir_);
  }
  std::string path(const std::string& name) const { return std::string(dir_) + "/" + name; }
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  char dir_[32] = "/tmp/quorvine-plain-XXXXXX";
  PosixSerialDevices devices_;
};

TEST_F(PlainDevice, CreatesTheFileAndWritesAllOutput) {
  auto device = devices_.openPlain(path("CAPTURE.TXT"));
  device->configure(LineSettings{});
  // A file has no modem lines. They read as on, so that a door watching them does not take the
  // line for dead.
  const ModemLines lines = device->modemLines();
  EXPECT_TRUE(lines.cts && lines.dsr && lines.dcd);
  EXPECT_EQ(device->transmit("hello\r\n"), 7u);
  // The device is closed before the file is read back, so everything accepted must be in it by
  // then.
  device.reset();
  EXPECT_EQ(contents("CAPTURE.TXT"), "hello\r\n");
  ::unlink(path("CAPTURE.TXT").c_str());
}

TEST_F(PlainDevice, FindsAnExistingFileIgnoringCase) {
  std::ofstream(path("capture.txt")) << "old";
  // Only the lower-case name exists. The output must land in that file, not in a second one spelt
  // in capitals.
  auto device = devices_.openPlain(path("CAPTURE.TXT"));
  device->transmit("new");
  device.reset();
  EXPECT_EQ(contents("capture.txt"), "new");
}

TEST_F(PlainDevice, FileReadToItsEndOffersNothingToWaitOn) {
  std::ofstream(path("capture.txt")) << "ab";
  auto device = devices_.openPlain(path("capture.txt"));
  std::vector<ReceivedByte> got;
  // One call takes both bytes and leaves the file at its end, the state the checks below are
  // about.
  device->receive(got);
  ASSERT_EQ(got.size(), 2u);
  // A file polls as always ready: handing it to a wait would spin the CPU.
  EXPECT_EQ(device->pollHandle(), -1);
  EXPECT_FALSE(device->hungUp()) << "a file at its end has not hung up";
  // Having nothing left to read does not stop output.
  EXPECT_EQ(device->transmit("c"), 1u);
}

TEST_F(PlainDevice, RefusedNamesRaiseTheFileErrors) {
  // Each kind of refusal has its own error number: an empty name, a missing directory on the way,
  // and a name that is itself a directory.
  const struct {
    std::string name;
    int number;
  } cases[] = {{"", err::BadFileNameOrNumber},
               {path("no-such-dir/out.txt"), err::PathNotFound},
               {std::string(dir_), err::PathFileAccessError}};  // a directory
  for (const auto& c : cases) {
    try {
      devices_.openPlain(c.name);
      // Reached only when openPlain did not throw.
      ADD_FAILURE() << "'" << c.name << "' opened";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.number(), c.number) << "'" << c.name << "': " << e.what();
    }
  }
}

}  // namespace
}  // namespace quorvine
