// Which tape names are remote, read as tar reads them, the remote shell command for them, and
// the options and environment that choose a remote tape and one archive of many.

#include <gtest/gtest.h>

#include <map>

#include "tests/tools/ToolTestSupport.h"
#include "tools/tape/RemoteShell.h"
#include "tools/tape/RemoteTapeName.h"
#include "tools/tape/TapeCommand.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {
namespace {

// One row of the table below. An empty `remote` means the name is to be taken as a local file, so
// one comparison checks both the verdict and the split into user, host and path.
struct NameCase {
  const char* name;
  bool forceLocal;
  std::optional<RemoteTapeName> remote;
};

// The first and last rows hold the same name, so only the flag can turn the second answer to
// local.
TEST(RemoteTapeName, AColonBeforeTheFirstSlashMeansRemote) {
  const NameCase cases[] = {
      {"backup:/dev/nst0", false, RemoteTapeName{"", "backup", "/dev/nst0"}},
      {"sysop@backup:/dev/nst0", false, RemoteTapeName{"sysop", "backup", "/dev/nst0"}},
      {"backup:files.tar", false, RemoteTapeName{"", "backup", "files.tar"}},  // login dir
      {"backup:/srv/a:b.tar", false, RemoteTapeName{"", "backup", "/srv/a:b.tar"}},
      {"u@h@x:/t", false, RemoteTapeName{"u", "h@x", "/t"}},  // the first "@" ends the user
      {"/dev/nst0", false, std::nullopt},
      {"/srv/backup:monday.tar", false, std::nullopt},  // a slash before the colon
      {"./backup:monday.tar", false, std::nullopt},
      {"dir/backup:monday.tar", false, std::nullopt},
      {":monday.tar", false, std::nullopt},  // nothing before the colon
      {"monday.tar", false, std::nullopt},
      {"backup:/dev/nst0", true, std::nullopt},  // --force-local
  };
  for (const NameCase& c : cases) {
    // The name is streamed in because a failed row would otherwise not say which one it was.
    EXPECT_EQ(parseRemoteTapeName(c.name, c.forceLocal), c.remote) << c.name;
  }
}

TEST(RemoteTapeName, RefusesRemoteNamesItCannotUse) {
  // In turn: an empty user, an empty host, an empty path, and a newline in the path. The rmt
  // protocol ends the path of an open request at a newline, so such a path would be cut short
  // there and its rest read as the next field.
  for (const char* name : {"@backup:/dev/nst0", "sysop@:/dev/nst0", "backup:", "backup:/a\nb"}) {
    try {
      parseRemoteTapeName(name, false);
      ADD_FAILURE() << "accepted " << name;
    } catch (const TapeError& error) {
      EXPECT_EQ(error.code(), ExitCode::usage) << name;
      // The message has to name the option that makes parseRemoteTapeName take a name with a colon
      // as local.
      EXPECT_NE(std::string(error.what()).find("--force-local"), std::string::npos);
    }
  }
}

TEST(RemoteTapeName, LocalFileNamesKeepTapesApart) {
  EXPECT_EQ(remoteTapeFileName({"", "backup", "/dev/nst0"}), "backup:_dev_nst0");
  // The user is left out of the file name: the same tape reached under another login gets the same
  // name.
  EXPECT_EQ(remoteTapeFileName({"sysop", "backup", "/dev/nst0"}), "backup:_dev_nst0");
  // "/" becomes "_", so a real "_" must not: these are two different tapes.
  EXPECT_NE(remoteTapeFileName({"", "h", "/a_b"}), remoteTapeFileName({"", "h", "/a/b"}));
  // "%" is escaped as well as "_". Otherwise a path that really holds "%5F" would come out the
  // same as one that holds "_".
  EXPECT_EQ(remoteTapeFileName({"", "h", "/a_b%"}), "h:_a%5Fb%25");
  EXPECT_EQ(remoteTapeFileName({"", "h", "a/b"}).find('/'), std::string::npos);
}

TEST(RemoteShellCommand, IsTheOneTarRuns) {
  using Words = std::vector<std::string>;
  // With no shell given, ssh is run in batch mode, where it fails instead of prompting for a
  // password. The tape's path is not among the words; the command only starts the server.
  EXPECT_EQ(remoteShellCommand({"", "backup", "/dev/nst0"}, std::nullopt, "/etc/rmt"),
            (Words{"ssh", "-o", "BatchMode=yes", "backup", "/etc/rmt"}));
  // Another shell gets no ssh option, and the user follows the host as `-l sysop`.
  EXPECT_EQ(remoteShellCommand({"sysop", "backup", "/dev/nst0"}, std::string("/usr/bin/rsh"),
                               "/usr/sbin/rmt"),
            (Words{"/usr/bin/rsh", "backup", "-l", "sysop", "/usr/sbin/rmt"}));
  // ssh asks nothing, however $RSH names it.
  for (const char* ssh : {"ssh", "/usr/bin/ssh", "/usr/local/bin/ssh"}) {
    SCOPED_TRACE(ssh);
    // The last part of the path decides: each of these gets the batch option, while the first word
    // stays as it was given.
    EXPECT_EQ(remoteShellCommand({"sysop", "backup", "/dev/nst0"}, std::string(ssh), "/etc/rmt"),
              (Words{ssh, "-o", "BatchMode=yes", "backup", "-l", "sysop", "/etc/rmt"}));
  }
}

TEST(RemoteShell, SaysWhyItCannotStart) {
  try {
    // A program that cannot be run is reported by the constructor itself, before anything is sent
    // or received.
    RemoteShell shell({"/nonexistent/remote-shell", "backup", "/etc/rmt"});
    ADD_FAILURE() << "started a program that does not exist";
  } catch (const TapeError& error) {
    EXPECT_EQ(error.code(), ExitCode::archiveUnreadable);
    EXPECT_EQ(std::string(error.what()),
              "cannot run the remote shell /nonexistent/remote-shell: No such file or directory");
  }
}

TEST(RemoteShell, TellsHowTheProgramEnded) {
  RemoteShell shell({"/bin/sh", "-c", "exit 7"});
  char byte = 0;
  // Reading comes first: 0 bytes means the program closed its output, and whyClosed is asked only
  // after that. It names the program without its directory, "sh" for "/bin/sh".
  EXPECT_EQ(shell.receive(&byte, 1), 0u);
  EXPECT_EQ(shell.whyClosed(), "sh exited with status 7");
}

TEST(RemoteTapeOptions, CommandLine) {
  const TapeCommand plain = parseTapeCommand({"restore", "a", "b"});
  EXPECT_FALSE(plain.tapeFile);
  EXPECT_FALSE(plain.forceLocal);
  EXPECT_FALSE(plain.allArchives);
  EXPECT_EQ(parseTapeCommand({"-f", "3", "restore", "a", "b"}).tapeFile, 3u);
  EXPECT_TRUE(parseTapeCommand({"--force-local", "list"}).forceLocal);
  EXPECT_TRUE(parseTapeCommand({"index", "--all"}).allArchives);
  // `--all` depends on the command: for `index` it sets allArchives, for `list` everyMember, and
  // `restore` refuses it below.
  EXPECT_TRUE(parseTapeCommand({"list", "--all"}).everyMember);
  EXPECT_FALSE(parseTapeCommand({"list", "--all"}).allArchives);
  // The number after `-f` must be there, be at least 1 and be digits to its end, so "2x" is not
  // read as 2.
  const std::vector<std::vector<std::string>> refused = {
      {"-f"},
      {"-f", "0", "list"},
      {"-f", "2x", "list"},
      {"-f", "-1", "list"},
      {"restore", "a", "b", "--all"},
  };
  for (const auto& arguments : refused) {
    try {
      parseTapeCommand(arguments);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(arguments);
    } catch (const TapeError& error) {
      EXPECT_EQ(error.code(), ExitCode::usage);
    }
  }
}

TEST(RemoteTapeOptions, Environment) {
  const auto environment = tooltest::environmentOf;
  const TapeCommand plain = parseTapeCommand({"list"});
  const TapeSettings defaults = tapeSettings(plain, environment({}));
  EXPECT_FALSE(defaults.tapeFile);
  EXPECT_FALSE(defaults.remoteShell);
  EXPECT_EQ(defaults.remoteTapeServer, "/etc/rmt");

  // No `-f` was given in `plain`, so TAPE_FILE supplies the number.
  const TapeSettings given = tapeSettings(
      plain, environment({{"TAPE_FILE", "4"}, {"RSH", "/usr/bin/rsh"}, {"TAPE_RMT", "/sbin/rmt"}}));
  EXPECT_EQ(given.tapeFile, 4u);
  EXPECT_EQ(given.remoteShell, "/usr/bin/rsh");
  EXPECT_EQ(given.remoteTapeServer, "/sbin/rmt");
  // The command line wins over the environment: 2 from `-f`, not 4 from TAPE_FILE.
  EXPECT_EQ(tapeSettings(parseTapeCommand({"-f", "2", "list"}), environment({{"TAPE_FILE", "4"}}))
                .tapeFile,
            2u);
  // A TAPE_FILE that is no number is an error, not a fall back to the default, which could
  // silently read a different archive.
  EXPECT_THROW(tapeSettings(plain, environment({{"TAPE_FILE", "first"}})), TapeError);
}

}  // namespace
}  // namespace quorvine::tape
