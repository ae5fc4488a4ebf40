#!/usr/bin/env bash
# A Brimlo push and a restic backup of the same deterministic tree, side by
# side: the first backup of each, then an unchanged rerun of each, with the
# wall time and the peak resident memory of every run.
#
# The tree (about 3 GB by default; BRIMLO_CORPUS_MB sets the size of the
# large files part) mixes small text files, documents, incompressible photos,
# large videos and duplicates. Needs the release build (`scripts/setup
# release`) and Debian's restic. Everything lives under a temporary
# directory that is removed at the end unless BRIMLO_KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bench="$root/build/release/bench/bench_push"
[[ -x "$bench" ]] || { echo "build it first: BRIMLO_JOBS=2 scripts/setup release" >&2; exit 1; }
command -v restic >/dev/null || { echo "restic is missing: scripts/setup installs it" >&2; exit 1; }

work=$(mktemp -d)
[[ "${BRIMLO_KEEP:-0}" == 1 ]] || trap 'rm -rf "$work"' EXIT
tree="$work/tree"
large_mb="${BRIMLO_CORPUS_MB:-2600}"

# Deterministic bytes: a keyed stream from openssl, so every run sees the same tree.
bytes() {  # bytes <seed> <count>
  openssl enc -aes-128-ctr -nosalt -pass "pass:$1" -pbkdf2 -iter 1 </dev/zero 2>/dev/null | head -c "$2"
}

echo "making the tree in $tree"
mkdir -p "$tree"/{notes,docs,photos,videos,dups}
for i in $(seq 0 19999); do
  d="$tree/notes/$((i % 200))"
  mkdir -p "$d"
  printf 'note %d\n%s\n' "$i" "$(printf 'line of text %d ' $(seq 1 $((i % 40 + 5))))" >"$d/n$i.txt"
done
for i in $(seq 0 199); do  # documents: compressible, some hundreds of KiB
  yes "Quarterly report $i: figures, tables and prose that compress well." | head -c $(((i % 8 + 1) * 65536)) \
    >"$tree/docs/report$i.txt"
done
photos=$((large_mb * 35 / 100))  # MiB in photos of 2 to 8 MiB
n=0
while ((photos > 0)); do
  size=$(((n % 7) + 2))
  bytes "photo$n" $((size << 20)) >"$tree/photos/p$n.jpg"
  photos=$((photos - size))
  n=$((n + 1))
done
videos=$((large_mb * 55 / 100))
for i in 0 1 2; do bytes "video$i" $(((videos / 3) << 20)) >"$tree/videos/v$i.mov"; done
cp "$tree/videos/v0.mov" "$tree/dups/v0-copy.mov"  # duplicates: whole files seen twice
cp -r "$tree/photos" "$tree/dups/photos-copy" 2>/dev/null || true
du -sh "$tree"

# run <label> <command...>: prints the wall seconds and the peak RSS in MiB.
run() {
  local label=$1
  shift
  local out="$work/time-$label"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$out" "$@" >"$work/log-$label" 2>&1
  end=$(date +%s.%N)
  printf '%-22s %8.2f s  %8.1f MiB\n' "$label" "$(echo "$end - $start" | bc)" "$(echo "$(cat "$out") / 1024" | bc -l)"
}

export RESTIC_PASSWORD="a passphrase long enough"
restic init --repository-version 2 -r "$work/restic" >/dev/null
echo
echo "run                      time        peak RSS"
run restic-first restic -r "$work/restic" backup --compression auto "$tree"
run restic-unchanged restic -r "$work/restic" backup --compression auto "$tree"

# The push benchmark makes a fresh device and storage, pushes the tree, then
# pushes it unchanged three times, in one process; its own figures follow.
BRIMLO_BENCH_CORPUS="$tree" run brimlo-push "$bench" --benchmark_format=console
grep -E "BM_Push" "$work/log-brimlo-push" || cat "$work/log-brimlo-push"
