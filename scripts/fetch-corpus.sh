#!/bin/bash
# Fetches the corpus of real MIDI and WAV files that the tests and
# benchmarks use, from the Debian 12 packages the files come from, into
# DIR (DIR/midi/, DIR/wav/ and DIR/MANIFEST.tsv):
#
#   scripts/fetch-corpus.sh DIR [PACKAGE...]
#
# then configure with KORU_CORPUS_DIR=DIR in the environment or
# -DKORU_CORPUS_DIR=DIR.  With PACKAGE names, only those packages' files
# are fetched.  scripts/corpus-sources.tsv lists every file: its name in
# the corpus, its kind, the package, the licence, whether it is odd on
# purpose, its SHA-256 and where the package installs it (PATH:LUMP for a
# lump of a Doom WAD file, "PATH.gz (gunzipped)" for a compressed one).  Each package is downloaded with apt-get
# download (no root needed, but the package lists must be there: apt-get
# update), unpacked with dpkg-deb and removed again; nothing is installed.
# A file whose bytes differ from its SHA-256 (another version of the
# package) is left out.  Exit status 0 when every file asked for is in
# DIR, 1 otherwise, 2 for bad usage.
set -uo pipefail

if [ $# -lt 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  echo "usage: $0 DIR [PACKAGE...]" >&2
  exit 2
fi
list="$(cd "$(dirname "$0")" && pwd)/corpus-sources.tsv"
mkdir -p "$1" || exit 2
dir="$(cd "$1" && pwd)"
shift
if [ $# -gt 0 ]; then
  packages=("$@")
else
  mapfile -t packages < <(tail -n +2 "$list" | cut -f3 | sort -u)
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# python3 -c "$copier" LIST DIR ROOT PACKAGE: copies the listed files of
# PACKAGE, unpacked at ROOT, into DIR; status 1 when one is missing or
# differs.  Without ROOT and PACKAGE: writes DIR/MANIFEST.tsv, the rows of
# every file DIR holds.
copier=$(cat <<'EOF'
import gzip, hashlib, os, struct, sys

list_path, corpus = sys.argv[1], sys.argv[2]
with open(list_path) as f:
    columns = f.readline().rstrip("\n").split("\t")
    rows = [dict(zip(columns, line.rstrip("\n").split("\t"))) for line in f]

if len(sys.argv) == 3:
    with open(os.path.join(corpus, "MANIFEST.tsv"), "w") as f:
        f.write("\t".join(columns) + "\n")
        for row in rows:
            if os.path.isfile(os.path.join(corpus, row["file"])):
                f.write("\t".join(row[c] for c in columns) + "\n")
    sys.exit(0)
root, package = sys.argv[3], sys.argv[4]

def resolve(path):
    """The file path names inside the unpacked package, following
    symbolic links (absolute ones from the package's root)."""
    parts, done = [p for p in path.split("/") if p], []
    for _ in range(1000):
        if not parts:
            return os.path.join(root, *done)
        part = parts.pop(0)
        here = os.path.join(root, *done, part)
        if os.path.islink(here):
            target = os.readlink(here)
            if target.startswith("/"):
                done = []
            parts = [p for p in target.split("/") if p] + parts
        elif part == "..":
            done = done[:-1]
        elif part != ".":
            done.append(part)
    return None

def wad_lump(wad, name):
    """The bytes of the lump called name in a Doom WAD file."""
    with open(wad, "rb") as f:
        data = f.read()
    count, table = struct.unpack_from("<ii", data, 4)
    for i in range(count):
        pos, size, raw = struct.unpack_from("<ii8s", data, table + 16 * i)
        if raw.rstrip(b"\0").decode("latin-1") == name:
            return data[pos:pos + size]
    return None

failed = 0
mine = [row for row in rows if row["source_package"] == package]
if not mine:
    print(f"fetch-corpus: no file of the corpus comes from {package}", file=sys.stderr)
    failed = 1
for row in mine:
    path, lump, gunzip = row["original_path"], None, False
    if path.endswith(" (gunzipped)"):
        path, gunzip = path[:-len(" (gunzipped)")], True
    if ":" in path:
        path, lump = path.rsplit(":", 1)
    source = resolve(path)
    data = None
    if source and os.path.isfile(source):
        if gunzip:
            with gzip.open(source, "rb") as f:
                data = f.read()
        elif lump is None:
            with open(source, "rb") as f:
                data = f.read()
        else:
            data = wad_lump(source, lump)
    if data is None:
        print(f"fetch-corpus: {row['file']}: not in {package} at {row['original_path']}", file=sys.stderr)
        failed += 1
    elif hashlib.sha256(data).hexdigest() != row["sha256"]:
        print(f"fetch-corpus: {row['file']}: the bytes in {package} differ from the list: left out", file=sys.stderr)
        failed += 1
    else:
        target = os.path.join(corpus, row["file"])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
sys.exit(1 if failed else 0)
EOF
)

status=0
n=0
for pkg in "${packages[@]}"; do
  n=$((n + 1))
  echo "fetch-corpus: [$n/${#packages[@]}] $pkg" >&2
  rm -rf "$work/root" "$work"/*.deb
  mkdir -p "$work/root"
  if ! (cd "$work" && apt-get download -q "$pkg" >download.log 2>&1); then
    echo "fetch-corpus: $pkg: apt-get download failed (are the package lists there? apt-get update):" >&2
    cat "$work/download.log" >&2
  elif ! dpkg-deb -x "$work/$pkg"_*.deb "$work/root"; then
    echo "fetch-corpus: $pkg: cannot unpack" >&2
  fi
  python3 -c "$copier" "$list" "$dir" "$work/root" "$pkg" || status=1
done
python3 -c "$copier" "$list" "$dir" || status=1
echo "fetch-corpus: $(($(wc -l <"$dir/MANIFEST.tsv") - 1)) files in $dir" >&2
exit $status
