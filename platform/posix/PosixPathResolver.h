#pragma once
// DOS-like names on a case-sensitive file system. "\" and "/" both separate components; each
// component is the exact entry when it exists, else the entry equal to it ignoring ASCII case
// (the first in byte order when several are, so the choice never depends on directory order).
// Drive letters mean nothing: "C:" is a component like any other. Relative names start at the
// current directory.

#include <optional>
#include <string>
#include <string_view>

namespace quorvine {

// The host path for the DOS name `name`. Every component before the last must be an existing
// directory, else 76 is raised; the last keeps its spelling when no entry matches, so a file
// created there takes the name as given. An empty name raises 52; one holding a zero byte,
// which no host path can carry, raises 64.
std::string resolveDosPath(std::string_view name);

// The same resolution for a name that need not exist: where a component is missing, it and
// the rest keep their spelling (joined with "/"). Raises only for an empty name (52) and a zero
// byte (64). For the paths in command lines, which the programs run then report on.
std::string hostPathAsFarAsItExists(std::string_view name);

// The entry of the host directory `directory` ("" for the current one) equal to `name` ignoring
// ASCII case, the first in byte order when several are; nothing when none is or the directory
// cannot be listed.
std::optional<std::string> entryIgnoringCase(const std::string& directory, const std::string& name);

}  // namespace quorvine
