/*
 * Sets yellow on each caller channel before any text, then puts out the empty lines and the title,
 * finishing one channel's title lines before starting the next channel's.
 */
#include "Banner.h"

#include <string_view>

#include "channels/ScreenLines.h"

namespace quorvine {

namespace {

constexpr std::string_view kTitleBlock[] = {
    "   Reelfetch",
    "    Version 1.0",
    "Copyright (c) Reelfetch authors",
};

}  // namespace

void showBanner(Door& door) {
  Channels& out = door.channels;
  for (Channel channel : kCallerChannels) {
    out.putText(channel, door.colours.yellow);
    out.endLine(channel);
  }
  emptyLinesEach(out, 5);
  for (Channel channel : kCallerChannels)
    for (std::string_view line : kTitleBlock) lineAt(out, channel, 22, {line});
}

}  // namespace quorvine
