#!/bin/bash
# Fuzzes the music path with libFuzzer for a given time (not run by CI):
# MIDI_Load, MIDI_Play and the sequencer on the virtual PC in
# deterministic time, each song played for at most 10 virtual seconds.
#
#   scripts/fuzz-midi.sh [SECONDS [LIBFUZZER-OPTIONS...]]   (default 60)
#
# for example `scripts/fuzz-midi.sh 600 -fork=4` for four processes.
#
# Needs clang (apt-get install -y clang).  Builds the library, the virtual
# PC and fuzz/midi with AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage into build-fuzz-midi/, seeds from songs/, the MIDI
# corpus (when present) and tests/midi/regress/, and leaves any crashing,
# leaking or hanging input in build-fuzz-midi/artifacts/.  Keep each find
# as a small file in tests/midi/regress/ (with its fault in the test that
# plays it) once the library is mended.
set -euo pipefail
SECONDS_TO_RUN="${1:-60}"
shift || true
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$ROOT/build-fuzz-midi"
CORPUS_DIR="${KORU_CORPUS_DIR:-$ROOT/../shared/corpus}"
CXX="${CXX_FUZZ:-clang++}"
CC="${CC_FUZZ:-clang}"

if ! command -v "$CXX" >/dev/null; then
  echo "fuzz-midi: $CXX not found; install it with: apt-get install -y clang" >&2
  exit 1
fi

mkdir -p "$OUT"
cmake -S "$ROOT" -B "$OUT" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORU_SANITIZE=ON -DKORU_FUZZ=ON \
  -DKORU_TESTS=OFF -DKORU_BENCH=OFF \
  >"$OUT/configure.log" 2>&1 ||
  { echo "fuzz-midi: configure failed, see $OUT/configure.log" >&2; exit 1; }
cmake --build "$OUT" --target fuzz_midi -j8 >"$OUT/build.log" 2>&1 ||
  { echo "fuzz-midi: build failed, see $OUT/build.log" >&2; tail -20 "$OUT/build.log" >&2; exit 1; }

# Seeds: the project's song, the smaller corpus songs and the earlier finds.
mkdir -p "$OUT/seeds" "$OUT/work" "$OUT/artifacts"
cp -n "$ROOT"/songs/*.mid "$OUT/seeds/"
if [ -d "$CORPUS_DIR/midi" ]; then
  find "$CORPUS_DIR/midi" -name '*.mid' -size -16k -exec cp -n {} "$OUT/seeds/" \;
fi
if compgen -G "$ROOT/tests/midi/regress/*.mid" >/dev/null; then
  cp -n "$ROOT"/tests/midi/regress/*.mid "$OUT/seeds/"
fi

cd "$OUT"
exec ./fuzz_midi -max_total_time="$SECONDS_TO_RUN" -max_len=16384 -timeout=30 \
  -rss_limit_mb=4096 -dict="$ROOT/fuzz/midi/midi.dict" \
  -artifact_prefix="$OUT/artifacts/" "$@" work seeds
