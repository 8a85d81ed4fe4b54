/*
 * Translates the door's words into a DszCommand in one pass from left to right. A loop takes port,
 * carrier and handshake words in any order until a sender word appears; after it, the order is
 * fixed: that sender's one option if present, then exactly one path. The sender table supplies the
 * protocol and the option handed on, and the argument list is built along the way with the path
 * last. Whatever does not fit raises DszError through one helper, so a returned command is
 * complete.
 */
#include "tools/dsz/DszCommand.h"

#include "include/Text.h"
#include "tools/dsz/DszError.h"

namespace quorvine::dsz {

namespace {

// Marked noreturn because callers rely on it: portNumber ends without a return value, and the
// parser uses `sender` right after refusing a null one.
[[noreturn]] void refuse(const std::string& why) {
  throw DszError(why + " (dsz --help for usage)");
}

struct SenderForm {
  const char* word;
  const char* option;  // the one option DSZ's form carries
  Protocol protocol;
  const char* passedOption;  // what lrzsz gets for it, or nullptr
};

// Words and options must be in lower case here, as they are compared with lowercased input. A null
// last column means that the option is accepted but not handed on.
constexpr SenderForm kSenders[] = {
    {"sz", "-r", Protocol::zmodem, "-r"},
    {"sx", "-c", Protocol::xmodem, nullptr},
    {"sb", "-k", Protocol::ymodem, "-k"},
};

// Compares text, not numbers, so "01" is refused just like "3".
int portNumber(const std::string& word) {
  if (word == "1") return 1;
  if (word == "2") return 2;
  refuse("unknown port \"" + word + "\" (1 or 2)");
}

}  // namespace

DszCommand parseDszCommand(const std::vector<std::string>& words) {
  DszCommand command;
  std::size_t i = 0;
  const SenderForm* sender = nullptr;
  // Stops with i on the first word after the sender. For "port 1 D sz -r /f" that is i = 4, the
  // -r; the option moves it to 5, and the path is then the last of the six words.
  while (i < words.size() && sender == nullptr) {
    // i has already moved on, so the messages below quote words[i - 1], in the letter case it was
    // typed in.
    const std::string word = toLowerAscii(words[i++]);
    if (word == "port") {
      if (i >= words.size()) refuse("port needs a number");
      command.port = portNumber(words[i++]);
    } else if (word == "1" || word == "2") {
      command.port = portNumber(word);
    } else if (word == "d") {
      command.dropOnCarrierLoss = true;
    } else if (word == "handshake") {
      if (i >= words.size()) refuse("handshake needs both, cts or off");
      const std::string mode = toLowerAscii(words[i++]);
      // A later handshake word overrides an earlier one, as a later port does.
      if (mode == "both" || mode == "cts") {
        command.hardwareFlow = true;
      } else if (mode == "off") {
        command.hardwareFlow = false;
      } else {
        refuse("unknown handshake \"" + words[i - 1] + "\"");
      }
    } else {
      for (const SenderForm& form : kSenders) {
        if (word == form.word) sender = &form;
      }
      if (sender == nullptr) refuse("unknown word \"" + words[i - 1] + "\"");
    }
  }
  if (sender == nullptr) refuse("no sz, sx or sb command");
  command.protocol = sender->protocol;
  command.senderArguments.push_back(sender->word);
  // Quiet: no progress reports, only what goes wrong.
  command.senderArguments.push_back("-q");
  // Only the option of this very sender is skipped. In "sz -c /f" the -c is taken for the path,
  // and the command is refused because /f follows it.
  if (i < words.size() && toLowerAscii(words[i]) == sender->option) {
    ++i;
    if (sender->passedOption) command.senderArguments.push_back(sender->passedOption);
  }
  if (i >= words.size()) refuse(std::string(sender->word) + " needs a file to send");
  // The bounds hold for the message: i is inside the list and not its last index, so words[i + 1]
  // exists.
  if (i + 1 != words.size()) refuse("one file only, found \"" + words[i + 1] + "\" after it");
  // Taken as typed, unlike the words before it, since file names depend on letter case.
  command.path = words[i];
  // Has to come before the look at the first character.
  if (command.path.empty()) refuse("empty file name");
  if (command.path[0] == '-') refuse("refusing a file name that begins with '-': " + command.path);
  // For "sz -r /f" the list is now sz, -q, -r, /f.
  command.senderArguments.push_back(command.path);
  return command;
}

// The raw string ends at the first closing parenthesis directly followed by a double quote, so the
// text must not contain that pair.
const char* dszUsage() {
  return R"(usage: dsz [port] N [D] [handshake both|cts|off] (sz [-r] | sx [-c] | sb [-k]) PATH
       dsz --help | --version
Sends PATH to the caller over COM N with lrzsz's senders, in their quiet mode (-q):
  sz -r   Zmodem with resume (lrzsz sz -r)
  sx -c   Xmodem; CRC is negotiated by the receiver (lrzsz sx, without -c, which there
          would mean "send a remote command"). The last block is padded with byte 26.
  sb -k   Ymodem with 1K blocks (lrzsz sb -k)
The line: COM1 is $QUORVINE_COM1 (default /dev/ttyS0), COM2 $QUORVINE_COM2 (default
/dev/ttyS1), in any form of the door's device table: a device path (held with its UUCP
lock in $QUORVINE_LOCK_DIR, default /var/lock, unless the door that started dsz holds
it); "stdio", this program's own standard input and output; "telnet:FD", an inherited
socket carrying telnet (binary mode is asked for, 0xFF travels as IAC IAC); "fd:FD", an
inherited open serial device. A terminal is set raw with 8 data bits and no parity for
the transfer, its speed and stop bits kept, and gets back its settings and descriptor
flags exactly as found on every way out (a device opened here keeps HUPCL off, so that
DTR stays up for the BBS).
  handshake both  hardware flow control (RTS/CTS), when CTS is on at the start (else the
                  transfer goes without, with a note in the error file). The XON/XOFF half
                  of DSZ's "both" is deliberately not set: Zmodem escapes XON/XOFF itself,
                  and in Xmodem and Ymodem the line driver would swallow those bytes.
  D               end the transfer when DCD drops. Devices without modem lines
                  (pseudo-terminals) report no DCD; a line that hangs up ends it anyway.
A caller's cancel (five CANs in Zmodem, two in Xmodem and Ymodem) ends the sender at once
and throws away what waits for the line.
Messages, this program's and the sender's, go to $QUORVINE_ERRORS when it is set, else to
standard error, and never to the caller's line.
Every run is bounded: $DSZ_TIMEOUT seconds, else 600 s or twice the file's time at the
caller's speed ($QUORVINE_CALLER_SPEED, or the line's when slower or unset) plus 120 s,
whichever is longer. A sender past its limit gets SIGTERM, then SIGKILL.
Exit status: 0 only when the sender reports the file sent whole; the sender's own failure
(1, 2, 128); 1 usage or line error; 122 the receiver skipped the file; 123 the caller
cancelled; 124 time limit; 125 carrier lost or line hung up; 127 sender not found;
128+N ended by signal N (the sender, or this program).
)";
}

}  // namespace quorvine::dsz
