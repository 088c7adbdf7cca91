"""Fixed costs of the speech runtime against the reference runtime (ctranslate2), both pinned to the
same CPUs: load time, encoder time per 30-s window, time per decoded token of a beam of 5, and the
peak resident set of each process (one process per model, side and CPU set). Models: real ones
from the test hub cache and the random-weight medium and large-v2 folders of synthetic_models.py.
Usage: costs.py [--cpus 4-7 4-5] [--models base tiny.en medium large-v2] [--tokens 50]"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from reference_models import reference_folder  # noqa: E402
from run import peak_rss_mib  # noqa: E402
from short_window import parse_cpus  # noqa: E402
from synthetic_models import main as write_synthetic  # noqa: E402


def folder_of(a, name):
    """The reference's conversion of the hub checkpoint where there is one (both runtimes load it), else
    the random-weight folder of the published shapes (large-v2, which the hub here refuses)."""
    real = reference_folder(name)
    if os.path.isfile(os.path.join(real, "model.bin")):
        return real
    if name in ("medium", "large-v2"):
        return os.path.join(a.synthetic, name)
    raise OSError(name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "bin", "whisper-costs"))
    ap.add_argument("--hub", default=os.environ.get("TALMIRONE_TEST_HUB",
                                                    os.path.expanduser("~/.cache/talmirone-test-assets/hub")))
    ap.add_argument("--synthetic", default=os.path.expanduser("~/.cache/talmirone-bench/synthetic"))
    ap.add_argument("--models", nargs="+", default=["base", "tiny", "medium", "large-v2"])
    ap.add_argument("--cpus", nargs="+", default=["4-7", "4-5"])
    ap.add_argument("--tokens", type=int, default=50)
    a = ap.parse_args()

    if any(m in ("medium", "large-v2") for m in a.models):
        sys.argv = [sys.argv[0], "--vocabulary-from", reference_folder("base"), "--out", a.synthetic]
        write_synthetic()
    print("load average %.1f (shared machine)" % os.getloadavg()[0])
    rows = []
    for name in a.models:
        try:
            folder = folder_of(a, name)
        except OSError:
            print("%s: not laid out, skipped" % name)
            continue
        for spec in a.cpus:
            cpus = parse_cpus(spec)
            threads = str(len(cpus))
            figures = {}
            for side, cmd in (("ours", [a.bin, folder, threads, str(a.tokens)]),
                              ("ref", [sys.executable, os.path.join(HERE, "costs_reference.py"), folder, threads,
                                       str(a.tokens)])):
                lines, mem, _ = peak_rss_mib(cmd, cpus=cpus)
                figures[side] = json.loads(lines[-1])
                figures[side]["mib"] = mem
            rows.append((name, spec, figures["ours"], figures["ref"]))
            o, r = figures["ours"], figures["ref"]
            print("%s on CPUs %s: %s | reference %s" % (name, spec, json.dumps(o), json.dumps(r)), flush=True)

    print()
    print("| model | CPUs | encoder ms ours / ref | ratio | ms per token ours / ref | ratio | peak MiB ours / ref | ratio "
          "| load s ours / ref |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, spec, o, r in rows:
        print("| %s | %s (%d) | %.0f / %.0f | %.2f | %.1f / %.1f | %.2f | %.0f / %.0f | %.2f | %.2f / %.2f |" % (
            name, spec, o["threads"], o["encoder_ms"], r["encoder_ms"], o["encoder_ms"] / r["encoder_ms"],
            o["token_ms"], r["token_ms"], o["token_ms"] / r["token_ms"], o["mib"], r["mib"], o["mib"] / r["mib"],
            o["load_ms"] / 1000, r["load_ms"] / 1000))


if __name__ == "__main__":
    main()
