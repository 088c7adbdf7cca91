"""Short windows against the full 30-s window: the German benchmark utterances through
talmirone-transcribe once with full windows and once per minimum window length (--short-window S).
Prints per setting the transcription time (sum over the files, model load excluded), the CPU time
of the process (model load included), the share of
texts identical to the full window's, the word error rate against the spoken text, and the counts
of empty texts and of texts with a repeated phrase (--repeats N: the shortest time of N runs). Each run is its own process, on the CPUs given
with --cpus (taskset-style list) or on the CPUs this script may use."""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from reference_models import checkpoint_folder  # noqa: E402
from run import edit_distance, text_of, words  # noqa: E402
from utterances import make_utterances  # noqa: E402


def repeats_phrase(text):
    """True when a phrase of two or more words follows itself, or one word comes three times in a row:
    the loops the model falls into when its window holds too little. The spoken sentences hold none."""
    w = words(text)
    for n in range(1, len(w) // 2 + 1):
        times = 3 if n == 1 else 2
        for i in range(len(w) - n * times + 1):
            if all(w[i:i + n] == w[i + k * n:i + (k + 1) * n] for k in range(1, times)):
                return True
    return False


def run_counting_cpu(cmd, cpus):
    """Runs cmd on the given CPUs; returns its output lines, peak resident set (MiB) and CPU seconds
    (user + system): on a loaded machine the CPU time tells the work done better than the wall clock."""
    pre = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, preexec_fn=pre)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("command failed: " + " ".join(cmd[:6]))
    return out.splitlines(), usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime


def parse_cpus(spec):
    cpus = set()
    for part in spec.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "bin", "talmirone-transcribe"))
    ap.add_argument("--hub", default=os.environ.get("TALMIRONE_TEST_HUB",
                                                    os.path.expanduser("~/.cache/talmirone-test-assets/hub")))
    ap.add_argument("--model", default="base")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--cpus", help="CPU list for every run, e.g. 0-3 (default: the CPUs of this process)")
    ap.add_argument("--windows", type=float, nargs="+", default=[5, 10, 15, 20])
    ap.add_argument("--utterances", default=os.path.expanduser("~/.cache/talmirone-bench/utterances-de"))
    ap.add_argument("--repeats", type=int, default=1,
                    help="runs per setting; the time is the shortest (the texts do not change from run to run)")
    ap.add_argument("--show-differences", action="store_true")
    a = ap.parse_args()

    items = make_utterances(a.utterances)
    files = [p for p, _ in items]
    folder = checkpoint_folder(a.model)
    if not folder:
        sys.exit("openai/whisper-%s is not in the test hub cache" % a.model)
    cpus = parse_cpus(a.cpus) if a.cpus else None
    audio = sum(os.path.getsize(p) / 32000.0 for p in files)
    print("%d German utterances, %.0f s of audio; model %s, %d threads, CPUs %s; load average %.1f" %
          (len(files), audio, a.model, a.threads, a.cpus or "all of this process", os.getloadavg()[0]))

    truth_words = sum(len(words(t)) for _, t in items)
    rows = []
    full = None
    for window in [None] + a.windows:
        cmd = [a.bin, "--model", folder, "--language", "de", "--beam", "5", "--threads", str(a.threads), "--json"]
        if window is not None:
            cmd += ["--short-window", "%g" % window]
        seconds = cpu = None
        for _ in range(max(1, a.repeats)):
            lines, mem, used = run_counting_cpu(cmd + files, cpus)
            out = [json.loads(l) for l in lines if l.strip()]
            seconds = min(seconds or 1e30, sum(o["seconds"] for o in out))
            cpu = min(cpu or 1e30, used)
        texts = [text_of(o) for o in out]
        if full is None:
            full = texts
        edits = sum(edit_distance(words(t), words(x)) for (_, t), x in zip(items, texts))
        rows.append(("full 30 s" if window is None else "short, min %g s" % window, seconds,
                     sum(x == f for x, f in zip(texts, full)), edits / truth_words,
                     sum(1 for x in texts if not x), sum(1 for x in texts if repeats_phrase(x)), mem, cpu))
        if a.show_differences and window is not None:
            for (path, t), x, f in zip(items, texts, full):
                if x != f:
                    print("  %g s %s\n    full:  %s\n    short: %s" % (window, os.path.basename(path), f, x))

    print()
    print("%-16s %8s %6s %8s %6s %10s %9s %6s %9s %8s" % ("window", "time s", "ratio", "CPU s", "ratio",
                                                          "identical", "WER", "empty", "repeated", "MiB"))
    for name, seconds, same, wer, empty, repeated, mem, cpu in rows:
        print("%-16s %8.2f %6.2f %8.2f %6.2f %5d/%-4d %9.3f %6d %9d %8.0f" % (
            name, seconds, seconds / rows[0][1], cpu, cpu / rows[0][7], same, len(files), wer, empty, repeated, mem))


if __name__ == "__main__":
    main()
