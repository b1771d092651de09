#!/bin/bash
# scripts/fetch-corpus.sh against stand-in packages: an apt-get on PATH
# that "downloads" packages built here from the corpus's own files, so the
# test needs no network and checks every byte.
#   freedm       its 25 songs as lumps of a Doom WAD file;
#   ardour-data  its file behind a relative symbolic link in the package;
#   nyquist      two of its three files compressed with gzip;
#   dclock       its file with one byte changed: left out, status 1.
# Exit status 77 (skipped) without the corpus or dpkg-deb.
#   fetch_corpus_test.sh SOURCE_DIR CORPUS_DIR WORK_DIR
set -uo pipefail
src=$1 corpus=$2 work=$3
list=$src/scripts/corpus-sources.tsv
if [ ! -f "$corpus/midi/ardour-data__click.mid" ] || ! command -v dpkg-deb >/dev/null; then
  echo "skipped: no corpus at $corpus, or no dpkg-deb"
  exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work/trees" "$work/bin" || exit 1

# The packages' trees.
python3 - "$list" "$corpus" "$work/trees" <<'EOF' || fail "cannot build the packages"
import gzip, os, struct, sys
list_path, corpus, trees = sys.argv[1:]
rows = [l.rstrip("\n").split("\t") for l in open(list_path)][1:]
def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)
lumps = []
for file, kind, pkg, lic, odd, sha, where in rows:
    data = open(os.path.join(corpus, file), "rb").read() if pkg in ("freedm", "ardour-data", "dclock", "nyquist") else None
    if pkg == "freedm":
        wad, name = where.rsplit(":", 1)
        lumps.append((name, data))
    elif pkg == "ardour-data":
        d, base = os.path.split(where)
        put(trees + "/ardour-data" + d + "-real/" + base, data)
        os.symlink(os.path.basename(d) + "-real", trees + "/ardour-data" + d)
    elif pkg == "nyquist" and where.endswith(" (gunzipped)"):
        put(trees + "/nyquist" + where[:-len(" (gunzipped)")], gzip.compress(data, mtime=0))
    elif pkg == "nyquist":
        put(trees + "/nyquist" + where, data)
    elif pkg == "dclock":
        put(trees + "/dclock" + where, data[:100] + bytes([data[100] ^ 1]) + data[101:])
# A PWAD: header, the lumps, then the directory.
body, table = b"", b""
for name, data in [("MAP01", b"\0" * 10)] + lumps:
    table += struct.pack("<ii8s", 12 + len(body), len(data), name.encode())
    body += data
put(trees + "/freedm" + wad, b"PWAD" + struct.pack("<ii", len(lumps) + 1, 12 + len(body)) + body + table)
EOF
for pkg in freedm ardour-data nyquist dclock; do
  mkdir -p "$work/trees/$pkg/DEBIAN"
  printf 'Package: %s\nVersion: 1.0\nArchitecture: all\nMaintainer: test <test@example.org>\nDescription: stand-in\n' \
    "$pkg" >"$work/trees/$pkg/DEBIAN/control"
  dpkg-deb -b --root-owner-group "$work/trees/$pkg" "$work/${pkg}_1.0_all.deb" >/dev/null || fail "dpkg-deb -b $pkg"
done
cat >"$work/bin/apt-get" <<EOF
#!/bin/sh
# apt-get download PKG: copies the stand-in package into the directory.
[ "\$1" = download ] || exit 100
for a in "\$@"; do case "\$a" in download|-*) ;; *)
  cp "$work/\${a}_1.0_all.deb" . 2>/dev/null || { echo "E: Unable to locate package \$a"; exit 100; }
esac; done
EOF
chmod +x "$work/bin/apt-get"

# A first fetch: every good file, byte for byte, and not the changed one.
out=$work/corpus
PATH="$work/bin:$PATH" "$src/scripts/fetch-corpus.sh" "$out" freedm ardour-data nyquist dclock >"$work/log" 2>&1
status=$?
cat "$work/log"
[ $status -eq 1 ] || fail "status $status with a changed file, not 1"
grep -q "wav/dclock__bell.wav: the bytes in dclock differ" "$work/log" || fail "no word of the changed file"
[ ! -e "$out/wav/dclock__bell.wav" ] || fail "the changed file was kept"
n=0
while IFS=$'\t' read -r file kind pkg rest; do
  case "$pkg" in freedm|ardour-data|nyquist)
    cmp -s "$corpus/$file" "$out/$file" || fail "$file differs from the corpus"
    n=$((n + 1)) ;;
  esac
done < <(tail -n +2 "$list")
[ $n -eq 29 ] || fail "$n files checked, not 29"

# The manifest: the list's header and rows, for the files DIR holds.
expect() { head -1 "$list"; grep -P '\t(freedm|ardour-data|nyquist)\t' "$list"; }
diff <(expect) "$out/MANIFEST.tsv" || fail "MANIFEST.tsv is not the list's rows of the files fetched"

# A second fetch of one package into the same folder: status 0, and the
# manifest still holds the files fetched before.
PATH="$work/bin:$PATH" "$src/scripts/fetch-corpus.sh" "$out" ardour-data >"$work/log" 2>&1 || fail "status $? on a clean fetch"
diff <(expect) "$out/MANIFEST.tsv" || fail "MANIFEST.tsv lost the files fetched before"
echo "fetch-corpus: every check passed"
