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
# name (the door reads regular files only, never a link).
#
# TAPE, when the BBS does not set it, names the archive below; edit it for your node.
set -e
node=$1
if [ -n "${2:-}" ]; then
  cp "$2" "$node/$(basename "$2")"
fi
cd "$node"
export QUORVINE_COM2=stdio
export TAPE="${TAPE:-/srv/backup/files.tar}"
exec quorvine QUORVINE.CTL
