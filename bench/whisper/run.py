"""Speech runtime benchmark: the same German utterances through talmirone-transcribe and through
the reference faster-whisper (int8, VAD off, beam 5, same thresholds and thread count), per model.
Prints the time ratio ours / reference (transcription time, model load excluded), the peak memory
ratio (resident set of each process), the share of utterances with identical text and the word
error rate of our text against the reference's."""
import argparse
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from utterances import make_utterances  # noqa: E402


def peak_rss_mib(cmd, env=None, cpus=None):
    """Runs cmd under its own wait4 to read the child's peak resident set (on the given CPUs, if any)."""
    t0 = time.perf_counter()
    pre = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True, preexec_fn=pre)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("command failed: " + " ".join(cmd[:6]))
    return out.splitlines(), usage.ru_maxrss / 1024.0, time.perf_counter() - t0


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


def model_folder(hub, size):
    repo = os.path.join(hub, "models--Systran--faster-whisper-" + size)
    with open(os.path.join(repo, "refs", "main")) as f:
        return os.path.join(repo, "snapshots", f.read().strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "bin", "talmirone-transcribe"))
    ap.add_argument("--hub", default=os.environ.get("TALMIRONE_TEST_HUB",
                                                    os.path.expanduser("~/.cache/talmirone-test-assets/hub")))
    ap.add_argument("--models", nargs="+", default=["base", "small"])
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--utterances", default=os.path.expanduser("~/.cache/talmirone-bench/utterances-de"))
    ap.add_argument("--show-differences", action="store_true")
    ap.add_argument("--reference-all-cpus", action="store_true",
                    help="run the reference process on all CPUs even when this script is pinned: its front end's "
                         "mel product (numpy, OpenBLAS) sums in an order that depends on OpenBLAS's thread count, "
                         "which follows the number of CPUs the process may use")
    ap.add_argument("--reference-cache", metavar="PREFIX",
                    help="keep the reference's outputs in PREFIX.<model>.<threads>t.jsonl and reuse them: the "
                         "reference varies from run to run, so changes on our side are best set against one run")
    ap.add_argument("--no-floor", action="store_true",
                    help="skip the second reference run at 1 thread (how far the reference agrees with itself)")
    a = ap.parse_args()

    items = make_utterances(a.utterances)
    files = [p for p, _ in items]
    total_audio = 0.0
    for p in files:
        total_audio += os.path.getsize(p) / 32000.0
    print("%d German utterances, %.0f s of audio; %d threads; %d cores" %
          (len(files), total_audio, a.threads, os.cpu_count()))
    rows = []
    for size in a.models:
        try:
            folder = model_folder(a.hub, size)
        except OSError:
            print("model %s: not in %s, skipped" % (size, a.hub))
            continue
        if not os.path.isfile(os.path.join(folder, "model.bin")):
            print("model %s: no model.bin in %s, skipped" % (size, folder))
            continue
        ours_cmd = [a.bin, "--model", folder, "--language", "de", "--beam", "5", "--threads", str(a.threads),
                    "--json"] + files
        ref_cmd = [sys.executable, os.path.join(HERE, "reference_worker.py"), "--model", folder, "--language", "de",
                   "--beam", "5", "--threads", str(a.threads)] + files
        ref_cpus = set(range(os.cpu_count())) if a.reference_all_cpus else None
        cache = ("%s.%s.%dt%s.jsonl" % (a.reference_cache, size, a.threads, ".allcpus" if ref_cpus else "")
                 if a.reference_cache else None)
        if cache and os.path.isfile(cache):
            with open(cache) as f:
                ref_lines = f.read().splitlines()
            ref_mem = float(json.loads(ref_lines.pop(0))["peak_rss_mib"])
        else:
            ref_lines, ref_mem, _ = peak_rss_mib(ref_cmd, cpus=ref_cpus)
            if cache:
                with open(cache, "w") as f:
                    f.write("\n".join([json.dumps({"peak_rss_mib": ref_mem})] + ref_lines) + "\n")
        our_lines, our_mem, _ = peak_rss_mib(ours_cmd)
        ours = [json.loads(l) for l in our_lines if l.strip()]
        ref = [json.loads(l) for l in ref_lines if l.strip()]
        t_ours = sum(o["seconds"] for o in ours)
        t_ref = sum(r["seconds"] for r in ref)
        same = sum(1 for o, r in zip(ours, ref) if text_of(o) == text_of(r))
        edits = sum(edit_distance(words(text_of(r)), words(text_of(o))) for o, r in zip(ours, ref))
        ref_words = sum(len(words(text_of(r))) for r in ref)
        truth_edits_ours = sum(edit_distance(words(t), words(text_of(o))) for (_, t), o in zip(items, ours))
        truth_edits_ref = sum(edit_distance(words(t), words(text_of(r))) for (_, t), r in zip(items, ref))
        truth_words = sum(len(words(t)) for _, t in items)
        rows.append((size, t_ours, t_ref, our_mem, ref_mem, same, len(ours), edits / max(1, ref_words),
                     truth_edits_ours / truth_words, truth_edits_ref / truth_words))
        floor = None
        if not a.no_floor:
            ref1_cmd = list(ref_cmd)
            ref1_cmd[ref1_cmd.index("--threads") + 1] = "1"
            ref1 = [json.loads(l) for l in peak_rss_mib(ref1_cmd, cpus=ref_cpus)[0] if l.strip()]
            floor = sum(1 for x, y in zip(ref, ref1) if text_of(x) == text_of(y)) / len(ref)
            print("%s: the reference at 1 thread gives the same text as at %d threads on %.1f%% of the utterances"
                  % (size, a.threads, 100.0 * floor))
        by_voice = {}
        for o, r in zip(ours, ref):
            voice = "_".join(os.path.basename(o["file"]).split("_")[1:]).rsplit(".", 1)[0]
            hit = by_voice.setdefault(voice, [0, 0])
            hit[0] += text_of(o) == text_of(r)
            hit[1] += 1
        print("%s: identical texts per voice: %s" % (size, ", ".join(
            "%s %d/%d" % (v, h[0], h[1]) for v, h in sorted(by_voice.items()))))
        if a.show_differences:
            for o, r in zip(ours, ref):
                if text_of(o) != text_of(r):
                    print("  %s\n    ours: %s\n    ref:  %s" % (os.path.basename(o["file"]), text_of(o), text_of(r)))
    print()
    print("%-6s %9s %9s %6s %9s %9s %6s %9s %8s %10s %10s" % ("model", "ours s", "ref s", "time", "ours MiB",
                                                             "ref MiB", "mem", "identical", "WER o/r",
                                                             "WER ours", "WER ref"))
    for size, to, tr, mo, mr, same, n, wer, wo, wr in rows:
        print("%-6s %9.2f %9.2f %6.2f %9.0f %9.0f %6.2f %8.1f%% %8.3f %10.3f %10.3f" %
              (size, to, tr, to / tr, mo, mr, mo / mr, 100.0 * same / n, wer, wo, wr))


if __name__ == "__main__":
    main()
