/*
 * Builds, piece by piece, the transcripts that the console and the modem should have received. The
 * screen builders write through both(), which runs the same steps on the console and then the
 * modem; showIntroduction() adds one piece to the console alone. Each builder appends at the
 * current end, so they must run in the order of the call being played. The dialog functions nest,
 * each longer one starting with the shorter. rightsNoticeIn() works the other way and takes from
 * real modem bytes the text that showBanner() needs.
 */
#include "tests/e2e/ExpectedScreens.h"

namespace e2e {

void showBanner(DualScreen& s, const std::string& rightsNotice) {
  s.both([](Screen& c, const Colours& k) { c.put(k.yellow).end(); });
  s.both([](Screen& c, const Colours&) { c.emptyLines(5); });
  s.both([&](Screen& c, const Colours&) {
    c.tab(22).put("   Reelfetch").end();
    c.tab(22).put("    Version 1.0").end();
    c.tab(22).put(rightsNotice).end();
  });
}

void showIntroduction(DualScreen& s) {
  s.both([](Screen& c, const Colours&) { c.emptyLines(3); });
  // Console only: the modem side gets neither the colour nor this line end. Moving it into both()
  // would change the caller's expected transcript.
  s.console.put(s.colours.blue).end();
  s.both([](Screen& c, const Colours&) {
    for (const char* line :
         {"This is the Reelfetch Program.", "To  use  this program,  download a",
          "file called TAPELIST.LST from this", "or the  General File Area,  by the",
          "way, you can display  the files in", "the General File Area since  it is",
          "a text file."})
      c.tab(15).put(line).end();
    c.emptyLines(2);
  });
}

void askContinue(DualScreen& s) {
  // Key letters are red and the text returns to blue after each; the opening words set no colour
  // and so depend on the one already in force.
  s.both([](Screen& c, const Colours& k) {
    c.tab(10)
        .put("Do you wish to continue?   ")
        .put(k.red)
        .put("Y")
        .put(k.blue)
        .put(")es  ")
        .put(k.red)
        .put("N")
        .put(k.blue)
        .put(")o")
        .end();
    c.end();
    c.tab(10).put("Select: ");
  });
}

// For a single-key answer whose echo ends the line; an echo without a line end goes through
// typeOnBoth().
void echoWithLineEnd(DualScreen& s, const std::string& key) {
  s.both([&](Screen& c, const Colours&) { c.put(key).end(); });
}

void showDelayNotice(DualScreen& s) {
  s.both([](Screen& c, const Colours&) { c.crLines(10); });
  s.both([](Screen& c, const Colours&) {
    for (const char* line : {"Now  that I  see that  you wish to continue",
                             "you  need  to know that when  you  download",
                             "from tape, there will be a 3-5 minute delay",
                             "before the actual download process starts."})
      c.tab(15).put(line).end();
  });
  s.both([](Screen& c, const Colours&) { c.crLines(3); });
  // The first Enter prompt is part of this screen, so a separate askEnter() call expects the
  // prompt a second time.
  askEnter(s);
}

void askEnter(DualScreen& s) {
  s.both([](Screen& c, const Colours& k) {
    c.tab(10).put("Press <").put(k.red).put("Enter").put(k.blue).put("> to continue...");
  });
}

void leaveDelayNotice(DualScreen& s) {
  s.both([](Screen& c, const Colours&) { c.crLines(10); });
}

void askProtocol(DualScreen& s) {
  s.both([](Screen& c, const Colours& k) {
    c.tab(15).put("Enter the Download Protocol").end();
    c.end();
    // The colour comes before the six blanks, which belong to the red text; with the blanks first
    // the byte order would differ.
    c.tab(15).put(k.red).put("      Z").put(k.blue).put(")modem").end();
    c.tab(15).put(k.red).put("      X").put(k.blue).put(")modem").end();
    c.tab(15).put(k.red).put("      Y").put(k.blue).put(")modem").end();
    c.tab(15).put(k.red).put("      Q").put(k.blue).put(")uit").end();
    c.end();
    c.tab(15).put("Select: ");
  });
}

void afterProtocol(DualScreen& s) {
  s.both([](Screen& c, const Colours&) { c.emptyLines(2); });
}

void askFileName(DualScreen& s) {
  s.both([](Screen& c, const Colours&) {
    c.tab(10).put("What is the name of the file you wish to download? ");
  });
}

void typeOnBoth(DualScreen& s, const std::string& text) {
  s.both([&](Screen& c, const Colours&) { c.put(text); });
}

void askConfirmation(DualScreen& s, const std::string& fileName) {
  s.both([&](Screen& c, const Colours& k) {
    c.end();
    c.tab(5)
        .put(k.green)
        .put(fileName)
        .put(k.blue)
        .put(" is the file you wish to download, correct?  {")
        .put(k.red)
        .put("Y")
        .put(k.blue)
        .put(")es or ")
        .put(k.red)
        .put("N")
        .put(k.blue)
        .put(")o}");
  });
}

void showWorking(DualScreen& s) {
  // The screen has 29 line ends in all: 15 here, four in the block with the texts and ten after
  // it.
  for (int i = 0; i < 15; ++i) s.both([](Screen& c, const Colours&) { c.end(); });
  s.both([](Screen& c, const Colours& k) {
    c.tab(30).put(k.yellow).put(k.blink).put("W o r k i n g . . .").end();
    c.put(k.yellow);
    c.end().end();
    c.tab(20).put(" Please don't hang up this takes time!").end();
  });
  for (int i = 0; i < 10; ++i) s.both([](Screen& c, const Colours&) { c.end(); });
}

void offerTransfer(DualScreen& s, const std::string& fileName) {
  s.both([&](Screen& c, const Colours& k) {
    c.tab(10)
        .put(k.green)
        .put(fileName)
        .put(k.blue)
        .put(" has been restored for downloading...")
        .end();
    // No line end follows this prompt; the echo of the answer brings it, as in dialogToTransfer().
    c.tab(10)
        .put("Press <")
        .put(k.red)
        .put("C")
        .put(k.blue)
        .put("> to start the download, <")
        .put(k.red)
        .put("Q")
        .put(k.blue)
        .put("> to abort...");
  });
}

void transferComplete(DualScreen& s, const std::string& bbsName) {
  s.both([&](Screen& c, const Colours& k) {
    c.put(k.blue)
        .put("Transfer complete, returning to ")
        .put(k.yellow)
        .put(bbsName)
        .put(" ...")
        .end();
  });
}

void notAvailable(DualScreen& s, const std::string& fileName, const std::string& bbsName) {
  s.both([&](Screen& c, const Colours& k) {
    c.tab(12).put(k.green).put(fileName).put(k.blue).put(" is not available for download!").end();
  });
  s.both([](Screen& c, const Colours&) { c.emptyLines(2); });
  // Unlike askEnter(), this prompt is followed by a line end.
  s.both([&](Screen& c, const Colours& k) {
    c.tab(15)
        .put("Press <")
        .put(k.red)
        .put("Enter")
        .put(k.blue)
        .put("> to return to ")
        .put(k.yellow)
        .put(bbsName)
        .put(" ...")
        .end();
  });
}

void keyboardTimeout(DualScreen& s) {
  s.both(
      [](Screen& c, const Colours&) { c.put("Keyboard timeout...  Returning to BBS...").end(); });
}

void dialogToProtocol(DualScreen& s, const std::string& notice) {
  showBanner(s, notice);
  showIntroduction(s);
  askContinue(s);
  echoWithLineEnd(s, "Y");
  showDelayNotice(s);
  // The caller's Enter has no echo step of its own, unlike the Y above; these lines are what
  // follows it.
  leaveDelayNotice(s);
  askProtocol(s);
}

void dialogToConfirmation(DualScreen& s, const std::string& notice, const std::string& protocol,
                          const std::string& fileName) {
  dialogToProtocol(s, notice);
  // The key is expected exactly as given, so pass `protocol` in the form the door echoes.
  echoWithLineEnd(s, protocol);
  afterProtocol(s);
  askFileName(s);
  // The echo of the name stops at the carriage return; askConfirmation() opens with the line end
  // that follows.
  typeOnBoth(s, fileName + "\r");
  askConfirmation(s, fileName);
}

void dialogToTransfer(DualScreen& s, const std::string& notice, const std::string& protocol,
                      const std::string& fileName) {
  dialogToConfirmation(s, notice, protocol, fileName);
  // No line end after this Y, since showWorking() opens with its own.
  typeOnBoth(s, "Y");
  showWorking(s);
  offerTransfer(s, fileName);
  echoWithLineEnd(s, "C");
}

std::string rightsNoticeIn(const std::string& modemBytes) {
  const std::string version = "    Version 1.0";
  size_t at = modemBytes.find(version);
  if (at == std::string::npos) return {};
  size_t start = at + version.size();
  // Passes over the end of the version line, whatever mix of CR and LF it is.
  while (start < modemBytes.size() && (modemBytes[start] == '\r' || modemBytes[start] == '\n'))
    ++start;
  // Skips the indent that tab(22) stands for, 21 blanks at most, so blanks of the notice itself
  // are kept: of 24 blanks, three stay in the result.
  for (int blanks = 0; blanks < 21 && start < modemBytes.size() && modemBytes[start] == ' ';
       ++blanks)
    ++start;
  size_t end = modemBytes.find('\r', start);
  // Without a closing carriage return, the notice runs to the end of the bytes.
  return modemBytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace e2e
