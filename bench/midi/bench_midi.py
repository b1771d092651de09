#!/usr/bin/env python3
"""Offline MIDI render benchmark: midiplay -w against the bare Nuked OPL3
core, against that core with the render's resampler writing the same
bytes, and against adplay -e nuked replaying the render's own FM writes.

The yardstick of the render's cost is the FM core itself: nuked_loop
replays the song's FM writes (a KORU_DRO capture taken in a run of its
own) into one bare core and generates as many samples as the render did
(its length at the chip's 49716 Hz), nothing else.  Per song, midiplay -w,
nuked_loop and adplay run --repeat times in turn (the order rotated each
round), so that the machine's other load falls on all three alike; each
ratio is taken within a round and its median over the rounds is printed
with its spread (lowest-highest).  For the totals, each round's CPU times
are summed over the songs first.
  - midiplay's CPU time / the core's (goal: at most 1.10);
  - midiplay's CPU time / the core's with the render's resampler (soxr,
    the same quality and threads) and its conversion to 16 bits, writing a
    WAV file of as many bytes as the render's (nuked_loop with a file;
    goal: at most 1.05);
  - midiplay's CPU per second of music / adplay's, adplay replaying the
    same DRO capture (the render's FM writes, not its own MIDI driver's)
    with one Nuked core (--stereo) at midiplay's 48 kHz and 16 bits (goal:
    at most 1.05);
  - instructions (valgrind --tool=callgrind, noise-free) of midiplay -w and
    of nuked_loop on the first --instr songs (default 1; 0: none), with
    the same goal as the CPU time.

The songs are the corpus's format 0 files (the odd ones flagged
nonconforming left out) and the project's own song: the set adplay's MIDI
player could render when it played the files itself.

Then renders the first song 1, 4, 16 and 64 times over (midiplay -n) and
prints the peak memory of each: it should not grow with the length of the
music (goal: the four within 1 MB of each other).

    bench_midi.py --midiplay build/midiplay --nuked-loop build/nuked_loop
                  [--corpus DIR] [--song FILE] [--work DIR]
                  [--adplay adplay] [--limit N] [--repeat N] [--instr N]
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


def record_dro(midiplay, song, env, work):
    """The song's FM writes as a DRO capture (a render of its own), or None."""
    dro = os.path.join(work, "bench-core.dro")
    denv = dict(env)
    denv["KORU_DRO"] = dro
    scratch = os.path.join(work, "bench-core.wav")
    ok, _, _, _ = measure([midiplay, "-w", scratch, song], denv, work)
    if os.path.exists(scratch):
        os.remove(scratch)
    return dro if ok else None


def instructions(cmd, env, work):
    """Instructions the command executes (all its threads), by callgrind."""
    out = os.path.join(work, "bench-callgrind.out")
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    if os.path.exists(out):
        os.remove(out)
    for line in proc.stderr.decode(errors="replace").splitlines():
        if "Collected :" in line:
            return int(line.split("Collected :")[1].split()[0])
    return None


def spread(values):
    v = sorted(values)
    return v[len(v) // 2], v[0], v[-1]


def fmt(values):
    m, lo, hi = spread(values)
    return f"{m:5.2f} [{lo:.2f}-{hi:.2f}]"


def verdict(ok):
    return "met" if ok else "NOT MET"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--midiplay", required=True)
    ap.add_argument("--nuked-loop", required=True)
    ap.add_argument("--adplay", default=shutil.which("adplay") or "adplay")
    ap.add_argument("--corpus", default=os.path.join(os.path.dirname(__file__), "../../../shared/corpus/midi"))
    ap.add_argument("--song", action="append", default=[])
    ap.add_argument("--work", default="/tmp")
    ap.add_argument("--limit", type=int, default=0, help="at most N songs")
    ap.add_argument("--repeat", type=int, default=5, help="rounds of each song (default 5)")
    ap.add_argument("--instr", type=int, default=1, help="songs counted in instructions (default 1)")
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
        print(f"{args.adplay} not found: no adplay figures", file=sys.stderr)
    have_valgrind = shutil.which("valgrind") is not None

    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ)
    env.pop("KORU_DRO", None)
    env.pop("KORU_DSP_WAV", None)
    env.setdefault("KORU_CARD", "sb16")

    rounds = max(1, args.repeat)
    print(f"{rounds} rounds a song; ratios: median [lowest-highest] of the rounds")
    print(f"{'song':40} {'music s':>7} {'MB':>5} | {'midiplay CPU / core':>22} | {'/ core + resampler':>22} |"
          f" {'/ adplay, CPU a s of music':>26}")
    round_k = [0.0] * rounds
    round_core = [0.0] * rounds
    round_resampled = [0.0] * rounds
    round_kpm = [0.0] * rounds   # midiplay CPU, songs adplay rendered too
    round_apm = [0.0] * rounds
    music_both = 0.0
    peak_k = 0.0
    instr = []
    for n, song in enumerate(songs):
        base = os.path.splitext(os.path.basename(song))[0]
        kwav = os.path.join(args.work, base + ".koru.wav")
        awav = os.path.join(args.work, base + ".adplay.wav")
        ok, _, rss, err = measure([args.midiplay, "-w", kwav, song], env, args.work)
        if not ok:
            print(f"{base[:40]:40} midiplay failed: {err.strip().splitlines()[-1] if err.strip() else '?'}")
            continue
        kmusic = wav_seconds(kwav)
        peak_k = max(peak_k, rss)
        dro = record_dro(args.midiplay, song, env, args.work)
        if not dro:
            print(f"{base[:40]:40} the FM capture failed")
            continue
        frames = wav_frames(kwav)
        samples = frames * 49716 // 48000
        rwav = os.path.join(args.work, base + ".core.wav")
        kcmd = [args.midiplay, "-w", kwav, song]
        ccmd = [args.nuked_loop, str(samples), dro]
        rcmd = [args.nuked_loop, str(samples), dro, rwav, str(frames)]
        acmd = [args.adplay, "-e", "nuked", "-f", "48000", "--16bit", "--stereo", "-O", "disk", "-d", awav,
                "-o", "-q", dro]
        kc, cc, rc, ac, amusic = [], [], [], [], 0.0
        good = True
        for r in range(rounds):
            order = [("k", kcmd, env), ("c", ccmd, None), ("r", rcmd, None)] + \
                ([("a", acmd, None)] if have_adplay else [])
            shift = r % len(order)
            for tag, cmd, e in order[shift:] + order[:shift]:
                cpu = []
                done, _, _, _ = measure(cmd, e, args.work, cpu)
                good = good and (done or tag == "a")
                {"k": kc, "c": cc, "r": rc, "a": ac}[tag].append(cpu[0] if done else None)
        # The anchor's work checked: a file of as many bytes as the render's
        # (nuked_loop itself fails when its resampler delivered fewer frames
        # than it was asked for, the rest padded).
        if good and os.path.getsize(rwav) != os.path.getsize(kwav):
            print(f"{base[:40]:40} the core-and-resampler anchor wrote {os.path.getsize(rwav)} bytes, "
                  f"the render {os.path.getsize(kwav)}")
            good = False
        if not good:
            print(f"{base[:40]:40} a run failed")
            continue
        line = (f"{base[:40]:40} {kmusic:7.1f} {rss:5.1f} | {fmt([k / c for k, c in zip(kc, cc)]):>22} |"
                f" {fmt([k / c for k, c in zip(kc, rc)]):>22} |")
        for r in range(rounds):
            round_k[r] += kc[r]
            round_core[r] += cc[r]
            round_resampled[r] += rc[r]
        amusic = wav_seconds(awav) if have_adplay else 0.0
        if amusic > 0 and all(a for a in ac):
            line += f" {fmt([(k / kmusic) / (a / amusic) for k, a in zip(kc, ac)]):>26}"
            for r in range(rounds):
                round_kpm[r] += kc[r]
                round_apm[r] += ac[r] * kmusic / amusic   # adplay's CPU for as much music
            music_both += kmusic
        else:
            line += f" {'adplay failed' if have_adplay else '-':>26}"
        print(line, flush=True)
        if n < args.instr and have_valgrind:
            ki = instructions(kcmd, env, args.work)
            ci = instructions(ccmd, None, args.work)
            if ki and ci:
                instr.append((base, ki, ci))
        for p in (kwav, awav, rwav, dro):
            if os.path.exists(p):
                os.remove(p)

    if round_core[0] > 0:
        ratios = [k / c for k, c in zip(round_k, round_core)]
        m = spread(ratios)[0]
        print(f"\nmidiplay -w / the bare Nuked core, CPU time of all songs: {fmt(ratios)} "
              f"(goal: at most 1.10): {verdict(m <= 1.10)}")
    if round_resampled[0] > 0:
        ratios = [k / c for k, c in zip(round_k, round_resampled)]
        m = spread(ratios)[0]
        print(f"midiplay -w / the core and the render's resampler writing as many bytes, CPU time of all songs: "
              f"{fmt(ratios)} (goal: at most 1.05): {verdict(m <= 1.05)}")
    for base, ki, ci in instr:
        print(f"instructions, {base}: midiplay -w {ki:,}, the bare core {ci:,}: {ki / ci:.3f} "
              f"(goal: at most 1.10): {verdict(ki / ci <= 1.10)}")
    if round_apm[0] > 0:
        ratios = [k / a for k, a in zip(round_kpm, round_apm)]
        m = spread(ratios)[0]
        print(f"midiplay / adplay replaying the render's DRO (one core, 48 kHz, 16 bits), CPU a second of music "
              f"over {music_both:.0f} s: {fmt(ratios)} (goal: at most 1.05): {verdict(m <= 1.05)}")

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
