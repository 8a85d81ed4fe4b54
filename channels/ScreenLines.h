#pragma once
// The layout words of the caller's screens, for the door's dialogs, the restore and transfer
// screens and the error trap alike: a line at a column, a prompt at a column, an empty line, a
// carriage-return line. Items are written one after another with putText (the activity log's
// lines too).

#include <initializer_list>
#include <string_view>

#include "Channels.h"

namespace quorvine {

using Items = std::initializer_list<std::string_view>;

// The two channels the caller's screens go to, in the order they are written.
inline constexpr Channel kCallerChannels[] = {LocalScreen, ModemChannel};

inline void putItems(Channels& channels, Channel channel, Items items) {
  for (std::string_view item : items) channels.putText(channel, item);
}

// tabTo, the items, no line end: the cursor stays behind the last item.
inline void promptAt(Channels& channels, Channel channel, int column, Items items) {
  channels.tabTo(channel, column);
  putItems(channels, channel, items);
}

// tabTo, a colour, then text the caller typed (a file name) through putCallerText; the cursor
// stays behind it.
inline void callerTextAt(Channels& channels, Channel channel, int column, std::string_view colour,
                         std::string_view text) {
  channels.tabTo(channel, column);
  channels.putText(channel, colour);
  channels.putCallerText(channel, text);
}

inline void lineAt(Channels& channels, Channel channel, int column, Items items) {
  promptAt(channels, channel, column, items);
  channels.endLine(channel);
}

// A carriage return followed by a line end; on the local screen it looks like an empty line.
inline void carriageReturnLine(Channels& channels, Channel channel) {
  channels.putText(channel, "\r");
  channels.endLine(channel);
}

// `count` empty lines, each to the local screen and then to the modem.
inline void emptyLinesEach(Channels& channels, int count) {
  for (int i = 0; i < count; ++i)
    for (Channel channel : kCallerChannels) channels.endLine(channel);
}

inline void carriageReturnLinesEach(Channels& channels, int count) {
  for (int i = 0; i < count; ++i)
    for (Channel channel : kCallerChannels) carriageReturnLine(channels, channel);
}

}  // namespace quorvine
