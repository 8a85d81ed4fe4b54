#!/bin/sh
# native-door.sh NODE-DIRECTORY [DROP-FILE]
#
# Starts Reelfetch as a native door of a Linux BBS: the BBS gives the door the caller's line
# as its standard input, output and error (a pseudo-terminal of the BBS's own), or names the
# caller's telnet socket in DOOR32.SYS.
#
# NODE-DIRECTORY holds the node's QUORVINE.CTL, with commPort COM2: and a callerDataPath in
# that directory. When the BBS writes its drop file elsewhere (a per-node temporary
# directory), give that file as DROP-FILE: it is copied into NODE-DIRECTORY under its own
# name (the door reads regular files only, never a link); a DROP-FILE that is already there
# is used as it is.
#
# The caller's line is this script's standard error: its own failures go to the system log.
#
# TAPE, when the BBS does not set it, names the archive below; edit it for your node.
set -e
node=$1
fail() {
  logger -t quorvine "native-door.sh: $*" 2>/dev/null || :
  exit 1
}
if [ -n "${2:-}" ] && ! [ "$2" -ef "$node/$(basename "$2")" ]; then
  cp "$2" "$node/$(basename "$2")" 2>/dev/null || fail "cannot copy $2 into $node"
fi
cd "$node" 2>/dev/null || fail "no node directory $node"
export QUORVINE_COM2=stdio
export TAPE="${TAPE:-/srv/backup/files.tar}"
exec quorvine QUORVINE.CTL
