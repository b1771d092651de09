#!/usr/bin/env python3
"""Offline MIDI render benchmark: midiplay -w against the bare Nuked OPL3
core and against adplay -e nuked.

Renders each song to a WAV file with both programs, one after the other,
and prints per song the length of the music, each program's real-time
factor (seconds of sound per second of wall time) and peak memory (max
RSS), then the totals and the ratio of the two real-time factors.

The yardstick of the render's cost is the FM core itself: nuked_loop
replays the song's FM writes (a KORU_DRO capture taken in a run of its
own) into one bare core and generates as many samples as the render did
(its length at the chip's 49716 Hz), nothing else.  midiplay's CPU time
is printed as a multiple of that loop's, per song and in all (goal: at
most 1.10), each the least of --repeat runs, as the machine's other load
only ever adds.  adplay is no yardstick for this: it runs the core twice per
output sample.

adplay's MIDI player renders format 1 files as silence, so the comparison
runs on format 0 songs: the corpus's format 0 files (the odd ones
flagged nonconforming left out) and the project's own song.

Then renders the first song 1, 4, 16 and 64 times over (midiplay -n) and
prints the peak memory of each: it should not grow with the length of the
music (goal: the four within 1 MB of each other).

    bench_midi.py --midiplay build/midiplay [--nuked-loop build/nuked_loop]
                  [--corpus DIR] [--song FILE] [--work DIR]
                  [--adplay adplay] [--limit N]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import time


def smf_format(path):
    try:
        with open(path, "rb") as f:
            head = f.read(14)
    except OSError:
        return None
    if len(head) < 14 or head[:4] != b"MThd":
        return None
    return struct.unpack(">H", head[8:10])[0]


def wav_seconds(path):
    """Length of a PCM WAV file from its fmt and data chunks."""
    try:
        with open(path, "rb") as f:
            data = f.read(4096)
            total = os.fstat(f.fileno()).st_size
    except OSError:
        return 0.0
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return 0.0
    pos, rate, block = 12, 0, 0
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            _, ch, rate, _, block = struct.unpack("<HHIIH", data[pos + 8:pos + 22])
        elif cid == b"data":
            size = min(size, total - pos - 8)
            return size / float(rate * block) if rate and block else 0.0
        pos += 8 + size + (size & 1)
    return 0.0


def measure(cmd, env=None, work="/tmp", cpu=None):
    """Runs a command; returns (ok, wall seconds, peak RSS in MB, stderr).
    The peak memory comes from GNU time (the child's own maximum resident
    set), so this script's own size does not leak into the figure.  `cpu`,
    a list, gets the child's CPU seconds (user + system) appended."""
    stats = os.path.join(work, "bench-time.txt")
    timer = ["/usr/bin/time", "-f", "%M %U %S", "-o", stats] if os.path.exists("/usr/bin/time") else []
    start = time.perf_counter()
    proc = subprocess.run(timer + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    wall = time.perf_counter() - start
    rss, used = 0.0, wall
    try:
        with open(stats) as f:
            fields = f.read().strip().splitlines()[-1].split()
            rss = float(fields[0]) / 1024.0
            used = float(fields[1]) + float(fields[2])
    except (OSError, ValueError, IndexError):
        pass
    if cpu is not None:
        cpu.append(used)
    return proc.returncode == 0, wall, rss, proc.stderr.decode(errors="replace")


def wav_frames(path):
    """Frames of a 48 kHz 16-bit stereo WAV file (4 bytes a frame)."""
    return int(round(wav_seconds(path) * 48000))


def core_cost(nuked_loop, midiplay, song, kwav, env, work, repeat):
    """CPU seconds of the bare core producing the render's samples (the
    least of `repeat` runs), or None."""
    dro = os.path.join(work, "bench-core.dro")
    denv = dict(env)
    denv["KORU_DRO"] = dro
    scratch = os.path.join(work, "bench-core.wav")
    ok, _, _, _ = measure([midiplay, "-w", scratch, song], denv, work)
    for p in (scratch,):
        if os.path.exists(p):
            os.remove(p)
    if not ok:
        return None
    samples = wav_frames(kwav) * 49716 // 48000
    cpu = []
    for _ in range(repeat):
        ok, _, _, _ = measure([nuked_loop, str(samples), dro], None, work, cpu)
        if not ok:
            break
    os.remove(dro)
    return min(cpu) if ok else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--midiplay", required=True)
    ap.add_argument("--nuked-loop", default=None)
    ap.add_argument("--adplay", default=shutil.which("adplay") or "adplay")
    ap.add_argument("--corpus", default=os.path.join(os.path.dirname(__file__), "../../../shared/corpus/midi"))
    ap.add_argument("--song", action="append", default=[])
    ap.add_argument("--work", default="/tmp")
    ap.add_argument("--limit", type=int, default=0, help="at most N songs")
    ap.add_argument("--repeat", type=int, default=3,
                    help="CPU times beside the core: the least of N runs of each (default 3)")
    args = ap.parse_args()

    songs = list(args.song)
    if os.path.isdir(args.corpus):
        manifest = os.path.join(args.corpus, "..", "MANIFEST.tsv")
        odd = set()
        if os.path.exists(manifest):
            with open(manifest) as f:
                cols = f.readline().rstrip("\n").split("\t")
                for line in f:
                    row = dict(zip(cols, line.rstrip("\n").split("\t")))
                    if row.get("odd"):
                        odd.add(os.path.basename(row["file"]))
        for name in sorted(os.listdir(args.corpus)):
            p = os.path.join(args.corpus, name)
            if name not in odd and smf_format(p) == 0:
                songs.append(p)
    else:
        print(f"corpus not found at {args.corpus}: own song only", file=sys.stderr)
    if args.limit:
        songs = songs[:args.limit]
    have_adplay = shutil.which(args.adplay) is not None
    if not have_adplay:
        print(f"{args.adplay} not found: midiplay figures only", file=sys.stderr)

    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ)
    env.pop("KORU_DRO", None)
    env.pop("KORU_DSP_WAV", None)
    env.setdefault("KORU_CARD", "sb16")

    have_core = args.nuked_loop is not None and os.path.exists(args.nuked_loop)
    print(f"{'song':44} {'music s':>8} | {'midiplay RTF':>12} {'MB':>6} | {'x core':>6} | {'adplay RTF':>10} {'MB':>6}")
    tot = {"k_music": 0.0, "k_wall": 0.0, "a_music": 0.0, "a_wall": 0.0, "k_cpu": 0.0, "core_cpu": 0.0}
    peak_k = peak_a = 0.0
    for song in songs:
        base = os.path.splitext(os.path.basename(song))[0]
        kwav = os.path.join(args.work, base + ".koru.wav")
        awav = os.path.join(args.work, base + ".adplay.wav")
        kcpu = []
        ok, wall, rss, err = measure([args.midiplay, "-w", kwav, song], env, args.work, kcpu)
        for _ in range(args.repeat - 1 if ok and have_core else 0):
            measure([args.midiplay, "-w", kwav, song], env, args.work, kcpu)
        if not ok:
            print(f"{base[:44]:44} midiplay failed: {err.strip().splitlines()[-1] if err.strip() else '?'}")
            continue
        kmusic = wav_seconds(kwav)
        line = f"{base[:44]:44} {kmusic:8.1f} | {kmusic / wall:12.1f} {rss:6.1f} |"
        tot["k_music"] += kmusic
        tot["k_wall"] += wall
        peak_k = max(peak_k, rss)
        core = core_cost(args.nuked_loop, args.midiplay, song, kwav, env, args.work, args.repeat) if have_core else None
        if core:
            line += f" {min(kcpu) / core:6.2f} |"
            tot["k_cpu"] += min(kcpu)
            tot["core_cpu"] += core
        else:
            line += f" {'-':>6} |"
        if have_adplay:
            ok, awall, arss, err = measure([args.adplay, "-e", "nuked", "-O", "disk", "-d", awav, "-o", "-q", song],
                                           None, args.work)
            amusic = wav_seconds(awav)
            if ok and amusic > 0:
                line += f" {amusic / awall:10.1f} {arss:6.1f}"
                tot["a_music"] += amusic
                tot["a_wall"] += awall
                peak_a = max(peak_a, arss)
            else:
                line += f" {'failed':>10}"
        print(line, flush=True)
        for p in (kwav, awav):
            if os.path.exists(p):
                os.remove(p)

    if tot["k_wall"] > 0:
        krtf = tot["k_music"] / tot["k_wall"]
        print(f"\nmidiplay: {tot['k_music']:.1f} s of music in {tot['k_wall']:.2f} s: "
              f"real-time factor {krtf:.1f}, peak memory {peak_k:.1f} MB")
        if tot["core_cpu"] > 0:
            ratio = tot["k_cpu"] / tot["core_cpu"]
            print(f"bare Nuked core, same samples: {tot['core_cpu']:.2f} s of CPU; midiplay {tot['k_cpu']:.2f} s: "
                  f"{ratio:.2f} times the core (goal: at most 1.10) {'MET' if ratio <= 1.10 else 'NOT MET'}")
        if tot["a_wall"] > 0:
            artf = tot["a_music"] / tot["a_wall"]
            print(f"adplay:   {tot['a_music']:.1f} s of music in {tot['a_wall']:.2f} s: "
                  f"real-time factor {artf:.1f}, peak memory {peak_a:.1f} MB")
            ratio = krtf / artf
            print(f"midiplay / adplay real-time factor: {ratio:.2f} (goal: at least 0.90) "
                  f"{'MET' if ratio >= 0.9 else 'NOT MET'}")

    if songs:
        memory_in_length(args.midiplay, songs[0], env, args.work)


def memory_in_length(midiplay, song, env, work):
    """Peak memory of one song rendered 1, 4, 16 and 64 times over."""
    print(f"\npeak memory in song length ({os.path.basename(song)} played N times, midiplay -n N -w):")
    wav = os.path.join(work, "bench-length.wav")
    peaks = []
    for plays in (1, 4, 16, 64):
        ok, wall, rss, err = measure([midiplay, "-n", str(plays), "-w", wav, song], env, work)
        music = wav_seconds(wav) if ok else 0.0
        if os.path.exists(wav):
            os.remove(wav)
        if not ok:
            print(f"  {plays:3} plays: midiplay failed")
            continue
        peaks.append(rss)
        print(f"  {plays:3} plays: {music / 60:6.1f} min of music, peak memory {rss:6.1f} MB")
    if len(peaks) == 4:
        spread = max(peaks) - min(peaks)
        print(f"  spread: {spread:.2f} MB (goal: at most 1 MB) {'MET' if spread <= 1.0 else 'NOT MET'}")


if __name__ == "__main__":
    main()
