#!/bin/bash
# Fuzzes the WAV/RAW loader with libFuzzer for a given time (not run by CI).
#
#   scripts/fuzz-wav.sh [SECONDS]      (default 60)
#
# Needs clang (Debian: apt-get install clang; libFuzzer comes with it).
# The working corpus grows in build-fuzz/wav-corpus (seeded with sounds/
# and the test fixtures); crashes, leaks and timeouts land in
# build-fuzz/wav-finds/.  Keep a find as a regression: reduce it
# (-minimize_crash=1), copy it to tests/digital/fixtures/NAME.wav, fix
# the loader; test_digital's DigitalCorpus.FuzzFinds loads every fixture.
#
# A data chunk is taken at the length the file really holds, whatever its
# header states (up to 4 GB), so a 4 KB input never needs more than a
# few KB: the malloc limit is kept low, and an allocation that follows the
# stated length instead is reported as a find.
set -euo pipefail
SECONDS_TO_RUN="${1:-60}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$ROOT/build-fuzz"
CXX="${CXX:-$(command -v clang++ || command -v clang++-14 || true)}"
if [ -z "$CXX" ]; then
  echo "fuzz-wav.sh: clang++ not found (apt-get install clang)" >&2
  exit 2
fi
mkdir -p "$OUT/wav-corpus" "$OUT/wav-finds"
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT/include" -I"$ROOT/platform/include" \
  "$ROOT/fuzz/wav/fuzz_wav.cpp" "$ROOT/lib/digital/dig_load.cpp" \
  -o "$OUT/fuzz_wav"
cp -n "$ROOT"/sounds/*.wav "$OUT/wav-corpus/" 2>/dev/null || true
cp -n "$ROOT"/tests/digital/fixtures/* "$OUT/wav-corpus/" 2>/dev/null || true
cd "$OUT/wav-finds"
exec "$OUT/fuzz_wav" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 \
  -malloc_limit_mb=64 -rss_limit_mb=4096 -timeout=20 \
  -artifact_prefix="$OUT/wav-finds/" "$OUT/wav-corpus"
