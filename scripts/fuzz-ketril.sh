#!/bin/bash
# Fuzzes ketril's loader and listing with libFuzzer for a given time.
#
#   scripts/fuzz-ketril.sh [seconds]     (default 60)
#
# Needs clang (apt-get install -y clang); not part of CI.  Builds into
# build-fuzz-ketril/, seeds from the MIDI corpus (when present) and from
# tests/ketril/regress/, and leaves any crashing input in
# build-fuzz-ketril/artifacts/.  Keep each find as a small file in
# tests/ketril/regress/ so the robustness test lists it from then on.
set -euo pipefail
SECONDS_TO_RUN="${1:-60}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$ROOT/build-fuzz-ketril"
CORPUS_DIR="${KORU_CORPUS_DIR:-$ROOT/../shared/corpus}"
CXX="${CXX_FUZZ:-clang++}"

if ! command -v "$CXX" >/dev/null; then
  echo "fuzz-ketril: $CXX not found; install it with: apt-get install -y clang" >&2
  exit 1
fi

mkdir -p "$OUT/seeds" "$OUT/work" "$OUT/artifacts"
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT/include" -I"$ROOT/tools/ketril" \
  "$ROOT/fuzz/ketril/fuzz_ketril.cpp" \
  "$ROOT/tools/ketril/loader.cpp" "$ROOT/tools/ketril/listing.cpp" "$ROOT/tools/ketril/voices.cpp" \
  -o "$OUT/fuzz_ketril"

# Seeds: the smaller corpus songs and the earlier finds.
if [ -d "$CORPUS_DIR/midi" ]; then
  find "$CORPUS_DIR/midi" -name '*.mid' -size -16k -exec cp -n {} "$OUT/seeds/" \;
fi
if compgen -G "$ROOT/tests/ketril/regress/*.mid" >/dev/null; then
  cp -n "$ROOT"/tests/ketril/regress/*.mid "$OUT/seeds/"
fi

cd "$OUT"
./fuzz_ketril -max_total_time="$SECONDS_TO_RUN" -max_len=16384 -timeout=10 \
  -artifact_prefix="$OUT/artifacts/" work seeds
