#pragma once
// `quorvine-ctl check`: a node checked end to end as the door would run it with this process's
// environment and account, before the first caller comes in.

#include <functional>
#include <optional>
#include <string>

#include "CheckReport.h"
#include "platform/Environment.h"

namespace quorvine::ctl {

// The environment of this process.
EnvironmentLookup processEnvironment();

// Every check of the node whose control file is `controlPath`, in the order the door meets
// them: the control file's fields, the directories, the caller data, the port, the programs,
// the tape and its catalogue, the command lines.
CheckReport checkNode(const std::string& controlPath, const EnvironmentLookup& environment);

}  // namespace quorvine::ctl
