#pragma once
// Which tape names mean a drive or an archive file on another machine, read as GNU tar, cpio
// and mt read them: `[user@]host:path` when a colon comes before the first slash. A name that
// begins with "/" or "./" has its slash first and so is always local; --force-local keeps every
// name local (an archive file whose own name holds a colon).

#include <optional>
#include <string>
#include <string_view>

namespace quorvine::tape {

struct RemoteTapeName {
  std::string user;  // empty: the remote shell's own default
  std::string host;
  std::string path;  // opened there as given: a relative path starts in the login directory
  bool operator==(const RemoteTapeName&) const = default;
};

// Nothing for a local name. A remote name that cannot be used (no host, no path, a newline,
// which the protocol uses as its separator) raises TapeError(usage).
std::optional<RemoteTapeName> parseRemoteTapeName(std::string_view name, bool forceLocal);

// The remote tape as one local file name ("host:_dev_nst0"), for the lock and the catalogue
// that stand for it on this machine. Different tapes give different names.
std::string remoteTapeFileName(const RemoteTapeName& name);

}  // namespace quorvine::tape
