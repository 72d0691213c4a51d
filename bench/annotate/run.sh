#!/usr/bin/env bash
# Annotation upload benchmark: one content whose annotation folder holds 100 MiB in 2,000 files.
#
#   shelfcore  the host stand-in runs TS_updateAnnotationData for the content (library load and
#              start-up, marking, 7za into a temporary zip, reading it, the HTTPS upload to the
#              service stand-in, clearing the flag)
#   commands   `7za a -tzip` of the same folder, then `curl --data-binary @zip` to the same
#              service path
#
# Both run alternately in one run against the same service; the median of each and their ratio
# are printed (curl without "Expect: 100-continue", like the library). Usage:
#   bash bench/annotate/run.sh [--files N] [--mib M] [--runs R]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
FILES=2000
MIB=100
RUNS=5
while [ $# -gt 0 ]; do
  case "$1" in
    --files) FILES=$2; shift 2 ;;
    --mib) MIB=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--mib M] [--runs R]" >&2; exit 64 ;;
  esac
done
BUILD_DIR=${SHELF_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target shelfcore shelfhost >/dev/null
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
PYTHON=${SHELF_PYTHON:-python3}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/shelf-annotate-bench.XXXXXX")
SERVICE_PID=""
cleanup() {
  if [ -n "$SERVICE_PID" ]; then kill "$SERVICE_PID" 2>/dev/null || true; wait "$SERVICE_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/app/lib" "$WORK/app/bin" "$WORK/config" "$WORK/service" "$WORK/tmp" "$WORK/home"
cp "$BUILD_DIR/core/libshelfcore.so" "$WORK/app/lib/"
ln -s /usr/bin/7za "$WORK/app/lib/7za"
cp "$BUILD_DIR/tools/shelfhost/shelfhost" "$WORK/app/bin/"

# The folder: FILES files of MIB MiB in all, in 20 sub-folders; each file half random bytes and
# half text, so the archiver has both kinds of data to pack.
FOLDER="$WORK/annotations/BENCH-1"
"$PYTHON" - "$FOLDER" "$FILES" "$MIB" <<'EOF'
import os, random, sys
folder, files, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
total = mib * 1024 * 1024
rng = random.Random(20240601)
text = b"".join(b'{"page": %d, "range": [%d, %d], "colour": "yellow"}\n' % (i, i * 3, i * 7)
                for i in range(4000))
for i in range(files):
    size = total // files + (1 if i < total % files else 0)
    half = size // 2
    body = rng.randbytes(half) + (text * (size // len(text) + 1))[: size - half]
    path = os.path.join(folder, "part-%02d" % (i % 20), "annotation-%04d.bin" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(body)
EOF

"$PYTHON" "$ROOT/tests/fixtures/service.py" --dir "$WORK/service" >"$WORK/service/log" 2>&1 &
SERVICE_PID=$!
for _ in $(seq 1 200); do
  [ -f "$WORK/service/ready.json" ] && break
  sleep 0.1
done
[ -f "$WORK/service/ready.json" ] || { echo "the service stand-in did not start"; exit 1; }
PORT=$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$WORK/service/ready.json")
printf '{"routes": {"POST /Tessary/UpdateAnnotationData": {"body": "<Response><Status>19200</Status><StatusDescription>OK</StatusDescription></Response>"}}}' \
  >"$WORK/service/scenario.json"
printf '[Setting]\nlicense_host=127.0.0.1:%s\nlicense_port=443\nproxy_type=0\ntimeout=600\n' "$PORT" \
  >"$WORK/config/config.ini"

export SSL_CERT_FILE="$WORK/service/ca.pem" TMPDIR="$WORK/tmp" HOME="$WORK/home"
export XDG_CONFIG_HOME="$WORK/home/config"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY DISPLAY
HOST="$WORK/app/bin/shelfhost"

# The library's start-up makes the databases; then the content and its annotation row.
"$HOST" annotate NONE >/dev/null || true
"$PYTHON" - "$WORK/contents/contents" "$FOLDER" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO library_contents(download_id, file_type) VALUES('BENCH-1', '6')")
db.execute("INSERT INTO library_annotation(download_id, data, updated, last_modify)"
           " VALUES('BENCH-1', ?, 0, '')", (sys.argv[2],))
db.commit()
EOF

now() { date +%s.%N; }
SHELF_TIMES=()
CMD_TIMES=()
for run in $(seq 1 "$RUNS"); do
  : >"$WORK/service/requests.jsonl"
  start=$(now)
  "$HOST" annotate BENCH-1 >"$WORK/host.log" 2>&1 || { cat "$WORK/host.log"; exit 1; }
  end=$(now)
  grep -q "result 0" "$WORK/host.log" || { cat "$WORK/host.log"; exit 1; }
  uploads=$(grep -c UpdateAnnotationData "$WORK/service/requests.jsonl" || true)
  [ "$uploads" = 1 ] || { echo "expected one upload, the service got $uploads"; exit 1; }
  SHELF_TIMES+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')")

  : >"$WORK/service/requests.jsonl"
  rm -f "$WORK/tmp/bench.zip"
  start=$(now)
  7za a -y -tzip "$WORK/tmp/bench.zip" -- "$FOLDER/*" >/dev/null
  curl -sS --fail -H "Expect:" --cacert "$SSL_CERT_FILE" --data-binary "@$WORK/tmp/bench.zip" -o /dev/null \
    "https://127.0.0.1:$PORT/Tessary/UpdateAnnotationData"
  end=$(now)
  rm -f "$WORK/tmp/bench.zip"
  CMD_TIMES+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')")
  printf 'run %d: shelfcore %.2f s, 7za + curl %.2f s\n' "$run" "${SHELF_TIMES[-1]}" "${CMD_TIMES[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
S=$(median "${SHELF_TIMES[@]}")
C=$(median "${CMD_TIMES[@]}")
FOLDER_BYTES=$(du -sb "$FOLDER" | cut -f1)
printf '\nfolder: %d files, %d bytes\n' "$FILES" "$FOLDER_BYTES"
printf 'shelfcore annotation pass   median %.2f s\n' "$S"
printf '7za a -tzip + curl          median %.2f s\n' "$C"
awk -v s="$S" -v c="$C" 'BEGIN {printf "ratio shelfcore / commands  %.3f\n", s / c}'
