"""Sets our network against the reference runtime (ctranslate2, int8) on the same audio: the
encoder output (relative error against the reference's int8 and float32 outputs), and the
decoder's logits along the reference's greedy token path, both decoders fed the SAME encoder
output (ours), so the decoder is judged on its own. Prints per step the logit difference split
into a shift common to the whole vocabulary (softmax, argmax and beam scores ignore it) and the
largest difference left after removing it, and whether both pick the same next token. For scale it
also prints the reference against itself on an input perturbed by 3e-7 (relative, one or two bits): int8 rounding
turns such last-bit differences into differences of the same size as ours.
Usage: compare_net.py --probe build/bin/whisper-probe --model FOLDER FILE.wav [FILE.wav ...]"""
import argparse
import json
import os
import subprocess
import tempfile

import ctranslate2
import numpy as np


def rel(a, b):
    return float(np.linalg.norm(a - b) / np.linalg.norm(b))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--language", default="de")
    ap.add_argument("--steps", action="store_true", help="print every decoder step")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    cfg = json.load(open(os.path.join(a.model, "config.json")))
    vocab = json.load(open(os.path.join(a.model, "vocabulary.json")))
    sot, lang, task = vocab.index("<|startoftranscript|>"), vocab.index("<|%s|>" % a.language), vocab.index(
        "<|transcribe|>")
    ref = {ct: ctranslate2.models.Whisper(a.model, device="cpu", compute_type=ct, intra_threads=a.threads)
           for ct in ("int8", "float32")}
    for f in a.files:
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([a.probe, a.model, f, tmp, str(a.threads)], check=True, stdout=subprocess.DEVNULL)
            window = np.fromfile(os.path.join(tmp, "window.f32"), dtype=np.float32)
            ours_enc = np.fromfile(os.path.join(tmp, "encoder.f32"), dtype=np.float32)
            n_mels = window.size // 3000
            window = window.reshape(1, n_mels, 3000)
            ours_enc = ours_enc.reshape(1, 1500, -1)
            enc = {ct: np.array(m.encode(ctranslate2.StorageView.from_array(window), to_cpu=True))
                   for ct, m in ref.items()}
            nudged = (window * (1 + 3e-7 * np.random.default_rng(0).standard_normal(window.shape))).astype(np.float32)
            enc_nudged = np.array(ref["int8"].encode(ctranslate2.StorageView.from_array(nudged), to_cpu=True))
            enc_line = ("encoder rel. error: ours/int8 %.4f, ours/float32 %.4f, int8/float32 %.4f, "
                        "int8 on a 3e-7 nudged input/int8 %.4f" % (
                            rel(ours_enc, enc["int8"]), rel(ours_enc, enc["float32"]), rel(enc["int8"], enc["float32"]),
                            rel(enc_nudged, enc["int8"])))
            r = ref["int8"].generate(ctranslate2.StorageView.from_array(ours_enc), [[sot, lang, task]], beam_size=1,
                                     suppress_blank=True, suppress_tokens=cfg["suppress_ids"], max_length=448,
                                     max_initial_timestamp_index=50, return_logits_vocab=True)[0]
            path = r.sequences_ids[0]
            ref_logits = np.array(r.logits[0]).reshape(-1, len(vocab))
            # The reference against itself on a nudged encoder output, along the common path.
            enc_nudge = (ours_enc * (1 + 3e-7 * np.random.default_rng(1).standard_normal(ours_enc.shape))).astype(
                np.float32)
            rn = ref["int8"].generate(ctranslate2.StorageView.from_array(enc_nudge), [[sot, lang, task]], beam_size=1,
                                      suppress_blank=True, suppress_tokens=cfg["suppress_ids"], max_length=448,
                                      max_initial_timestamp_index=50, return_logits_vocab=True)[0]
            nudged_logits = np.array(rn.logits[0]).reshape(-1, len(vocab))
            floor = 0.0
            for s in range(min(len(nudged_logits), len(ref_logits))):
                allowed = (ref_logits[s] > -1e30) & (nudged_logits[s] > -1e30)
                d = ref_logits[s][allowed] - nudged_logits[s][allowed]
                floor = max(floor, float(np.abs(d - d.mean()).max()))
                if s < min(len(path), len(rn.sequences_ids[0])) and path[s] != rn.sequences_ids[0][s]:
                    break
            feed = [sot, lang, task] + path
            subprocess.run([a.probe, a.model, f, tmp, str(a.threads)] + [str(t) for t in feed], check=True,
                           stdout=subprocess.DEVNULL)
            ours = np.fromfile(os.path.join(tmp, "step_logits.f32"), dtype=np.float32).reshape(len(feed), -1)
            worst, worst_shift, disagree = 0.0, 0.0, 0
            lines = []
            for s in range(ref_logits.shape[0]):
                ct = ref_logits[s]
                o = ours[2 + s]
                allowed = ct > -1e30  # the reference marks suppressed tokens with the lowest float
                d = ct[allowed] - o[allowed]
                shift = float(d.mean())
                d = np.abs(d - shift)
                ours_pick = int(np.argmax(np.where(allowed, o, -np.inf)))
                ref_pick = path[s] if s < len(path) else vocab.index("<|endoftext|>")
                worst = max(worst, float(d.max()))
                worst_shift = max(worst_shift, abs(shift))
                disagree += ours_pick != ref_pick
                lines.append("   step %3d: shift %+.3f, then max|d| %.3f std %.4f  ref %d ours %d" % (
                    s, shift, d.max(), d.std(), ref_pick, ours_pick))
            print("%s\n  %s\n  decoder on the same encoder output: %d steps, largest common shift %.3f, largest "
                  "logit difference beyond it %.3f (reference on a 3e-7 nudged input: %.3f), %d steps pick another token" % (
                      os.path.basename(f), enc_line, len(lines), worst_shift, worst, floor, disagree))
            if a.steps:
                print("\n".join(lines))


if __name__ == "__main__":
    main()
