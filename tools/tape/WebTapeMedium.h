#pragma once
// An archive file on a web server (http, https) or in an object store's bucket (s3, signed with
// AWS Signature V4), read through HTTP range requests: a read at a place starts one GET of the
// bytes from there (of the part expected, where the reader says how much it expects), and reads
// that follow each other stream through it. A server that ignores ranges is read as a stream
// from the start (said once to the sysop). Every GET carries the archive's ETag as If-Match,
// so an archive replaced while it is read fails the read instead of mixing two archives.
// A server that answers "busy" (503, 429) is asked again for a bounded wait, then "tape busy".

#include <memory>
#include <string>

#include "tools/tape/RemoteTapeMedium.h"
#include "tools/tape/TapeMedium.h"
#include "tools/tape/WebTapeName.h"
#include "tools/tape/WebTapeSettings.h"

namespace quorvine::tape {

struct WebTapeAccess {
  WebTapeName name;
  std::string shownName;  // as the sysop wrote it, for messages
  WebTapeSettings settings;
  long stallSeconds = 60;  // a server that sends nothing for this long has stopped answering
};

// Raises TapeError when the archive cannot be opened there.
std::unique_ptr<TapeMedium> openWebTape(const WebTapeAccess& access, const BusyRetry& busy = {});

}  // namespace quorvine::tape
