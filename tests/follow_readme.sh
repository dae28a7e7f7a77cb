#!/usr/bin/env bash
# Follows README from a fresh clone, as a new user would: scripts/run.sh
# alone (no display: headless, with the simulated devices), the program
# ended again with SIGTERM, then every `sqlite3` command of README's code
# blocks, run from the clone's top folder. Each must succeed (status 0,
# nothing on standard error). Then its installation into a temporary
# DESTDIR, the clone moved away, and the installed program started, ended,
# and "/IS" from it. The clone is of the committed HEAD, in a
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

# README's installation, into a temporary DESTDIR, then the clone moved
# away: the installed program starts in an empty folder with the simulated
# devices and ends again, its collation extension reads its files, and
# "/IS" from it registers its own path.
dest="$tmp/dest"
DESTDIR="$dest" cmake --install build/normal >"$tmp/install.out" 2>&1 || fail "cmake --install: $(cat "$tmp/install.out")"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/normal/CMakeCache.txt)
bin="$dest$prefix/bin/velorn"
cd "$tmp"
mv "$clone" "$clone.moved"
devsim="$clone.moved/build/normal/tools/velorn-devsim"
mkdir -p "$tmp/data" "$tmp/units" "$tmp/runtime"
chmod 700 "$tmp/runtime"
exec 5> >(exec "$devsim" >"$tmp/devsim.log")
for _ in $(seq 100); do [ -s "$tmp/devsim.log" ] && break; sleep 0.05; done
pts=$(head -n 1 "$tmp/devsim.log")
[ -n "$pts" ] || fail "the simulated devices did not start"
(cd "$tmp/data" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM VELORN_COM1="$pts" \
  XDG_RUNTIME_DIR="$tmp/runtime" "$bin" >"$tmp/run.out" 2>&1) &
pid=$!
start=$SECONDS
until grep -q "velorn: ready" "$tmp/run.out"; do
  kill -0 "$pid" 2>/dev/null || fail "the installed program ended before it was ready"
  [ $((SECONDS - start)) -lt 30 ] || fail "the installed program: no \"velorn: ready\" within 30 s"
  sleep 0.2
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
exec 5>&-
[ "$status" -eq 0 ] || fail "the installed program ended with status $status after SIGTERM"
out=$(sqlite3 "$tmp/data/Tasks.tps" ".load $dest$prefix/lib/velorn/cznocase" "PRAGMA integrity_check" 2>&1)
[ "$out" = ok ] || fail "sqlite3 with the installed collation extension: $out"
(cd "$tmp/data" && env -u DISPLAY -u WAYLAND_DISPLAY VELORN_UNIT_DIR="$tmp/units" XDG_RUNTIME_DIR="$tmp/runtime" \
  "$bin" /IS >"$tmp/is.out" 2>&1) || fail "/IS from the installed program: $(cat "$tmp/is.out")"
grep -qxF "ExecStart=\"$bin\" \"SERVICEPATH=$tmp/data\"" "$tmp/units/vELORN.service" ||
  fail "/IS: the unit's ExecStart is not the installed program: $(cat "$tmp/units/vELORN.service")"
echo "readme: installed, the clone moved away: the installed program ran, its extension read Tasks.tps," \
  "and /IS registered $bin" >&2
