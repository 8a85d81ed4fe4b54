#include "tools/dsz/DszCommand.h"

#include "tools/dsz/DszError.h"

namespace quorvine::dsz {

namespace {

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

[[noreturn]] void refuse(const std::string& why) {
  throw DszError(why + " (dsz --help for usage)");
}

struct SenderForm {
  const char* word;
  const char* option;  // the one option DSZ's form carries
  Protocol protocol;
  const char* passedOption;  // what lrzsz gets for it, or nullptr
};

constexpr SenderForm kSenders[] = {
    {"sz", "-r", Protocol::zmodem, "-r"},
    {"sx", "-c", Protocol::xmodem, nullptr},
    {"sb", "-k", Protocol::ymodem, "-k"},
};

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
  while (i < words.size() && sender == nullptr) {
    const std::string word = lowered(words[i++]);
    if (word == "port") {
      if (i >= words.size()) refuse("port needs a number");
      command.port = portNumber(words[i++]);
    } else if (word == "1" || word == "2") {
      command.port = portNumber(word);
    } else if (word == "d") {
      command.dropOnCarrierLoss = true;
    } else if (word == "handshake") {
      if (i >= words.size()) refuse("handshake needs both, cts or off");
      const std::string mode = lowered(words[i++]);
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
  if (i < words.size() && lowered(words[i]) == sender->option) {
    ++i;
    if (sender->passedOption) command.senderArguments.push_back(sender->passedOption);
  }
  if (i >= words.size()) refuse(std::string(sender->word) + " needs a file to send");
  if (i + 1 != words.size()) refuse("one file only, found \"" + words[i + 1] + "\" after it");
  command.path = words[i];
  if (command.path.empty()) refuse("empty file name");
  if (command.path[0] == '-') refuse("refusing a file name that begins with '-': " + command.path);
  command.senderArguments.push_back(command.path);
  return command;
}

const char* dszUsage() {
  return R"(usage: dsz [port] N [D] [handshake both|cts|off] (sz [-r] | sx [-c] | sb [-k]) PATH

Sends PATH to the caller over COM N with lrzsz's senders:
  sz -r   Zmodem with resume (lrzsz sz -r)
  sx -c   Xmodem; CRC is negotiated by the receiver (lrzsz sx, without -c, which there
          would mean "send a remote command"). The last block is padded with byte 26.
  sb -k   Ymodem with 1K blocks (lrzsz sb -k)

Port: COM1 is $QUORVINE_COM1 (default /dev/ttyS0), COM2 $QUORVINE_COM2 (default
/dev/ttyS1); the value "stdio" uses this program's own standard input and output.
The line is set raw; its speed and framing stay as the door set them; HUPCL is cleared
so that DTR stays up for the BBS after the transfer.
  handshake both  hardware flow control (RTS/CTS). The XON/XOFF half of DSZ's "both" is
                  deliberately not set: Zmodem escapes XON/XOFF itself, and in Xmodem and
                  Ymodem the line driver would swallow those bytes of the data.
  D               end the sender when DCD drops during the transfer. Devices without
                  modem lines (pseudo-terminals) report no DCD, so there it does nothing.

Every run is bounded: $DSZ_TIMEOUT seconds, else 600 s or twice the file's time on the
line at its speed plus 120 s, whichever is longer. A sender past its limit gets SIGTERM,
then SIGKILL.

Exit status: the sender's; 1 usage or device error; 124 time limit; 125 carrier lost;
127 sender not found; 128+N sender ended by signal N.
)";
}

}  // namespace quorvine::dsz
