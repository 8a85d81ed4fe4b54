// The local keyboard over the fake console: one key per take, typed-ahead order, the hot-key
// trap and the wait for an incomplete sequence.

#include <gtest/gtest.h>

#include "platform/LocalKeyboard.h"
#include "tests/fakes/FakeClock.h"
#include "tests/fakes/FakeConsole.h"

namespace quorvine {
namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;
using testing::FakeClock;
using testing::FakeConsole;

// The keyboard is built from the console and the clock, so it must be declared after them: members
// are initialised in order of declaration.
class LocalKeyboardTest : public ::testing::Test {
 protected:
  // Typing only queues bytes in the fake console; takeKey() sees them after a pump.
  void pump() {
    keyboard.pump([this] { ++hotKeys; });
  }
  std::vector<std::string> takeAll() {
    std::vector<std::string> keys;
    while (auto key = keyboard.takeKey()) keys.push_back(*key);
    return keys;
  }

  FakeConsole console;
  FakeClock clock;
  LocalKeyboard keyboard{console, clock};
  int hotKeys = 0;
};

TEST_F(LocalKeyboardTest, GivesOneKeyPerTakeInTypedOrder) {
  console.type("ab\x1b[A\x7f\r");
  pump();
  EXPECT_EQ(keyboard.takeKey(), "a");
  EXPECT_EQ(keyboard.takeKey(), "b");
  console.type("z");  // typed later: waits behind the rest
  pump();
  // 0x48 is 72, the scan code of Up: the three bytes of the sequence count as one key.
  EXPECT_EQ(keyboard.takeKey(), "\0\x48"s);
  EXPECT_EQ(keyboard.takeKey(), "\x08");
  EXPECT_EQ(keyboard.takeKey(), "\r");
  EXPECT_EQ(keyboard.takeKey(), "z");
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
}

// Each round ends with takeAll(), which empties the buffer, so the next form starts with no keys
// left over.
TEST_F(LocalKeyboardTest, TrappedF10CallsTheHandlerAndNeverBecomesAKey) {
  keyboard.setHotKeyTrap(true);
  for (const char* f10 : {"\x1b[21~", "\x1b[21;2~", "\x1b[21;3~", "\x1b[21;5~", "\x1b[34~"}) {
    hotKeys = 0;
    console.type("x"s + f10 + "y");
    pump();
    EXPECT_EQ(hotKeys, 1) << ::testing::PrintToString(f10);
    EXPECT_EQ(takeAll(), (std::vector<std::string>{"x", "y"})) << ::testing::PrintToString(f10);
  }
}

TEST_F(LocalKeyboardTest, KeysBeforeTheHotKeyAreBufferedWhenTheHandlerRuns) {
  keyboard.setHotKeyTrap(true);
  console.type("q\x1b[21~");
  std::optional<std::string> seenByHandler;
  // The handler runs inside pump() and takes a key there, so "q" must already be in the buffer and
  // taking it must be allowed at that point.
  keyboard.pump([&] { seenByHandler = keyboard.takeKey(); });
  EXPECT_EQ(seenByHandler, "q");
}

TEST_F(LocalKeyboardTest, UntrappedF10IsAKeyText) {
  console.type("\x1b[21~\x1b[21;2~");
  pump();
  EXPECT_EQ(hotKeys, 0);
  EXPECT_EQ(takeAll(), (std::vector<std::string>{"\0\x44"s, "\0\x44"s}));

  // The trap can be switched between pumps: the same F10 calls the handler while it is on and is a
  // key text again once it is off.
  keyboard.setHotKeyTrap(true);
  console.type("\x1b[21~");
  pump();
  EXPECT_EQ(hotKeys, 1);
  keyboard.setHotKeyTrap(false);
  console.type("\x1b[21~");
  pump();
  EXPECT_EQ(hotKeys, 1);
  EXPECT_EQ(takeAll(), (std::vector<std::string>{"\0\x44"s}));
}

TEST_F(LocalKeyboardTest, LoneEscIsSettledOnceItsWaitHasPassed) {
  console.type("\x1b");
  pump();
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
  ASSERT_EQ(keyboard.decoderDeadline(), clock.now() + milliseconds(50));

  clock.advance(milliseconds(49));
  pump();
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);

  clock.advance(milliseconds(1));
  pump();  // nothing new typed: the pump still settles the wait
  EXPECT_EQ(keyboard.takeKey(), "\x1b");
  EXPECT_EQ(keyboard.decoderDeadline(), std::nullopt);
}

// The first two bytes must survive from one pump to the next; at 20 ms the wait is still running,
// and "B" completes Down, 0x50 or 80.
TEST_F(LocalKeyboardTest, SequenceSplitOverTwoPumps) {
  console.type("\x1b[");
  pump();
  clock.advance(milliseconds(20));
  console.type("B");
  pump();
  EXPECT_EQ(takeAll(), (std::vector<std::string>{"\0\x50"s}));
}

TEST_F(LocalKeyboardTest, SequenceCompletedTooLateIsOrdinaryKeys) {
  console.type("\x1b");
  pump();
  clock.advance(milliseconds(80));
  console.type("[B");
  // This pump finds both an expired ESC and new bytes. The ESC has to be settled first, at 80 ms,
  // or the three bytes would join into Down.
  pump();
  EXPECT_EQ(takeAll(), (std::vector<std::string>{"\x1b", "[", "B"}));
}

// A terminal whose F10 is known only from its own description.
class UnusualConsole : public FakeConsole {
 public:
  // The handler is called because of scan code 68; the bytes themselves are in no common form.
  std::vector<KeySequence> keySequences() const override { return {{"\x1b[99z", 68}}; }
};

TEST(LocalKeyboardTerminal, UsesTheConsolesKeySequences) {
  UnusualConsole console;
  FakeClock clock;
  LocalKeyboard keyboard(console, clock);
  keyboard.setHotKeyTrap(true);
  int hotKeys = 0;
  console.type("\x1b[99z");
  keyboard.pump([&] { ++hotKeys; });
  EXPECT_EQ(hotKeys, 1);
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
}

TEST(LocalKeyboardTerminal, AbsentConsoleDeliversNothing) {
  FakeConsole console;
  // Set before the keyboard is built, so that it never meets a present console.
  console.isPresent = false;
  FakeClock clock;
  LocalKeyboard keyboard(console, clock);
  keyboard.pump([] { FAIL() << "hot key from an absent console"; });
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
  EXPECT_EQ(keyboard.decoderDeadline(), std::nullopt);
}

}  // namespace
}  // namespace quorvine
