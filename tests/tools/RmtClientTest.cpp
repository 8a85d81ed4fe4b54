// The remote tape protocol client against a scripted server: the exact requests, the answers
// however they are cut into pieces, and every way an answer can be wrong.

#include <gtest/gtest.h>

#include <deque>

#include "tools/tape/RmtClient.h"

namespace quorvine::tape {
namespace {

// Answers each expected request with its scripted reply, handed out `piece` bytes at a time.
class ScriptedServer : public RmtChannel {
 public:
  // The bytes of one send() call are compared with the request whole, so the client must send each
  // request in a single call.
  struct Exchange {
    std::string request;
    std::string reply;
  };
  // The default piece of 1 MiB is longer than every reply scripted here, so then only the caller's
  // buffer can cut a reply.
  ScriptedServer(std::vector<Exchange> script, std::size_t piece = 1 << 20)
      : script_(script.begin(), script.end()), piece_(piece) {}

  // The bytes are recorded before the script is looked at, so sent() also shows a request that was
  // turned away. A wrong request fails the test but still gets its reply, which keeps the later
  // exchanges in step.
  bool send(std::string_view bytes) override {
    sent_ += bytes;
    if (script_.empty()) return false;  // the server has gone
    EXPECT_EQ(bytes, script_.front().request);
    pending_ += script_.front().reply;
    script_.pop_front();
    return true;
  }
  // With nothing pending this returns 0 instead of waiting, which is how a script shows a
  // connection that ended in mid-answer.
  std::size_t receive(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, piece_, pending_.size()});
    pending_.copy(buffer, n);
    pending_.erase(0, n);
    return n;
  }
  const std::string& sent() const { return sent_; }

 private:
  std::deque<Exchange> script_;
  std::size_t piece_;
  std::string pending_;
  std::string sent_;
};

// The probe "L0\n1\n" tells the orders apart: as whence 0, offset 1 it lands on 1; as offset 0,
// whence 1 it stays at 0. "L0\n0\n" then goes back to the start and means the same in both orders.
const std::vector<ScriptedServer::Exchange> kReadingAFile = {
    {"O/srv/backup.tar\n0\n", "A0\n"},
    {"I8\n1\n", "E25\nInappropriate ioctl for device\n"},
    {"L0\n1\n", "A1\n"},  // whence first: it went to offset 1
    {"L0\n0\n", "A0\n"},
    {"L2\n0\n", "A30000\n"},
    {"L0\n20480\n", "A20480\n"},
    {"R10240\n", "A5\nhello"},
    {"R10240\n", "A0\n"},
    {"C\n", "A0\n"},
};

void readAFile(RmtClient& client) {
  client.open("/srv/backup.tar");
  try {
    client.tapeOperation(8, 1);  // MTNOP
    ADD_FAILURE() << "a file took a tape operation";
  } catch (const RmtError& error) {
    EXPECT_EQ(error.kind(), RmtError::Kind::refused);
    EXPECT_EQ(error.remoteErrno(), 25);
    EXPECT_STREQ(error.what(), "Inappropriate ioctl for device");
    EXPECT_EQ(error.request(), "tape operation 8 (I)");
  }
  client.probeSeekOrder();
  EXPECT_EQ(client.seekOrder(), RmtSeekOrder::whenceFirst);
  EXPECT_EQ(client.seek(0, 2), 30000u);
  EXPECT_EQ(client.seek(20480, 0), 20480u);
  char buffer[10240];
  // Five bytes for a request of 10240 are a short record, not an error; the answer of 0 to the
  // next read is the end.
  ASSERT_EQ(client.read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(client.read(buffer, sizeof buffer), 0u);
  client.close();
}

TEST(RmtClient, SpeaksTheProtocolHoweverTheAnswersArriveCut) {
  // Pieces of 1 part every digit from the next, and pieces of 3 spread "A30000\n" over at least
  // three receives, so a number must be gathered up to its newline.
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE("answers in pieces of " + std::to_string(piece));
    ScriptedServer server(kReadingAFile, piece);
    RmtClient client(server);
    readAFile(client);
  }
}

TEST(RmtClient, SeeksInTheOrderAnOffsetFirstServerReads) {
  ScriptedServer server({
      {"L0\n1\n", "A0\n"},  // offset 0 from the current place: the BSD order
      {"L0\n0\n", "A0\n"},
      {"L20480\n0\n", "A20480\n"},
      {"L0\n2\n", "A30000\n"},
  });
  RmtClient client(server);
  client.probeSeekOrder();
  EXPECT_EQ(client.seekOrder(), RmtSeekOrder::offsetFirst);
  EXPECT_EQ(client.seek(20480, 0), 20480u);
  EXPECT_EQ(client.seek(0, 2), 30000u);
}

TEST(RmtClient, TapeOperations) {
  ScriptedServer server({
      {"I6\n1\n", "A0\n"},
      {"I1\n4\n", "A0\n"},
      {"I3\n17\n", "E5\nInput/output error\n"},
      {"I8\n1\n", "A0\n"},
  });
  RmtClient client(server);
  client.tapeOperation(6, 1);
  client.tapeOperation(1, 4);
  try {
    // The message line after E5 has to be read as well, or it would be taken for the answer to the
    // next operation.
    client.tapeOperation(3, 17);
    ADD_FAILURE() << "a refused operation passed";
  } catch (const RmtError& error) {
    EXPECT_EQ(error.kind(), RmtError::Kind::refused);
    EXPECT_EQ(error.remoteErrno(), 5);
    EXPECT_EQ(error.request(), "tape operation 3 (I)");
  }
  client.tapeOperation(8, 1);  // a refusal leaves the stream usable
}

struct BadAnswer {
  const char* title;
  std::string reply;  // to "R10240\n"
  // lost when the bytes stop before the answer is complete, garbled when the bytes that came
  // cannot be an answer.
  RmtError::Kind kind;
};

TEST(RmtClient, AWrongAnswerBreaksTheStreamForGood) {
  // CutMidRecord promises 10240 bytes and brings 9. MoreThanAskedFor would overrun the 10240-byte
  // buffer. EndlessLine has no newline, like CutMidLine, yet must be garbled: the client has to
  // give up on the line's length before the bytes run out.
  const BadAnswer cases[] = {
      {"CutMidRecord", "A10240\nonly this", RmtError::Kind::lost},
      {"CutMidLine", "A10", RmtError::Kind::lost},
      {"CutMidMessage", "E5\nInput/out", RmtError::Kind::lost},
      {"NotTheProtocol", "bash: /etc/rmt: No such file or directory\n", RmtError::Kind::garbled},
      {"NoNumber", "A\n", RmtError::Kind::garbled},
      {"MoreThanAskedFor", "A20000\n" + std::string(20000, 'x'), RmtError::Kind::garbled},
      {"NegativeCount", "A-1\n", RmtError::Kind::garbled},
      {"EndlessLine", "A" + std::string(100000, '1'), RmtError::Kind::garbled},
  };
  for (const BadAnswer& c : cases) {
    SCOPED_TRACE(c.title);
    ScriptedServer server({{"R10240\n", c.reply}});
    RmtClient client(server);
    char buffer[10240];
    try {
      client.read(buffer, sizeof buffer);
      ADD_FAILURE() << "accepted the answer";
    } catch (const RmtError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
      EXPECT_EQ(error.request(), "a read of 10240 bytes (R)");
    }
    // Nothing more is asked of a stream that has lost its place.
    const std::size_t sentBefore = server.sent().size();
    // The script is used up, so a second request would throw as well; only the unchanged size of
    // sent() shows that none was made.
    EXPECT_THROW(client.read(buffer, sizeof buffer), RmtError);
    EXPECT_EQ(server.sent().size(), sentBefore);
  }
}

TEST(RmtClient, AServerThatHasGoneIsALostConnection) {
  // With an empty script the very first send() returns false.
  ScriptedServer server({});
  RmtClient client(server);
  try {
    client.open("/dev/nst0");
    ADD_FAILURE() << "opened through a closed connection";
  } catch (const RmtError& error) {
    EXPECT_EQ(error.kind(), RmtError::Kind::lost);
  }
}

}  // namespace
}  // namespace quorvine::tape
