"""Speech runtime benchmark: the same German utterances through talmirone-transcribe and through
the reference faster-whisper (int8, VAD off, beam 5, same thresholds and thread count), per model.
Ours reads the original checkpoint (openai/whisper-<size> from the hub cache), the reference its
conversion of that checkpoint by its own converter (reference_models.py). Prints the time ratio ours /
reference (transcription time, model load excluded), the peak memory ratio (resident set of each
process), the share of utterances with identical text and the word error rates.

With --cpus both processes are pinned to the same CPUs (threads = their number unless --threads), and
--contention runs both once more while a process started here spins on the second of those CPUs:
the time ratio under that load is printed beside the quiet one."""
import argparse
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from reference_models import checkpoint_folder, reference_folder  # noqa: E402
from utterances import make_utterances  # noqa: E402


def cpu_list(text):
    cpus = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        cpus.extend(range(int(a), int(b or a) + 1))
    return cpus


def peak_rss_mib(cmd, cpus=None):
    """Runs cmd under its own wait4 to read the child's peak resident set (on the given CPUs, if any):
    its output lines, the peak in MiB and the wall time."""
    t0 = time.perf_counter()
    pre = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, preexec_fn=pre)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("command failed: " + " ".join(cmd[:6]))
    return out.splitlines(), usage.ru_maxrss / 1024.0, time.perf_counter() - t0


def json_lines(cmd, cpus):
    lines, mem, _ = peak_rss_mib(cmd, cpus)
    return [json.loads(l) for l in lines if l.strip()], mem


class Spinner:
    """One process that never sleeps, pinned to one CPU, while the block runs."""

    def __init__(self, cpu):
        self.cpu = cpu

    def __enter__(self):
        self.p = subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                  preexec_fn=lambda: os.sched_setaffinity(0, {self.cpu}))
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        self.p.kill()
        self.p.wait()


def text_of(line):
    return " ".join(s["text"].strip() for s in line["segments"]).strip()


def words(text):
    return re.findall(r"[\w']+", text.lower())


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        cur = [i] + [0] * len(b)
        for j in range(1, len(b) + 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1]))
        prev = cur
    return prev[len(b)]


def error_rate(truths, lines):
    edits = sum(edit_distance(words(t), words(text_of(o))) for t, o in zip(truths, lines))
    return edits / max(1, sum(len(words(t)) for t in truths))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "bin", "talmirone-transcribe"))
    ap.add_argument("--models", nargs="+", default=["base", "small", "medium"])
    ap.add_argument("--cpus", type=cpu_list, help="pin both runtimes to these CPUs, e.g. 10-13")
    ap.add_argument("--threads", type=int, help="threads per runtime (default: the --cpus count, else 4)")
    ap.add_argument("--contention", action="store_true",
                    help="also run both beside a process spinning on the second CPU of --cpus")
    ap.add_argument("--reference-python", default=os.path.expanduser("~/.cache/talmirone-bench/venv/bin/python"),
                    help="a Python with faster-whisper (scripts/bench sets it up)")
    ap.add_argument("--utterances", default=os.path.expanduser("~/.cache/talmirone-bench/utterances-de"))
    ap.add_argument("--show-differences", action="store_true")
    ap.add_argument("--reference-cache", metavar="PREFIX",
                    help="keep the reference's quiet outputs in PREFIX.<model>.<threads>t.jsonl and reuse them: the "
                         "reference varies from run to run, so changes on our side are best set against one run")
    a = ap.parse_args()
    if a.contention and (not a.cpus or len(a.cpus) < 2):
        sys.exit("--contention needs --cpus with at least two CPUs")
    threads = a.threads or (len(a.cpus) if a.cpus else 4)
    ref_python = a.reference_python if os.path.isfile(a.reference_python) else sys.executable

    items = make_utterances(a.utterances)
    files = [p for p, _ in items]
    truths = [t for _, t in items]
    total_audio = sum(os.path.getsize(p) / 32000.0 for p in files)
    print("%d German utterances, %.0f s of audio; %d threads; CPUs %s; load average %s" %
          (len(files), total_audio, threads, a.cpus or "all", " ".join("%.1f" % x for x in os.getloadavg())))
    rows = []
    for size in a.models:
        ours_folder, ref_folder = checkpoint_folder(size), reference_folder(size)
        if not ours_folder or not os.path.isfile(os.path.join(ref_folder, "model.bin")):
            print("model %s: checkpoint or its reference conversion missing (run reference_models.py %s), skipped"
                  % (size, size))
            continue
        ours_cmd = [a.bin, "--model", ours_folder, "--language", "de", "--beam", "5", "--threads", str(threads),
                    "--json"] + files
        ref_cmd = [ref_python, os.path.join(HERE, "reference_worker.py"), "--model", ref_folder, "--language", "de",
                   "--beam", "5", "--threads", str(threads)] + files
        cache = "%s.%s.%dt.jsonl" % (a.reference_cache, size, threads) if a.reference_cache else None
        if cache and os.path.isfile(cache):
            with open(cache) as f:
                head, *lines = f.read().splitlines()
            ref, ref_mem = [json.loads(l) for l in lines], float(json.loads(head)["peak_rss_mib"])
        else:
            ref, ref_mem = json_lines(ref_cmd, a.cpus)
            if cache:
                with open(cache, "w") as f:
                    f.write("\n".join([json.dumps({"peak_rss_mib": ref_mem})] +
                                      [json.dumps(r, ensure_ascii=False) for r in ref]) + "\n")
        ours, our_mem = json_lines(ours_cmd, a.cpus)
        t_ours, t_ref = sum(o["seconds"] for o in ours), sum(r["seconds"] for r in ref)
        loaded = None
        if a.contention:
            with Spinner(a.cpus[1]):
                ours_l, _ = json_lines(ours_cmd, a.cpus)
                ref_l, _ = json_lines(ref_cmd, a.cpus)
            loaded = (sum(o["seconds"] for o in ours_l), sum(r["seconds"] for r in ref_l),
                      sum(text_of(x) == text_of(y) for x, y in zip(ours, ours_l)))
        same = sum(1 for o, r in zip(ours, ref) if text_of(o) == text_of(r))
        rows.append((size, t_ours, t_ref, our_mem, ref_mem, same, len(ours), error_rate(truths, ours),
                     error_rate(truths, ref), loaded))
        if a.show_differences:
            for o, r in zip(ours, ref):
                if text_of(o) != text_of(r):
                    print("  %s\n    ours: %s\n    ref:  %s" % (os.path.basename(o["file"]), text_of(o), text_of(r)))
    print()
    print("%-7s %8s %8s %6s %9s %9s %6s %10s %9s %8s | %s" % (
        "model", "ours s", "ref s", "time", "ours MiB", "ref MiB", "mem", "identical", "WER ours", "WER ref",
        "with a spinning process on CPU %s: ours s, ref s, time, ours texts unchanged" %
        (a.cpus[1] if a.contention else "-")))
    for size, to, tr, mo, mr, same, n, wo, wr, loaded in rows:
        line = "%-7s %8.2f %8.2f %6.2f %9.0f %9.0f %6.2f %9.1f%% %9.3f %8.3f" % (
            size, to, tr, to / tr, mo, mr, mo / mr, 100.0 * same / n, wo, wr)
        if loaded:
            line += " | %8.2f %8.2f %6.2f %d/%d" % (loaded[0], loaded[1], loaded[0] / loaded[1], loaded[2], n)
        print(line)
    print("load average at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))


if __name__ == "__main__":
    main()
