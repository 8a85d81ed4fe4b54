// A terminal handed back as it was found: its termios and its descriptor flags.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/SavedTerminal.h"

namespace quorvine::testing {
namespace {

TEST(SavedTerminal, PutsBackTermiosAndFlags) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  const int flagsBefore = ::fcntl(slave, F_GETFL);

  SavedTerminal saved;
  saved.capture(slave);
  ASSERT_TRUE(saved.isTerminal());

  termios raw = before;
  cfmakeraw(&raw);
  // These bits go in after cfmakeraw, which clears PARMRK; set before it, that one would be lost
  // and the test would not show restore() taking it away again.
  raw.c_iflag |= PARMRK | INPCK;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  // O_NONBLOCK is a file status flag and no part of termios, so the tcsetattr above cannot touch
  // it; restore() has to put back both kinds of state.
  ASSERT_EQ(::fcntl(slave, F_SETFL, flagsBefore | O_NONBLOCK), 0);

  saved.restore();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  EXPECT_EQ(::fcntl(slave, F_GETFL), flagsBefore);
  ::close(master);
  ::close(slave);
}

TEST(SavedTerminal, KeepsTheFlagsOfAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  SavedTerminal saved;
  saved.capture(ends[0]);
  // A pipe has no termios, yet its flags are noted: captured() and isTerminal() answer separate
  // questions.
  EXPECT_TRUE(saved.captured());
  EXPECT_FALSE(saved.isTerminal());
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  saved.restore();
  EXPECT_EQ(::fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(SavedTerminal, NotesNothingForAClosedDescriptor) {
  SavedTerminal saved;
  saved.capture(987);
  EXPECT_FALSE(saved.captured());
  // With nothing captured, restore() must have nothing to apply and must simply return.
  saved.restore();  // harmless
}

}  // namespace
}  // namespace quorvine::testing
