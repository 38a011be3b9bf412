#!/bin/sh
# Runs a command in a System V IPC namespace of its own where the system allows
# it (as root): the message queues that the daemons of its runs leave when a
# test kills a run outright end with the command instead of staying on the
# machine. The command and everything it starts see one another's queues.
if unshare --ipc true 2>/dev/null; then exec unshare --ipc -- "$@"; fi
exec "$@"
