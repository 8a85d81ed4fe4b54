// The tape binary reading a tape on "another machine": GNU tar's own rmt (and dump's) as the
// remote side, started by a stand-in for ssh that ignores the host and runs the remote command
// here. GNU tar, through the same stand-in, shows that the names mean what tar means by them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/tools/TapeQueueFiles.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/Catalogue.h"
#include "tools/tape/RemoteTapeName.h"
#include "tools/tape/TapeQueue.h"

namespace quorvine::tooltest {
namespace {

// Named, not /etc/rmt: that is GNU tar's rmt or dump's, whichever was installed last.
const std::string kServer = "/usr/sbin/rmt-tar";       // GNU tar's rmt
const std::string kDumpServer = "/usr/sbin/rmt-dump";  // dump's rmt
const std::string kGame = randomBytes(50000, 1);
const std::string kBig = randomBytes(8 * 1024 * 1024, 3);
const std::string kStale = "an earlier run's copy\n";

std::vector<Member> sampleMembers() {
  return {
      {"./docs", "", 1600000000, true},
      {"./docs/readme.txt", "read me\n"},
      {"./filler.bin", randomBytes(1536 * 1024, 2)},  // more than one read-ahead
      {"./Game.Zip", kGame},
      {"./Big.Bin", kBig},
  };
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The tape binary under libfaketime, its clock `speed` times real speed; a sanitized build must
// accept the preload.
ProgramResult tapeOnFastClock(const char* speed, const std::vector<std::string>& arguments,
                              Environment environment) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
  std::vector<std::string> command{"-f", std::string("+0 x") + speed, toolPath("tape")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram("/usr/bin/faketime", command, environment);
}

// The "remote machine": a login directory, and stand-ins for ssh that log how they were
// called and the requests they passed on.
class RemoteSide {
 public:
  RemoteSide() { mkdir((dir_ / "home").c_str(), 0755); }

  const std::string& path() const { return dir_.path(); }
  std::string home() const { return dir_ / "home"; }
  std::string calls() const { return readFile(dir_ / "calls.log"); }
  std::string requests() const { return readFile(dir_ / "requests.log"); }
  void forgetRequests() const { unlink((dir_ / "requests.log").c_str()); }

  // `body` runs in the login directory with $last, the remote command, in hand.
  std::string standIn(const std::string& name, const std::string& body) const {
    const std::string script = dir_ / name;
    writeFile(script,
              "#!/bin/sh\n"
              "# Stands in for ssh: ignores the host and any -l USER.\n"
              "echo \"$*\" >> '" +
                  (dir_ / "calls.log") +
                  "'\n"
                  "for last; do :; done\n"
                  "cd '" +
                  home() + "' || exit 1\n" + body + "\n");
    chmod(script.c_str(), 0755);
    return script;
  }
  // Passes everything on to the server and keeps a copy of the requests.
  std::string relay() const {
    return standIn("ssh-standin", "tee -a '" + (dir_ / "requests.log") + "' | $last");
  }

 private:
  ScratchDir dir_;
};

class RemoteTape : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = local_ / "backup.tar";
    writeArchive(archive_, ArchiveFormat::ustar, ArchiveFilter::none, sampleMembers());
    dest_ = local_ / "GAME.ZIP";
    writeFile(dest_, kStale);
  }

  void TearDown() override {
    for (const std::string& path : {archive_, archive_ + ".none", remote_.home()}) {
      EXPECT_EQ(queueFilesOf("localhost:" + path), std::vector<std::string>{});
    }
  }

  ProgramResult tape(const std::vector<std::string>& arguments, const std::string& rsh,
                     Environment more = {}) {
    Environment environment{{"TAPE", "localhost:" + archive_},
                            {"RSH", rsh},
                            {"TAPE_RMT", kServer},
                            {"TAPE_INDEX", local_ / "backup.idx"}};
    for (const auto& [name, value] : more) environment[name] = value;
    return runProgram(toolPath("tape"), arguments, environment);
  }

  // DEST holds the old copy and nothing was left beside it.
  void expectNothingRestored() {
    EXPECT_EQ(readFile(dest_), kStale);
    std::vector<std::string> names = local_.entries();
    std::sort(names.begin(), names.end());
    std::erase(names, "backup.idx");
    EXPECT_EQ(names, (std::vector<std::string>{"GAME.ZIP", "backup.tar"}));
  }

  ScratchDir local_;
  RemoteSide remote_;
  std::string archive_;
  std::string dest_;
};

// Either server /etc/rmt may be: GNU tar's and dump's rmt read the seek's arguments in opposite
// orders, and only dump's cannot take a status request; tape asks neither for one.
TEST_F(RemoteTape, RestoresByScanAndByCatalogue) {
  const std::string rsh = remote_.relay();
  for (const std::string& server : {kServer, kDumpServer}) {
    SCOPED_TRACE(server);
    const Environment on{{"TAPE_RMT", server}};
    unlink((remote_.path() + "/calls.log").c_str());
    unlink((local_ / "backup.idx").c_str());
    writeFile(dest_, kStale);
    const ProgramResult scan = tape({"restore", "\\GAME.ZIP", dest_, "/v=1"}, rsh, on);
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out, "");
    EXPECT_EQ(withoutRestoreTimes(scan.err), "tape: restored \\GAME.ZIP (50000 bytes) to " + dest_ + ", verified\n");
    EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
    EXPECT_EQ(remote_.calls(), "localhost " + server + "\n");

    const ProgramResult index = tape({"index"}, rsh, on);
    EXPECT_EQ(index.status, 0) << index.err;
    EXPECT_EQ(withoutRestoreTimes(index.err), "tape: indexed localhost:" + archive_ + " into " +
                             (local_ / "backup.idx") + ": 4 members, 4 can be asked for\n");

    remote_.forgetRequests();
    writeFile(dest_, kStale);
    const ProgramResult seek = tape({"restore", "\\GAME.ZIP", dest_, "/v=1"}, rsh, on);
    EXPECT_EQ(seek.status, 0) << seek.err;
    EXPECT_NE(seek.err.find("through the catalogue, verified"), std::string::npos) << seek.err;
    EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
    // Straight to the member's record, past the first read-ahead, and only its data read.
    const auto catalogue = tape::parseCatalogue(readFile(local_ / "backup.idx"));
    ASSERT_TRUE(catalogue);
    const tape::CatalogueMember* game = tape::findMember(*catalogue, "GAME.ZIP");
    ASSERT_NE(game, nullptr);
    const std::string requests = remote_.requests();
    const std::string offset = std::to_string(game->headerOffset);
    const std::string memberSeek =
        server == kServer ? "L0\n" + offset + "\n" : "L" + offset + "\n0\n";
    ASSERT_EQ(countOf(requests, memberSeek), 1u) << requests;
    EXPECT_EQ(countOf(requests.substr(requests.find(memberSeek)), "R"), 1u) << requests;
    EXPECT_EQ(("\n" + requests).find("\nS"), std::string::npos) << "a status request";
  }
}

TEST_F(RemoteTape, ListAndIndexReadTheSameAsLocally) {
  const std::string rsh = remote_.relay();
  const ProgramResult remote = tape({"list"}, rsh, {{"TZ", "UTC"}});
  const ProgramResult local =
      runProgram(toolPath("tape"), {"list"}, {{"TAPE", archive_}, {"TZ", "UTC"}});
  EXPECT_EQ(remote.status, 0) << remote.err;
  EXPECT_EQ(remote.out, local.out);
  EXPECT_NE(remote.out.find("Game.Zip"), std::string::npos) << remote.out;

  // Without TAPE_INDEX the catalogue of a remote tape lies in /var/tmp, named after both.
  Environment noIndex{{"TAPE", "localhost:" + archive_}, {"RSH", rsh}, {"TAPE_RMT", kServer}};
  const std::string catalogue =
      "/var/tmp/tape-" + tape::remoteTapeFileName({"", "localhost", archive_}) + ".idx";
  const ProgramResult index = runProgram(toolPath("tape"), {"index"}, noIndex);
  EXPECT_EQ(index.status, 0) << index.err;
  EXPECT_NE(index.err.find(" into " + catalogue + ": "), std::string::npos) << index.err;
  EXPECT_TRUE(fileExists(catalogue));
  const ProgramResult restored =
      runProgram(toolPath("tape"), {"restore", "\\GAME.ZIP", dest_}, noIndex);
  EXPECT_NE(restored.err.find("through the catalogue"), std::string::npos) << restored.err;
  unlink(catalogue.c_str());
}

struct FailureCase {
  const char* title;
  std::string tapeName;  // "@" stands for the archive's path, "~" for the remote home
  std::string member;
  int status;
  std::string message;  // the whole of standard error, with "@" and "~" as above
};

TEST_F(RemoteTape, FailuresLeaveTheOldCopyAndNameTheHost) {
  const FailureCase cases[] = {
      {"MissingMember", "localhost:@", "\\NOPE.ZIP", 3,
       "tape: \\NOPE.ZIP is not on the tape localhost:@\n"},
      {"MissingRemoteFile", "localhost:@.none", "\\GAME.ZIP", 4,
       "tape: cannot open the tape localhost:@.none: " + kServer +
           " on localhost refused the open (O): No such file or directory (errno 2)\n"},
      {"RemoteDirectory", "localhost:~", "\\GAME.ZIP", 4,
       "tape: read error on localhost:~ while opening: " + kServer +
           " on localhost refused a read of 1048576 bytes (R): Is a directory (errno 21)\n"},
  };
  const std::string rsh = remote_.relay();
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.title);
    // "@" is the archive's path, "~" the remote login directory.
    auto filled = [this](std::string text) {
      for (const auto& [mark, path] : {std::pair{'@', archive_}, std::pair{'~', remote_.home()}}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
          text.replace(at, 1, path);
          at += path.size() - 1;
        }
      }
      return text;
    };
    const ProgramResult result =
        tape({"restore", c.member, dest_}, rsh, {{"TAPE", filled(c.tapeName)}});
    EXPECT_EQ(result.status, c.status) << result.err;
    if (!c.message.empty()) {
      EXPECT_EQ(withoutRestoreTimes(result.err), filled(c.message));
    }
    EXPECT_EQ(countOf(withoutRestoreTimes(result.err), "\n"), 1u) << result.err;
    expectNothingRestored();
  }
}

// The connection dies in the middle of the member: the server is killed once it has sent the
// first 6 MB: by scan or by catalogue, in the middle of the big member. (sh gives a background
// command /dev/null as input unless told otherwise, and head must pass on what it reads at once,
// not hold the end of an answer back in its buffer.)
TEST_F(RemoteTape, ConnectionKilledMidRestoreLeavesTheOldCopy) {
  const std::string fifo = remote_.path() + "/replies";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string rsh =
      remote_.standIn("cut-standin", "exec 3<&0\n$last <&3 3<&- > '" + fifo +
                                         "' & server=$!\nstdbuf -o0 head -c 6000000 < '" + fifo +
                                         "'\nkill -KILL $server");
  for (const bool catalogued : {false, true}) {
    SCOPED_TRACE(catalogued ? "through the catalogue" : "by scan");
    if (catalogued) {
      ASSERT_EQ(tape({"index"}, remote_.relay()).status, 0);
    }
    const ProgramResult result = tape({"restore", "\\BIG.BIN", dest_, "/v=1"}, rsh);
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("the connection to localhost broke"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("member data"), std::string::npos)
        << "not mid-member: " << result.err;
    expectNothingRestored();
  }
}

TEST_F(RemoteTape, RemoteShellThatFailsIsReported) {
  const std::string refused = remote_.standIn(
      "ssh-standin", "echo 'ssh: connect to host localhost: refused' >&2\nexit 255");
  const ProgramResult result = tape({"restore", "\\GAME.ZIP", dest_}, refused);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(
      withoutRestoreTimes(result.err),
      "ssh: connect to host localhost: refused\n"
      "tape: cannot open the tape localhost:" +
          archive_ +
          ": the connection to localhost broke at the open (O) (ssh-standin exited with status "
          "255)\n");
  expectNothingRestored();

  // With the door's error file, the remote shell's complaint goes there beside tape's own.
  const std::string errors = remote_.path() + "/quorvine.err";
  const ProgramResult quiet =
      tape({"restore", "\\GAME.ZIP", dest_}, refused, {{"QUORVINE_ERRORS", errors}});
  EXPECT_EQ(quiet.status, 4);
  EXPECT_EQ(withoutRestoreTimes(quiet.err), "");
  EXPECT_EQ(errorFileTexts(readFile(errors)), result.err);

  const ProgramResult missing = tape({"restore", "\\GAME.ZIP", dest_}, local_ / "no-such-rsh");
  EXPECT_EQ(missing.status, 4);
  EXPECT_NE(missing.err.find("cannot run the remote shell " + (local_ / "no-such-rsh")),
            std::string::npos)
      << missing.err;
}

// A server that stops answering (a host gone without closing the connection) ends the restore
// after 15 minutes rather than holding the door for ever; libfaketime makes them a second.
TEST_F(RemoteTape, SilentServerIsGivenUp) {
  const std::string silent =
      remote_.standIn("silent-standin", "read -r c; read -r f; printf 'A0\\n'; exec sleep 100000");
  const ProgramResult result =
      tapeOnFastClock("1000", {"restore", "\\GAME.ZIP", dest_},
                      {{"TAPE", "localhost:" + archive_}, {"RSH", silent}, {"TAPE_RMT", kServer}});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(withoutRestoreTimes(result.err), "tape: cannot examine the tape localhost:" + archive_ +
                            ": the connection to localhost broke at tape operation 8 (I) (no "
                            "answer for 15 minutes)\n");
  expectNothingRestored();
}

// The drive's host serialises machines by its exclusive open: "busy" is waited out, bounded.
TEST_F(RemoteTape, BusyDriveIsWaitedForThenGivenUp) {
  const std::string count = remote_.path() + "/opens";
  const std::string busyTwice = remote_.standIn(
      "busy-standin", "n=$(cat '" + count + "' 2>/dev/null || echo 0); echo $((n+1)) > '" + count +
                          "'\n"
                          "if [ \"$n\" -lt 2 ]; then read -r c; read -r f; "
                          "printf 'E16\\nDevice or resource busy\\n'; exit 0; fi\n"
                          "exec $last");
  const auto fastClock = [this](const std::string& rsh) {
    return tapeOnFastClock(
        "100", {"restore", "\\GAME.ZIP", dest_},
        {{"TAPE", "localhost:" + archive_}, {"RSH", rsh}, {"TAPE_RMT", kServer}});
  };
  const ProgramResult waited = fastClock(busyTwice);
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(withoutRestoreTimes(waited.err), "tape: waiting for localhost:" + archive_ +
                            ", which is busy on localhost\n"
                            "tape: restored \\GAME.ZIP (50000 bytes) to " +
                            dest_ + "\n");
  EXPECT_EQ(readFile(count), "3\n");
  EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";

  writeFile(dest_, kStale);
  const std::string alwaysBusy = remote_.standIn(
      "busy-standin", "read -r c; read -r f; printf 'E16\\nDevice or resource busy\\n'");
  const ProgramResult gaveUp = fastClock(alwaysBusy);
  EXPECT_EQ(gaveUp.status, 9);
  EXPECT_EQ(withoutRestoreTimes(gaveUp.err), "tape: waiting for localhost:" + archive_ +
                                                 ", which is busy on localhost\n"
                                                 "tape: tape busy: localhost:" +
                                                 archive_ +
                                                 " was still in use on localhost after 60 s\n");
  expectNothingRestored();
}

// Nodes on one machine still queue for a remote drive through the local queue.
TEST_F(RemoteTape, LocalQueueSerialisesThisMachinesRuns) {
  auto held = holdTape("localhost:" + archive_);
  RunningProgram restore = startProgram(
      toolPath("tape"), {"restore", "\\GAME.ZIP", dest_},
      {{"TAPE", "localhost:" + archive_}, {"RSH", remote_.relay()}, {"TAPE_RMT", kServer}});
  const std::string said = readErrUntil(restore, "waiting for");
  EXPECT_NE(said.find("waiting for localhost:" + archive_), std::string::npos) << said;
  int status = 0;
  EXPECT_EQ(waitpid(restore.pid, &status, WNOHANG), 0) << "finished while the tape was locked";
  EXPECT_EQ(readFile(dest_), kStale);
  held.reset();
  EXPECT_EQ(finishProgram(restore), 0);
  EXPECT_TRUE(readFile(dest_) == kGame) << "contents differ";
}

// What GNU tar makes of a name, through the same stand-in, tape makes of it too.
TEST_F(RemoteTape, NamesMeanWhatTarMeansByThem) {
  // A local file whose name holds a colon, and a remote one the name may mean instead; the
  // file's own name is the scratch directory's, so that no other run shares its lock.
  ScratchDir work;
  const std::string file = work.path().substr(work.path().find_last_of('/') + 1) + ".tar";
  const std::string remoteName = "localhost:" + file;
  writeArchive(work / remoteName, ArchiveFormat::ustar, ArchiveFilter::none,
               {{"./LOCAL.TXT", "here\n"}});
  writeArchive(remote_.home() + "/" + file, ArchiveFormat::ustar, ArchiveFilter::none,
               {{"./REMOTE.TXT", "there\n"}});
  const std::string rsh = remote_.relay();
  struct NameCase {
    std::string name;
    bool forceLocal;
    const char* member;  // which archive the name reaches
  };
  const NameCase cases[] = {
      {remoteName, false, "REMOTE.TXT"},       {"sysop@" + remoteName, false, "REMOTE.TXT"},
      {"./" + remoteName, false, "LOCAL.TXT"}, {work / remoteName, false, "LOCAL.TXT"},
      {remoteName, true, "LOCAL.TXT"},
  };
  const auto inWork = [&work] { chdir(work.path().c_str()); };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name + (c.forceLocal ? " --force-local" : ""));
    unlink((remote_.path() + "/calls.log").c_str());
    std::vector<std::string> tarArguments{"--rsh-command=" + rsh, "--rmt-command=" + kServer, "-tf",
                                          c.name};
    if (c.forceLocal) tarArguments.insert(tarArguments.begin(), "--force-local");
    const ProgramResult tar = runProgram("/usr/bin/tar", tarArguments, {}, inWork);
    const std::string tarCalls = remote_.calls();

    unlink((remote_.path() + "/calls.log").c_str());
    std::vector<std::string> tapeArguments{"list"};
    if (c.forceLocal) tapeArguments.insert(tapeArguments.begin(), "--force-local");
    const ProgramResult ours =
        runProgram(toolPath("tape"), tapeArguments,
                   {{"TAPE", c.name}, {"RSH", rsh}, {"TAPE_RMT", kServer}}, inWork);
    EXPECT_EQ(tar.status, 0) << tar.err;
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_NE(tar.out.find(c.member), std::string::npos) << tar.out;
    EXPECT_NE(ours.out.find(c.member), std::string::npos) << ours.out;
    EXPECT_EQ(remote_.calls(), tarCalls);  // the same remote shell command, or none at all
  }
  EXPECT_EQ(queueFilesOf("localhost:" + file), std::vector<std::string>{});
}

// tar extracts through the stand-in exactly what tape restores through it.
TEST_F(RemoteTape, TarAndTapeReadTheSameBytes) {
  const std::string rsh = remote_.relay();
  const ProgramResult tar =
      runProgram("/usr/bin/tar", {"--rsh-command=" + rsh, "--rmt-command=" + kServer, "-xOf",
                                  "localhost:" + archive_, "./Game.Zip"});
  EXPECT_EQ(tar.status, 0) << tar.err;
  EXPECT_EQ(tape({"restore", "\\GAME.ZIP", dest_}, rsh).status, 0);
  EXPECT_TRUE(tar.out == readFile(dest_) && tar.out == kGame) << "contents differ";
}

}  // namespace
}  // namespace quorvine::tooltest
