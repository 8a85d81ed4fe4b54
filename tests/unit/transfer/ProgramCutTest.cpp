// A restore or a transfer that the door ends itself: for a hang-up, a termination signal, the
// carrier gone on a watched line and, during the restore, the sysop's hot key; and the
// restore's status line on both screens when the sysop asks for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ScreenText.h"
#include "TransferRig.h"
#include "transfer/Restore.h"
#include "transfer/Transfer.h"

namespace quorvine {
namespace {

using namespace std::chrono_literals;
using testing::TransferRig;

constexpr const char* kFailedEntry =
    "* 05 Mar 92  14:03:27  Download of GAME.ZIP via z-modem failed.\r\n";

struct CutCase {
  const char* name;
  std::function<void(TransferRig&)> happen;  // while the program runs
  const char* portSpec;
  int restoreEnd;   // what the restore ends in: 0 (back to the BBS) or the error raised
  int transferEnd;  // the same for the transfer
  bool transferCut;
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

class ProgramCut : public ::testing::TestWithParam<CutCase> {
 protected:
  std::unique_ptr<TransferRig> rigWith(const CutCase& c) {
    auto rig = std::make_unique<TransferRig>();
    rig->channels.closeAllChannels();
    rig->openChannels(testing::hostFields(), c.portSpec);
    auto* r = rig.get();
    rig->fp.processes.whileRunning = [r, &c] { c.happen(*r); };
    rig->fp.processes.looks = 2;  // the watch looks once a second
    return rig;
  }
};

// Nothing half-written stays, nothing is offered, and the run ends as the cause asks: a hang-up
// is the lost carrier (57 for the error trap), anything else straight back to the BBS.
TEST_P(ProgramCut, EndsTheRestoreWithoutLeavingAPartialCopy) {
  const CutCase& c = GetParam();
  auto rig = rigWith(c);
  rig->tapeLeavesCopy = false;
  EXPECT_EQ(rig->end(restoreFromTape), c.restoreEnd);
  EXPECT_EQ(rig->fp.files.partialsRemoved, std::vector<std::string>{rig->copyPath()});
  EXPECT_EQ(rig->fp.processes.commands.size(), 1u) << "no transfer is offered";
  EXPECT_EQ(rig->modem().find("has been restored"), std::string::npos);
  EXPECT_EQ(rig->log(), "") << "the error trap writes the lost carrier, nothing else is logged";
  const auto& reported = rig->fp.diagnostics.lines;
  EXPECT_TRUE(std::any_of(reported.begin(), reported.end(), [](const std::string& line) {
    return line.starts_with("restore of /srv/dl/GAME.ZIP ended early: ");
  }));
}

// A transfer cut off is the failed entry; the hot key is not the transfer's to end.
TEST_P(ProgramCut, EndsTheTransferWithTheFailedEntry) {
  const CutCase& c = GetParam();
  auto rig = rigWith(c);
  rig->copyRestored();
  rig->flow.keys = {"C"};
  EXPECT_EQ(rig->end(offerTransfer), c.transferEnd);
  if (c.transferCut) {
    EXPECT_EQ(rig->log(), kFailedEntry);
    EXPECT_EQ(rig->modem().find("Transfer "), std::string::npos);
  } else {
    EXPECT_EQ(rig->log(), "! 05 Mar 92  14:03:27  Downloaded GAME.ZIP via z-modem.\r\n");
  }
  EXPECT_TRUE(rig->fp.files.files.count(rig->copyPath())) << "a whole copy stays";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ProgramCut,
    ::testing::Values(CutCase{"HangUp", [](TransferRig& r) { r.fp.serial.com[0]->hungUp = true; },
                              "COM1:2400,N,8,1", err::DeviceTimeout, err::DeviceTimeout, true},
                      CutCase{"TerminationSignal",
                              [](TransferRig& r) { r.fp.signals.requested = true; },
                              "COM1:2400,N,8,1", 0, 0, true},
                      CutCase{"CarrierOffPastItsTimeout",
                              [](TransferRig& r) {
                                r.fp.serial.com[0]->lines.dcd = false;
                                r.fp.clock.advance(2s);
                              },
                              "COM1:2400,N,8,1,CD1000", err::DeviceTimeout, err::DeviceTimeout,
                              true},
                      CutCase{"HotKey", [](TransferRig& r) { r.flow.hotKey = true; },
                              "COM1:2400,N,8,1", 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A carrier that drops for less than the port's time-out is no hang-up.
TEST(ProgramWatchCarrier, ABriefDropIsNoHangUp) {
  TransferRig rig;
  rig.channels.closeAllChannels();
  rig.openChannels(testing::hostFields(), "COM1:2400,N,8,1,CD1000");
  rig.fp.processes.looks = 3;
  int looks = 0;
  rig.fp.processes.whileRunning = [&] {
    rig.fp.serial.com[0]->lines.dcd = ++looks == 3;
    rig.fp.clock.advance(450ms);
  };
  rig.flow.keys = {"Q"};
  EXPECT_EQ(rig.end(restoreFromTape), 0);
  EXPECT_TRUE(rig.fp.files.partialsRemoved.empty());
  EXPECT_EQ(rig.fp.processes.commands.size(), 1u);
  EXPECT_NE(rig.modem().find("has been restored"), std::string::npos);
}

// The restore keeps the caller's line for the door, but what the caller types meanwhile answers
// no prompt after it, as when the line was handed over.
TEST(ProgramWatchLine, WhatTheCallerTypesDuringTheRestoreIsDropped) {
  TransferRig rig;
  auto& line = *rig.fp.serial.com[0];
  int discardsBefore = 0;
  rig.fp.processes.whileRunning = [&] {
    discardsBefore = line.discards;
    line.receive("C");
    rig.channels.serialPort().service();
  };
  rig.flow.keys = {"Q"};
  EXPECT_EQ(rig.end(restoreFromTape), 0);
  EXPECT_GT(line.discards, discardsBefore);
  EXPECT_TRUE(line.incoming.empty());
}

// The whole restore with and without QUORVINE_PROGRESS=yes: the same bytes, but for the status
// line after the Working screen, rewritten in place and cleared before the transfer prompt.
TEST(RestoreProgress, ShowsWhereTheCallerStandsAndLeavesTheScreensAsWithout) {
  auto call = [](bool progress) {
    auto rig = std::make_unique<TransferRig>();
    rig->fp.processes.showProgress = progress;
    rig->fp.processes.progressPieces = {
        "wait 2\n", "wait 1\n", "read 12100000 ", "28000000\n", "read 20000000 28000000\n",
        "noise\n"};
    rig->fp.processes.whileRunning = [r = rig.get()] { r->fp.clock.advance(1s); };
    rig->flow.keys = {"Q"};
    rig->end(restoreFromTape);
    return rig;
  };
  auto plain = call(false);
  auto shown = call(true);
  const std::string status =
      "\rWaiting for the tape: 2 callers before you"
      "\rWaiting for the tape: 1 caller before you \rWaiting for the tape: 1 caller before you"
      "\rRestoring: 43 % (12.1 of 28.0 MB)" +
      testing::blanks(8) +
      "\rRestoring: 43 % (12.1 of 28.0 MB)"
      "\rRestoring: 71 % (20.0 of 28.0 MB)"
      "\r" +
      testing::blanks(33) + "\r";
  const std::string working = testing::workingScreen(plain->door.colours, "\r");
  const std::string without = plain->modem();
  const size_t after = without.find(working) + working.size();
  ASSERT_NE(without.find(working), std::string::npos);
  EXPECT_EQ(shown->modem(), without.substr(0, after) + status + without.substr(after));
  const std::string consoleWorking = testing::workingScreen(plain->door.colours, "\r\n");
  const size_t consoleAfter = plain->console().find(consoleWorking) + consoleWorking.size();
  EXPECT_EQ(shown->console(), plain->console().substr(0, consoleAfter) + status +
                                  plain->console().substr(consoleAfter));
  EXPECT_EQ(plain->fp.processes.progressOffered, std::vector<bool>{false});
  EXPECT_EQ(shown->fp.processes.progressOffered, std::vector<bool>{true});
}

// At most once a second: what arrives faster is shown by its newest line.
TEST(RestoreProgress, ShowsAtMostOnceASecond) {
  TransferRig rig;
  rig.fp.processes.showProgress = true;
  rig.fp.processes.progressPieces = {"read 1000000\n", "read 2000000\n", "read 3000000\n",
                                     "read 4000000\n"};
  int piece = 0;
  rig.fp.processes.whileRunning = [&] { rig.fp.clock.advance(++piece == 3 ? 1s : 100ms); };
  rig.flow.keys = {"Q"};
  rig.end(restoreFromTape);
  const std::string modem = rig.modem();
  EXPECT_NE(modem.find("\rRestoring: 1.0 MB"), std::string::npos);
  EXPECT_EQ(modem.find("Restoring: 2.0 MB"), std::string::npos);
  EXPECT_NE(modem.find("\rRestoring: 3.0 MB"), std::string::npos);
  EXPECT_EQ(modem.find("Restoring: 4.0 MB"), std::string::npos) << "0.1 s after the last";
}

// The transfer shows nothing of the kind, and a caller who reads nothing is not written more.
TEST(RestoreProgress, NoneForTheTransferNorIntoAFullLine) {
  TransferRig rig;
  rig.fp.processes.showProgress = true;
  rig.copyRestored();
  rig.flow.keys = {"C"};
  rig.end(offerTransfer);
  EXPECT_EQ(rig.fp.processes.progressOffered, std::vector<bool>{false});

  TransferRig slow;
  slow.fp.processes.showProgress = true;
  slow.fp.processes.progressPieces = {"wait 1\n", "read 1000000\n"};
  int looks = 0;
  slow.fp.processes.whileRunning = [&] {
    slow.fp.clock.advance(1s);
    if (++looks == 2) slow.fp.serial.com[0]->unsent = 100;  // the caller reads no more
  };
  slow.flow.keys = {"Q"};
  slow.end(restoreFromTape);
  EXPECT_NE(slow.modem().find("Waiting for the tape"), std::string::npos);
  EXPECT_EQ(slow.modem().find("Restoring:"), std::string::npos);
}

}  // namespace
}  // namespace quorvine
