// The device table's entries and defaults, read the one way for the door and the adapters.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/LineName.h"

namespace quorvine {
namespace {

// The kind is settled by the prefix alone and the number is judged apart from it. So "telnet:x"
// stays a telnet entry with fd -1 and does not fall back to being a path. A number counts only
// when all the text after the colon is digits: "telnet:0012" gives 12, while a sign, a space or a
// trailing letter gives -1. 2147483647 still fits an int; one more gives -1 too, with no wrapping.
TEST(LineNames, ReadEveryFormOfTheTable) {
  const struct {
    const char* entry;
    LineName::Kind kind;
    int fd;
    // Filled for a device alone; the other kinds must leave it empty.
    const char* path;
  } cases[] = {
      {"stdio", LineName::Kind::standardIo, -1, ""},
      {"telnet:5", LineName::Kind::telnet, 5, ""},
      {"telnet:0012", LineName::Kind::telnet, 12, ""},
      {"telnet:", LineName::Kind::telnet, -1, ""},
      {"telnet:x", LineName::Kind::telnet, -1, ""},
      {"telnet: 4", LineName::Kind::telnet, -1, ""},
      {"telnet:-1", LineName::Kind::telnet, -1, ""},
      {"telnet:+1", LineName::Kind::telnet, -1, ""},
      {"telnet:5x", LineName::Kind::telnet, -1, ""},
      {"telnet:2147483647", LineName::Kind::telnet, 2147483647, ""},
      {"telnet:2147483648", LineName::Kind::telnet, -1, ""},
      {"telnet:99999999999", LineName::Kind::telnet, -1, ""},
      {"fd:0", LineName::Kind::descriptor, 0, ""},
      {"fd:3", LineName::Kind::descriptor, 3, ""},
      {"fd:17", LineName::Kind::descriptor, 17, ""},
      {"fd:", LineName::Kind::descriptor, -1, ""},
      {"fd: 3", LineName::Kind::descriptor, -1, ""},
      {"fd:3x", LineName::Kind::descriptor, -1, ""},
      {"/dev/ttyUSB0", LineName::Kind::device, -1, "/dev/ttyUSB0"},
      // Only the exact words and prefixes are forms; anything else is a path.
      {"STDIO", LineName::Kind::device, -1, "STDIO"},
      {"TELNET:5", LineName::Kind::device, -1, "TELNET:5"},
      {"./telnet:5", LineName::Kind::device, -1, "./telnet:5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const LineName name = readLineName(c.entry);
    EXPECT_EQ(name.kind, c.kind);
    EXPECT_EQ(name.fd, c.fd);
    EXPECT_EQ(name.path, c.path);
    // The entry is kept as it was written, even where its number was refused.
    EXPECT_EQ(name.entry, c.entry);
  }
}

TEST(LineNames, DescriptorKindsWriteTheirPrefix) {
  EXPECT_EQ(descriptorPrefix(LineName::Kind::telnet), "telnet:");
  EXPECT_EQ(descriptorPrefix(LineName::Kind::descriptor), "fd:");
  // Kinds that carry no descriptor number have an empty prefix.
  EXPECT_EQ(descriptorPrefix(LineName::Kind::device), "");
  EXPECT_EQ(descriptorPrefix(LineName::Kind::standardIo), "");
  // What a prefix writes reads back as its kind.
  for (const auto kind : {LineName::Kind::telnet, LineName::Kind::descriptor}) {
    // Reads back "telnet:7" and "fd:7", so the writing and the reading of a prefix cannot drift
    // apart.
    const LineName name = readLineName(std::string(descriptorPrefix(kind)) + "7");
    EXPECT_EQ(name.kind, kind);
    EXPECT_EQ(name.fd, 7);
  }
}

TEST(LineNames, TheTableIsTheVariablesElseTheSerialPorts) {
  // Stands in for the environment. The returned lambda holds its own copy of the map, so it
  // outlives the argument. A missing name gives nullopt, which keeps unset distinct from set but
  // empty.
  const auto lookupIn = [](std::map<std::string, std::string> values) -> EnvironmentLookup {
    return [values](const char* name) -> std::optional<std::string> {
      const auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  };
  // The index counts from 0 and the variable names from 1, while the default ports count from 0:
  // index 0 goes with QUORVINE_COM1 and /dev/ttyS0.
  EXPECT_STREQ(tableVariable(0), "QUORVINE_COM1");
  EXPECT_STREQ(tableVariable(1), "QUORVINE_COM2");
  const auto none = lookupIn({});
  EXPECT_EQ(tableEntry(0, none), "/dev/ttyS0");
  EXPECT_EQ(tableEntry(1, none), "/dev/ttyS1");
  // An empty variable counts as unset.
  const auto empty = lookupIn({{"QUORVINE_COM1", ""}, {"QUORVINE_COM2", ""}});
  EXPECT_EQ(tableEntry(0, empty), "/dev/ttyS0");
  EXPECT_EQ(tableEntry(1, empty), "/dev/ttyS1");
  // A set value comes back as plain text; "stdio" is not interpreted at this step.
  const auto set = lookupIn({{"QUORVINE_COM1", "/dev/ttyUSB0"}, {"QUORVINE_COM2", "stdio"}});
  EXPECT_EQ(tableEntry(0, set), "/dev/ttyUSB0");
  EXPECT_EQ(tableEntry(1, set), "stdio");
}

}  // namespace
}  // namespace quorvine
