// Caller keys as today's terminals send them, on a device and on the stdio line of a native
// door: Enter as CR LF or CR NUL, an answer and its Enter in one write, a pasted file name, and
// Backspace as 127. Each input, sent in one write, must get through exactly as if it had been
// typed key by key.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <tuple>

#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/TelnetCaller.h"

namespace e2e {
namespace {

// One step of a call: wait until `await` has arrived on the caller's side, then send `keys`.
struct Step {
  std::string await;
  std::string keys;
  bool isInput = false;  // the keys under test: one write, or one write per byte
};

struct KeysCase {
  const char* name;
  std::vector<Step> steps;
  std::string shows;  // what the caller must then have seen
};

void PrintTo(const KeysCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kPastedName = std::string(56, 'A') + ".ZIP";  // 60 bytes

Step input(std::string await, std::string keys) {
  return {std::move(await), std::move(keys), true};
}

// Up to the file-name prompt, answered key by key.
std::vector<Step> toTheNamePrompt() {
  return {{"Select: ", "Y"}, {"> to continue...", "\r"}, {"Select: ", "Z"}};
}

// The name prompt's input, then N at the confirmation and an empty name to leave.
std::vector<Step> namedThenLeft(const std::string& typed) {
  auto steps = toTheNamePrompt();
  steps.push_back(input("download? ", typed));
  steps.push_back({")o}", "N"});
  steps.push_back({"download? ", "\r"});
  return steps;
}

const KeysCase kCases[] = {
    {"CrLfAtTheEnterPrompt",
     {{"Select: ", "Y"}, input("> to continue...", "\r\n"), {"Select: ", "Q"}},
     "Select: Q\r"},
    {"CrNulAtTheEnterPrompt",
     {{"Select: ", "Y"}, input("> to continue...", std::string("\r\0", 2)), {"Select: ", "Q"}},
     "Select: Q\r"},
    {"AnswerWithCrLfAtTheContinueQuestion",
     {input("Select: ", "y\r\n"), {"Select: ", "Q"}},
     "Select: Q\r"},
    {"NameWithEnter", namedThenLeft("GAME.ZIP\r"), "GAME.ZIP is the file"},
    {"NameWithDeleteInIt", namedThenLeft("GAMEX\x7f.ZIP\r"), "GAMEX\b \b.ZIP\r"},
    {"PastedNameOf60Bytes", namedThenLeft(kPastedName + "\r"), kPastedName + " is the file"},
};

struct Transcripts {
  std::string modem;
  std::string console;
};

Transcripts playCall(const KeysCase& c, LineMode mode, bool oneWrite) {
  DemoNode node;
  node.writeControl();
  DoorOptions options = node.options();
  options.mode = mode;
  options.rawModemLine = false;  // as a BBS hands it over: the door makes it raw itself
  DoorProcess door(options);
  for (const Step& step : c.steps) {
    door.waitFor(Side::Modem, step.await);
    if (!step.isInput || oneWrite) {
      door.send(Side::Modem, step.keys);
      continue;
    }
    // Key by key: each byte in a read of its own, as far as the door is quick enough; the
    // door's answer is the same either way, so a slow door only makes the case weaker.
    for (char byte : step.keys) {
      door.send(Side::Modem, std::string(1, byte));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  EXPECT_EQ(door.waitExit(), 0);
  return {door.transcript(Side::Modem),
          mode == LineMode::consoleAndModem ? door.transcript(Side::Console) : std::string()};
}

class KeysTogether : public ::testing::TestWithParam<std::tuple<KeysCase, LineMode>> {};

TEST_P(KeysTogether, GetThroughAsIfTypedKeyByKey) {
  const auto& [c, mode] = GetParam();
  Transcripts together = playCall(c, mode, true);
  Transcripts keyByKey = playCall(c, mode, false);
  EXPECT_EQ(escapeBytes(together.modem), escapeBytes(keyByKey.modem));
  EXPECT_EQ(escapeBytes(together.console), escapeBytes(keyByKey.console));
  EXPECT_NE(together.modem.find(c.shows), std::string::npos) << escapeBytes(together.modem);
}

INSTANTIATE_TEST_SUITE_P(Inputs, KeysTogether,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(LineMode::consoleAndModem,
                                                              LineMode::stdioTerminal)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == LineMode::stdioTerminal ? "_Stdio"
                                                                                      : "_Device");
                         });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Cursor and function keys as CSI and SS3 sequences at every prompt, on a device, on the stdio
// line of a native door and on a telnet socket: none answers, none is echoed, none goes into
// the name. A bare line feed is Enter, and blanks around the name are not part of it.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct KeysLine {
  const char* name;
  LineMode mode;
  bool controllingTerminal;
};

void PrintTo(const KeysLine& c, std::ostream* out) {
  *out << c.name;
}

class SequencesAtEveryPrompt : public ::testing::TestWithParam<KeysLine> {};

TEST_P(SequencesAtEveryPrompt, AnswerNothingAndShowNothing) {
  DemoNode node;
  node.makeTape({{"TAPELIST.LST", "GAME.ZIP  A game\r\n"}, {"GAME.ZIP", "game bytes"}});
  node.writeControl();
  DoorOptions options = node.options();
  options.mode = GetParam().mode;
  options.controllingTerminal = GetParam().controllingTerminal;
  options.rawModemLine = false;
  auto framing = std::make_shared<telnet::Framing>();
  if (options.mode == LineMode::telnetSocket) options.modemFraming = framing;
  DoorProcess door(options);
  auto typed = [&](const std::string& bytes) {
    door.send(Side::Modem, options.modemFraming ? telnet::framed(bytes) : bytes);
  };

  door.waitFor(Side::Modem, "Select: ");
  typed("\x1b[C\x1bOQY");  // Right, F2, then the answer
  EXPECT_TRUE(door.waitFor(Side::Modem, "> to continue...").starts_with("Y\r"));
  typed("\x1b[1;5C\n");  // Ctrl+Right, then Enter as a bare line feed
  EXPECT_TRUE(door.waitFor(Side::Modem, "Select: ").find("Download Protocol") != std::string::npos);
  typed("\x1b[21~Z");
  EXPECT_TRUE(door.waitFor(Side::Modem, "download? ").starts_with("Z\r"));
  // Left inside the name, its ESC in a read of its own; blanks before and after the name.
  typed(" GA");
  door.waitFor(Side::Modem, " GA");
  typed("\x1b");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  typed("[DME.ZIP  \r");
  EXPECT_TRUE(door.waitFor(Side::Modem, ")o}").starts_with("ME.ZIP  \r"));
  typed("\x1bOSY");
  door.waitFor(Side::Modem, "> to abort...", Seconds(30));
  typed("\x1b[CQ");  // Right, then Q: the C of the sequence must not start the download
  EXPECT_EQ(door.waitExit(), 0);

  const std::string modem = door.transcript(Side::Modem);
  EXPECT_EQ(modem.find('\x1b', modem.find("download? ")), std::string::npos)
      << "no sequence echoed: " << escapeBytes(modem);
  EXPECT_TRUE(modem.ends_with("> to abort...Q\r")) << escapeBytes(modem);
  EXPECT_EQ(count(modem, "Do you wish to continue?"), 1u);
  EXPECT_EQ(count(modem, "> to continue..."), 1u);
  EXPECT_EQ(count(modem, "Enter the Download Protocol"), 1u);
  auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 4u) << "Q logs nothing: " << escapeBytes(node.log());
}

INSTANTIATE_TEST_SUITE_P(Lines, SequencesAtEveryPrompt,
                         ::testing::Values(KeysLine{"Device", LineMode::consoleAndModem, true},
                                           KeysLine{"Stdio", LineMode::stdioTerminal, true},
                                           KeysLine{"StdioWithoutControllingTerminal",
                                                    LineMode::stdioTerminal, false},
                                           KeysLine{"Telnet", LineMode::telnetSocket, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
