// Which tape names are remote, read as tar reads them, and the remote shell command for them.

#include <gtest/gtest.h>

#include "tools/tape/RemoteShell.h"
#include "tools/tape/RemoteTapeName.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {
namespace {

struct NameCase {
  const char* name;
  bool forceLocal;
  std::optional<RemoteTapeName> remote;
};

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
    EXPECT_EQ(parseRemoteTapeName(c.name, c.forceLocal), c.remote) << c.name;
  }
}

TEST(RemoteTapeName, RefusesRemoteNamesItCannotUse) {
  for (const char* name : {"@backup:/dev/nst0", "sysop@:/dev/nst0", "backup:", "backup:/a\nb"}) {
    try {
      parseRemoteTapeName(name, false);
      ADD_FAILURE() << "accepted " << name;
    } catch (const TapeError& error) {
      EXPECT_EQ(error.code(), ExitCode::usage) << name;
      EXPECT_NE(std::string(error.what()).find("--force-local"), std::string::npos);
    }
  }
}

TEST(RemoteTapeName, LocalFileNamesKeepTapesApart) {
  EXPECT_EQ(remoteTapeFileName({"", "backup", "/dev/nst0"}), "backup:_dev_nst0");
  EXPECT_EQ(remoteTapeFileName({"sysop", "backup", "/dev/nst0"}), "backup:_dev_nst0");
  // "/" becomes "_", so a real "_" must not: these are two different tapes.
  EXPECT_NE(remoteTapeFileName({"", "h", "/a_b"}), remoteTapeFileName({"", "h", "/a/b"}));
  EXPECT_EQ(remoteTapeFileName({"", "h", "/a_b%"}), "h:_a%5Fb%25");
  EXPECT_EQ(remoteTapeFileName({"", "h", "a/b"}).find('/'), std::string::npos);
}

TEST(RemoteShellCommand, IsTheOneTarRuns) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(remoteShellCommand({"", "backup", "/dev/nst0"}, std::nullopt, "/etc/rmt"),
            (Words{"ssh", "-o", "BatchMode=yes", "backup", "/etc/rmt"}));
  EXPECT_EQ(remoteShellCommand({"sysop", "backup", "/dev/nst0"}, std::string("/usr/bin/rsh"),
                               "/usr/sbin/rmt"),
            (Words{"/usr/bin/rsh", "backup", "-l", "sysop", "/usr/sbin/rmt"}));
}

TEST(RemoteShell, SaysWhyItCannotStart) {
  try {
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
  EXPECT_EQ(shell.receive(&byte, 1), 0u);
  EXPECT_EQ(shell.whyClosed(), "sh exited with status 7");
}

}  // namespace
}  // namespace quorvine::tape
