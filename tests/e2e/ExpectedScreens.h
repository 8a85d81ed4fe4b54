#pragma once
// The door's screens as both channels should carry them, one builder per screen, written from
// the screen descriptions (texts, columns, colours, which side gets what). A test strings them
// together in the order of the call it plays and compares whole transcripts.

#include <string>

#include "tests/e2e/Screen.h"

namespace e2e {

struct DualScreen {
  Screen console = Screen::console();
  Screen modem = Screen::modem();
  Colours colours;

  template <typename Write>
  DualScreen& both(Write write) {
    write(console, colours);
    write(modem, colours);
    return *this;
  }
};

// The banner up to its third line; that line is a rights notice of the door's own wording,
// which the test takes from the transcript.
void showBanner(DualScreen& s, const std::string& rightsNotice);
void showIntroduction(DualScreen& s);
void askContinue(DualScreen& s);
void echoWithLineEnd(DualScreen& s, const std::string& key);
void showDelayNotice(DualScreen& s);  // up to the first Enter prompt
void askEnter(DualScreen& s);         // the Enter prompt (again)
void leaveDelayNotice(DualScreen& s);
void askProtocol(DualScreen& s);
void afterProtocol(DualScreen& s);
void askFileName(DualScreen& s);
void typeOnBoth(DualScreen& s, const std::string& text);  // the editor's echo
void askConfirmation(DualScreen& s, const std::string& fileName);
void showWorking(DualScreen& s);
void offerTransfer(DualScreen& s, const std::string& fileName);
void transferComplete(DualScreen& s, const std::string& bbsName);
void notAvailable(DualScreen& s, const std::string& fileName, const std::string& bbsName);
void keyboardTimeout(DualScreen& s);

// From the banner to the protocol menu, with the answers Y and Enter.
void dialogToProtocol(DualScreen& s, const std::string& notice);
// The whole road from the banner to the confirmation question, with the answers Y, Enter, the
// protocol key and the name.
void dialogToConfirmation(DualScreen& s, const std::string& notice, const std::string& protocol,
                          const std::string& fileName);
// On from there through the restore to the start-or-abort prompt, answered Y and then C.
void dialogToTransfer(DualScreen& s, const std::string& notice, const std::string& protocol,
                      const std::string& fileName);

// The banner's rights notice as the door wrote it on the caller's line (empty when not there).
std::string rightsNoticeIn(const std::string& modemBytes);

}  // namespace e2e
