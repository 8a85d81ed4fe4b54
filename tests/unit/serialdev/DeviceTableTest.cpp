/*
 * Checks how QUORVINE_COM1 and QUORVINE_COM2 choose the host devices behind ports 0 and 1. Each
 * table row sets up both variables, builds a PosixSerialDevices and compares its two names and its
 * stdio flag. The variables must be in place before the devices are built, since a last test holds
 * that the names are read at construction.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "SerialTestSupport.h"
#include "platform/posix/PosixSerialDevices.h"

namespace quorvine {
namespace {

using testing::ScopedEnv;

struct TableCase {
  const char* name;
  std::optional<std::string> com1, com2;
  std::string device0, device1;
  bool stdio;
};

void PrintTo(const TableCase& c, std::ostream* out) {
  *out << c.name;
}

class DeviceTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(DeviceTable, MapsPortsToHostDevices) {
  const auto& c = GetParam();
  ScopedEnv com1("QUORVINE_COM1", c.com1);
  ScopedEnv com2("QUORVINE_COM2", c.com2);
  PosixSerialDevices devices;
  EXPECT_EQ(devices.deviceName(0), c.device0);
  EXPECT_EQ(devices.deviceName(1), c.device1);
  EXPECT_EQ(devices.anyPortIsStdio(), c.stdio);
}

// An empty variable counts as unset. Only the exact word stdio sets the flag; "STDIO" and "stdio "
// with its blank stay device names.
INSTANTIATE_TEST_SUITE_P(
    Environment, DeviceTable,
    ::testing::Values(
        TableCase{"Unset", std::nullopt, std::nullopt, "/dev/ttyS0", "/dev/ttyS1", false},
        TableCase{"Empty", "", "", "/dev/ttyS0", "/dev/ttyS1", false},
        TableCase{"Set", "/dev/ttyUSB0", "/dev/pts/7", "/dev/ttyUSB0", "/dev/pts/7", false},
        TableCase{"Com1Stdio", "stdio", std::nullopt, "stdio", "/dev/ttyS1", true},
        TableCase{"Com2Stdio", std::nullopt, "stdio", "/dev/ttyS0", "stdio", true},
        TableCase{"StdioIsExact", "STDIO", "stdio ", "STDIO", "stdio ", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceTable, ReadsTheEnvironmentOnceWhenBuilt) {
  // The optional lets the devices outlive the ScopedEnv.
  std::optional<PosixSerialDevices> devices;
  {
    ScopedEnv com1("QUORVINE_COM1", "/dev/ttyACM0");
    devices.emplace();
  }
  EXPECT_EQ(devices->deviceName(0), "/dev/ttyACM0");
}

}  // namespace
}  // namespace quorvine
