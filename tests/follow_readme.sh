#!/usr/bin/env bash
# Follows README from a fresh clone, as a new user would: scripts/run.sh
# alone (no display: headless, with the simulated devices), the program
# ended again with SIGTERM, then every `sqlite3` command of README's code
# blocks, run from the clone's top folder. Each must succeed (status 0,
# nothing on standard error). The clone is of the committed HEAD, in a
# throwaway folder that is removed at the end.
# VELORN_README_KEEP=1 keeps the folder; VELORN_README_LIMIT is the limit in
# seconds for the build and start (600).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
limit=${VELORN_README_LIMIT:-600}
tmp=$(mktemp -d /tmp/velorn-readme-XXXXXX)
clone="$tmp/velorn"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  [ "${VELORN_README_KEEP:-}" = 1 ] || rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "readme: FAILED: $*" >&2
  [ -f "$tmp/run.out" ] && sed 's/^/  run: /' "$tmp/run.out" >&2
  exit 1
}

# With ccache, the clone's build shares the cache with a build of the same
# sources elsewhere (paths taken relative to the clone's folder): only the
# time of the build changes.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$tmp" CCACHE_NOHASHDIR=1
fi

echo "readme: a fresh clone in $clone" >&2
git clone -q "$root" "$clone"
cd "$clone"

# The commands first: a README without them is a failure too.
mapfile -d '' commands < <(awk '
  function flush() { if (cmd != "") { printf "%s%c", cmd, 0; cmd = "" } }
  /^    / { line = substr($0, 5) } !/^    / { line = ""; if (heredoc == "") flush() }
  heredoc != "" { cmd = cmd "\n" line; if (line == heredoc) { heredoc = ""; flush() } next }
  cont { cmd = cmd "\n" line; cont = (line ~ /\\$/); if (!cont) flush(); next }
  line ~ /^sqlite3 / {
    cmd = line
    if (match(line, /<<-?'\''?[A-Za-z_]+'\''?$/)) {
      heredoc = substr(line, RSTART, RLENGTH); gsub(/[<\x27-]/, "", heredoc)
    } else if (line ~ /\\$/) cont = 1
    else flush()
  }
  END { flush() }' README.md)
[ "${#commands[@]}" -ge 3 ] || fail "README holds ${#commands[@]} sqlite3 commands, expected at least 3"

# scripts/run.sh, headless, in the background; the program's own pid is
# run.sh's (it execs the program at its end).
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM scripts/run.sh >"$tmp/run.out" 2>&1 &
pid=$!
start=$SECONDS
until grep -q "velorn: ready" "$tmp/run.out"; do
  kill -0 "$pid" 2>/dev/null || fail "scripts/run.sh ended before the program was ready"
  [ $((SECONDS - start)) -lt "$limit" ] || fail "no \"velorn: ready\" within $limit s"
  sleep 0.5
done
head -n 1 "$tmp/run.out" | grep -q "^run: building " || fail "run.sh did not say first that it builds"
echo "readme: scripts/run.sh built and started the program in $((SECONDS - start)) s" >&2
[ -f run/velorn.ico ] || fail "run/velorn.ico missing"
sim=$(cat run/devsim.pid)

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status after SIGTERM"
for _ in $(seq 100); do
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$sim" 2>/dev/null || fail "the simulated devices still run (pid $sim)"

n=0
for c in "${commands[@]}"; do
  n=$((n + 1))
  echo "readme: command $n: ${c%%$'\n'*}" >&2
  err=$(bash -euo pipefail -c "$c" 2>&1 >"$tmp/cmd$n.out") || fail "command $n ended with status $?: $c
$err"
  [ -z "$err" ] || fail "command $n said on standard error: $err"
done
echo "readme: all $n sqlite3 commands of README succeeded" >&2
