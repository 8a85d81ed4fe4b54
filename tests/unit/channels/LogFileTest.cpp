// The log channel's blocks: where they land in an existing file, when they are written, and how
// two doors share one log.

#include <gtest/gtest.h>

#include "channels/Channels.h"
#include "include/ErrorNumbers.h"
#include "tests/fakes/FakePlatform.h"

namespace quorvine {
namespace {

using testing::FakePlatform;

constexpr const char* kLog = "LOGS/quorvine.log";

class LogFileTest : public ::testing::Test {
 protected:
  LogFileTest() { fake.files.directories.insert("LOGS"); }
  std::string& file() { return fake.files.files[kLog]; }

  FakePlatform fake;
  Channels channels{fake.platform, [] {}};
};

TEST_F(LogFileTest, NewLinesGoOverAnEndMarkNearTheEnd) {
  const std::string x200(200, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"missing file is created", std::nullopt, "new\r\n"},
      {"empty file", "", "new\r\n"},
      {"no mark", "old\r\n", "old\r\nnew\r\n"},
      {"mark last", "old\x1a", "oldnew\r\n"},
      {"first of several marks", "old\x1a\x1a\x1a", "oldnew\r\n"},
      {"mark 128 from the end", "\x1a" + std::string(127, 'x'), "new\r\n" + std::string(123, 'x')},
      {"mark 129 from the end", "\x1a" + std::string(128, 'x'),
       "\x1a" + std::string(128, 'x') + "new\r\n"},
      {"mark further back", "old\x1a" + x200, "old\x1a" + x200 + "new\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.files.files.clear();
    if (c.before) file() = *c.before;
    channels.openLogFile(kLog);
    channels.putText(LogFile, "new");
    channels.endLine(LogFile);
    channels.closeAllChannels();
    EXPECT_EQ(file(), c.after);
  }
}

// A run's entries are one group: its blocks reach the file together at the close, in one hold
// of the lock, so no other door's lines can come between them.
TEST_F(LogFileTest, TheGroupIsWrittenAtCloseInOneHoldOfTheLock) {
  channels.openLogFile(kLog);
  channels.putText(LogFile, std::string(511, 'a'));
  channels.putText(LogFile, "bc");
  channels.putText(LogFile, std::string(1100, 'd'));
  EXPECT_EQ(file(), "") << "nothing before the close";
  channels.closeAllChannels();
  EXPECT_EQ(file(), std::string(511, 'a') + "bc" + std::string(1100, 'd'));
  EXPECT_EQ(fake.files.lockDepth, 0);
  EXPECT_EQ(fake.files.locks, 1) << "one hold of the lock for the whole group";
  EXPECT_EQ(fake.files.writes, 4) << "written in 512-byte blocks";
}

TEST_F(LogFileTest, OwnEndMarkIsNotTakenForTheFilesEnd) {
  channels.openLogFile(kLog);
  std::string first = std::string(500, 'a') + "\x1a" + std::string(11, 'b');
  channels.putText(LogFile, first);
  channels.putText(LogFile, "next");
  channels.closeAllChannels();
  EXPECT_EQ(file(), first + "next");
}

TEST_F(LogFileTest, TwoDoorsOnOneLogWriteWholeGroups) {
  file() = "old\x1a";
  Channels other{fake.platform, [] {}};
  channels.openLogFile(kLog);
  other.openLogFile(kLog);
  channels.putText(LogFile, std::string(300, 'a'));
  other.putText(LogFile, std::string(600, 'b'));
  channels.putText(LogFile, std::string(300, 'a'));
  other.closeAllChannels();
  channels.closeAllChannels();
  EXPECT_EQ(file(), "old" + std::string(600, 'b') + std::string(600, 'a'));
}

// A group the disk does not take is reported, not raised: at the close there is no screen left
// to show an error number on, and the other channels still close.
TEST_F(LogFileTest, DiskFullIsReportedAndTheOtherChannelsStillClose) {
  fake.files.diskSpace = 100;
  channels.openLocalScreen();
  channels.openLogFile(kLog);
  channels.openModemChannel("COM1:2400,N,8,1");
  channels.putText(LogFile, std::string(600, 'x'));
  EXPECT_NO_THROW(channels.closeAllChannels());
  EXPECT_EQ(file(), "") << "no part of a group that does not fit";
  EXPECT_EQ(fake.files.lockDepth, 0) << "the lock is given back after a failed write";
  EXPECT_FALSE(fake.diagnostics.lines.empty());
  for (auto channel : {LocalScreen, ModemChannel, LogFile}) EXPECT_FALSE(channels.isOpen(channel));
  EXPECT_FALSE(fake.serial.com[0]->open);
  EXPECT_NO_THROW(channels.closeAllChannels()) << "a close is not tried again";
}

TEST_F(LogFileTest, OpenFailuresPassThrough) {
  EXPECT_THROW(
      {
        try {
          channels.openLogFile("NOWHERE/quorvine.log");
        } catch (const DoorError& error) {
          EXPECT_EQ(error.number(), err::PathNotFound);
          throw;
        }
      },
      DoorError);
  EXPECT_FALSE(channels.isOpen(LogFile));
}

}  // namespace
}  // namespace quorvine
