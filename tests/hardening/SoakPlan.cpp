#include "tests/hardening/SoakPlan.h"

#include <signal.h>

#include <random>

namespace hardening {

namespace {

using e2e::LineMode;

struct WayChoice {
  Way way;
  int weight;
  std::vector<Point> points;
};

const std::vector<Point> kPrompts = {Point::continueQuestion, Point::enterPrompt,
                                     Point::protocolMenu,     Point::fileName,
                                     Point::confirmation,     Point::transferPrompt};

std::vector<Point> with(std::vector<Point> points, std::initializer_list<Point> more) {
  points.insert(points.end(), more);
  return points;
}

// Whole calls weigh most: they carry the transfers whose bytes are compared.
const std::vector<WayChoice>& wayChoices() {
  static const std::vector<WayChoice> choices = {
      {Way::whole, 2, {Point::end}},
      {Way::callerQuits,
       1,
       {Point::continueQuestion, Point::protocolMenu, Point::fileName, Point::confirmation,
        Point::transferPrompt, Point::notAvailable}},
      {Way::hangUp, 2,
       with(kPrompts, {Point::banner, Point::restore, Point::transfer, Point::notAvailable})},
      {Way::sighup, 1,
       with(kPrompts, {Point::banner, Point::restore, Point::transfer, Point::notAvailable})},
      {Way::sigterm, 1,
       with(kPrompts, {Point::banner, Point::restore, Point::transfer, Point::notAvailable})},
      // F10 is no hot key while `tape` or `dsz` runs, nor in the not-available notice.
      {Way::hotKey, 1, with(kPrompts, {Point::banner})},
      {Way::timeout, 1, with(kPrompts, {Point::notAvailable})},
      {Way::cancel, 1, {Point::transfer}},
      {Way::killTape, 1, {Point::restore}},
      {Way::killDsz, 1, {Point::transfer}},
  };
  return choices;
}

const char* const kHotKeys[] = {"\x1b[21~", "\x1b[21;2~", "\x1b[21;5~", "\x1b[21;3~", "\x1b[34~"};

// A caller's hang-up at a prompt of the COM2 line may be noticed only when the keyboard
// timeout's message cannot be sent.
bool waitsForTheTimeout(const CallPlan& plan) {
  if (plan.mode != LineMode::consoleAndModem) return false;
  return plan.point != Point::restore && plan.point != Point::transfer &&
         plan.point != Point::notAvailable;
}

}  // namespace

const char* wayName(Way way) {
  static const char* const names[] = {"whole call",  "caller quits", "hang-up", "SIGHUP",
                                      "SIGTERM",     "F10",          "timeout", "caller cancel",
                                      "tape killed", "dsz killed"};
  return names[static_cast<int>(way)];
}

const char* pointName(Point point) {
  static const char* const names[] = {
      "banner",    "continue question",    "Enter prompt", "protocol menu",
      "file name", "confirmation",         "restore",      "transfer prompt",
      "transfer",  "not-available notice", "end"};
  return names[static_cast<int>(point)];
}

SoakTapeLayout soakTapeLayout() {
  SoakTapeLayout layout;
  // Sizes around the block sizes of the protocols: under, at and over 128 and 1024 bytes.
  const size_t sizes[] = {1,    127,  128,  129,  1000, 1024, 1025, 2048,
                          3000, 4096, 5000, 6143, 7000, 8192, 9001, 12000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string number = std::to_string(i + 1);
    layout.smallMembers.push_back("SOAK" + std::string(2 - number.size(), '0') + number + ".ZIP");
    layout.smallSizes.push_back(sizes[i]);
  }
  layout.largeMember = "BIGONE.ZIP";
  layout.largeSize = 4 * 1024 * 1024;
  layout.missingMember = "NOSUCH.ZIP";
  return layout;
}

CallPlan planCall(uint64_t seed, size_t index, const SoakTapeLayout& tape,
                  const FastClocks& clocks) {
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + index);
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  CallPlan plan;
  plan.index = index;

  int total = 0;
  for (const auto& choice : wayChoices()) total += choice.weight;
  int pick = static_cast<int>(below(static_cast<size_t>(total)));
  const WayChoice* chosen = &wayChoices().front();
  for (const auto& choice : wayChoices()) {
    if (pick < choice.weight) {
      chosen = &choice;
      break;
    }
    pick -= choice.weight;
  }
  plan.way = chosen->way;
  plan.point = chosen->points[below(chosen->points.size())];
  plan.mode = plan.way == Way::hotKey || below(2) == 0 ? LineMode::consoleAndModem
                                                       : LineMode::stdioTerminal;
  // lrzsz's Xmodem receiver waits a second before its first block, and the Ymodem receiver a
  // second at the start, the end of the file and the end of the batch: Zmodem, which does not,
  // has most of the calls, Ymodem the fewest.
  plan.protocol = std::string(1, "zzzzzxxy"[below(8)]);

  if (plan.point == Point::restore) {
    plan.member = tape.largeMember;
    plan.memberSize = tape.largeSize;
  } else if (plan.point == Point::notAvailable) {
    plan.member = tape.missingMember;
  } else {
    const size_t which = below(tape.smallMembers.size());
    plan.member = tape.smallMembers[which];
    plan.memberSize = tape.smallSizes[which];
  }
  // A short name ends the call, so a caller who quits there stops before the sixth character.
  const size_t mostTyped = plan.way == Way::callerQuits ? 5 : plan.member.size();
  plan.typedOfName = below(mostTyped + 1);
  plan.cutAfter = plan.memberSize > 0 ? below(plan.memberSize) : 0;
  plan.killSignal = below(2) == 0 ? SIGKILL : SIGTERM;
  plan.hotKeySequence = kHotKeys[below(std::size(kHotKeys))];
  plan.delayMicros = plan.point == Point::restore ? static_cast<int>(below(150'000))
                                                  : static_cast<int>(below(3'000));
  plan.holdTapeThroughout = below(4) == 0;
  if (plan.way == Way::timeout)
    plan.clock = clocks.timeout;
  else if (plan.way == Way::hangUp && waitsForTheTimeout(plan))
    plan.clock = clocks.hangUp;
  return plan;
}

std::string describe(const CallPlan& plan) {
  std::string text = "call " + std::to_string(plan.index) + ": " + wayName(plan.way) + " at the " +
                     pointName(plan.point);
  if (plan.point == Point::fileName)
    text += " (" + std::to_string(plan.typedOfName) + " characters typed)";
  if (plan.point == Point::transfer) text += " (after " + std::to_string(plan.cutAfter) + " bytes)";
  if (plan.point == Point::restore)
    text += std::string(" (") + (plan.holdTapeThroughout ? "while tape waits" : "tape let go") +
            ", " + std::to_string(plan.delayMicros / 1000) + " ms)";
  if (plan.way == Way::killTape || plan.way == Way::killDsz)
    text += plan.killSignal == SIGKILL ? " with SIGKILL" : " with SIGTERM";
  text += plan.mode == e2e::LineMode::stdioTerminal ? ", stdio line" : ", COM2 line and console";
  text += ", " + plan.protocol + "-modem, " + plan.member;
  if (!plan.clock.empty()) text += ", clock " + plan.clock;
  return text;
}

}  // namespace hardening
