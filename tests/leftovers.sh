#!/usr/bin/env bash
# leftovers.sh NAME=VALUE [WHO]
#
# The processes left of a run that marked its own with NAME=VALUE in their
# environment (a mark the processes it starts inherit, also those that
# leave its process group or session; a process's own later changes do not
# hide it). Waits up to 5 s for them to end; then names each on standard
# error ("WHO left a process: PID ARGS"), kills it (it is the run's own) and
# exits 1. Exits 0 when none is left.
set -uo pipefail

[ $# -ge 1 ] && [[ $1 == *=?* ]] || { echo "usage: $0 NAME=VALUE [WHO]" >&2; exit 2; }
mark=$1 who=${2:-the run}
# Not marked itself, nor what it starts to look.
name=${mark%%=*}
[ -z "${!name+x}" ] || exec env -u "$name" "$0" "$@"

# The marked processes but this one (a zombie's environment reads empty:
# it is over, its parent reaps it).
left() {
  grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vxF "$$"
}

pids=""
deadline=$((SECONDS + 5))
while pids=$(left); [ -n "$pids" ] && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.1
done
[ -z "$pids" ] && exit 0
for pid in $pids; do
  echo "$who left a process: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
  kill -KILL "$pid" 2>/dev/null
done
exit 1
