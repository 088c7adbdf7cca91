"""The reference runtime's side of whisper-costs (ctranslate2, int8 on the CPU): load time, encoder
time per 30-second window of random log-mel values, and the time per decoded token of a beam of 5
that may not end (end of text suppressed), taken as the difference between a long and a short
generation over the same encoded window, so the window's cross-attention keys and the prompt pass
drop out. Prints one JSON line like whisper-costs.
Usage: costs_reference.py MODEL_FOLDER THREADS [TOKENS]"""
import json
import os
import statistics
import sys
import time

import ctranslate2
import numpy as np

REPEATS = 3


def vocabulary(folder):
    path = os.path.join(folder, "vocabulary.json")
    if os.path.isfile(path):
        with open(path) as f:
            return json.load(f)
    with open(os.path.join(folder, "vocabulary.txt"), encoding="utf-8") as f:
        return f.read().split("\n")


def main():
    folder, threads = sys.argv[1], int(sys.argv[2])
    tokens = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    t0 = time.perf_counter()
    model = ctranslate2.models.Whisper(folder, device="cpu", compute_type="int8", intra_threads=threads,
                                       inter_threads=1)
    load_ms = (time.perf_counter() - t0) * 1000
    vocab = vocabulary(folder)
    ids = {t: i for i, t in enumerate(vocab)}
    prompt = [ids["<|startoftranscript|>"]]
    if model.is_multilingual:
        prompt += [ids["<|de|>"], ids["<|transcribe|>"]]
    prompt.append(ids["<|notimestamps|>"])
    eot = ids["<|endoftext|>"]

    mels = model.n_mels if hasattr(model, "n_mels") else 80
    feats = np.random.default_rng(1).uniform(-1.5, 1.5, (1, mels, 3000)).astype(np.float32)
    features = ctranslate2.StorageView.from_array(feats)
    enc = model.encode(features)  # warm-up
    enc_ms = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        enc = model.encode(features)
        enc_ms.append((time.perf_counter() - t0) * 1000)

    def generate(length):
        t0 = time.perf_counter()
        r = model.generate(enc, [prompt], beam_size=5, max_length=length, suppress_tokens=[-1, eot],
                           suppress_blank=False)
        return (time.perf_counter() - t0) * 1000, len(r[0].sequences_ids[0])

    # The runtime generates at most half of max_length tokens (the other half is left to the prompt).
    generate(10)  # warm-up
    token_ms, prepare_ms = [], []
    for _ in range(REPEATS):
        t_short, n_short = generate(10)
        t_long, n_long = generate(2 * (tokens + 5))
        token_ms.append((t_long - t_short) / max(1, n_long - n_short))
        prepare_ms.append(t_short - n_short * token_ms[-1])
    print(json.dumps({"threads": threads, "load_ms": round(load_ms, 1), "encoder_ms": round(statistics.median(enc_ms), 1),
                      "prepare_ms": round(statistics.median(prepare_ms), 1),
                      "token_ms": round(statistics.median(token_ms), 2), "tokens": n_long - n_short}))


if __name__ == "__main__":
    main()
