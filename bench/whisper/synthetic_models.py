"""Writes CTranslate2 Whisper model folders of the exact shapes of the larger models with random
weights, so that their costs can be measured without their weights: model.bin as the converter
writes it (binary version 6, WhisperSpec revision 3, float16 tensors in name order, the tied output
projection as an alias of the token embedding), config.json, and the vocabulary and tokenizer of a
real multilingual model (the larger models share its 51865 tokens).

Usage: synthetic_models.py --vocabulary-from BASE_FOLDER --out FOLDER [--sizes medium large-v2]
Writes FOLDER/<size>/ once (kept when its model.bin is complete, so reruns cost nothing)."""
import argparse
import json
import os
import shutil
import struct
import sys

import numpy as np

# d_model, heads, layers (encoder = decoder) of the published models.
SHAPES = {"tiny": (384, 6, 4), "base": (512, 8, 6), "small": (768, 12, 12), "medium": (1024, 16, 24),
          "large-v2": (1280, 20, 32)}
N_MELS, N_AUDIO_CTX, N_TEXT_CTX, N_VOCAB = 80, 1500, 448, 51865
FLOAT32, INT8, INT16, FLOAT16 = 0, 1, 2, 4


def variables(d, heads, layers):
    """(name, shape, kind) for every tensor, kind one of weight/bias/gamma/beta/positions/sinusoids,
    and (name, dtype, value) for the scalar attributes."""
    t = []

    def linear(prefix, rows, cols):
        t.append((prefix + "/weight", (rows, cols), "weight"))
        t.append((prefix + "/bias", (rows,), "bias"))

    def norm(prefix):
        t.append((prefix + "/gamma", (d,), "gamma"))
        t.append((prefix + "/beta", (d,), "beta"))

    t.append(("encoder/conv1/weight", (d, N_MELS, 3), "weight"))
    t.append(("encoder/conv1/bias", (d,), "bias"))
    t.append(("encoder/conv2/weight", (d, d, 3), "weight"))
    t.append(("encoder/conv2/bias", (d,), "bias"))
    t.append(("encoder/position_encodings/encodings", (N_AUDIO_CTX, d), "sinusoids"))
    for i in range(layers):
        p = "encoder/layer_%d/" % i
        norm(p + "self_attention/layer_norm")
        linear(p + "self_attention/linear_0", 3 * d, d)
        linear(p + "self_attention/linear_1", d, d)
        norm(p + "ffn/layer_norm")
        linear(p + "ffn/linear_0", 4 * d, d)
        linear(p + "ffn/linear_1", d, 4 * d)
    norm("encoder/layer_norm")
    t.append(("decoder/embeddings/weight", (N_VOCAB, d), "weight"))
    t.append(("decoder/position_encodings/encodings", (N_TEXT_CTX, d), "positions"))
    for i in range(layers):
        p = "decoder/layer_%d/" % i
        norm(p + "self_attention/layer_norm")
        linear(p + "self_attention/linear_0", 3 * d, d)
        linear(p + "self_attention/linear_1", d, d)
        norm(p + "attention/layer_norm")
        linear(p + "attention/linear_0", d, d)
        linear(p + "attention/linear_1", 2 * d, d)
        linear(p + "attention/linear_2", d, d)
        norm(p + "ffn/layer_norm")
        linear(p + "ffn/linear_0", 4 * d, d)
        linear(p + "ffn/linear_1", d, 4 * d)
    norm("decoder/layer_norm")
    scalars = [("encoder/num_heads", INT16, heads), ("decoder/num_heads", INT16, heads),
               ("decoder/pre_norm", INT8, 1), ("decoder/activation", INT8, 3), ("decoder/alibi", INT8, 0),
               ("decoder/alibi_use_positive_positions", INT8, 0), ("decoder/scale_alibi", INT8, 0),
               ("decoder/scale_embeddings", INT8, 0), ("decoder/start_from_zero_embedding", INT8, 0),
               ("decoder/alignment_layer", INT16, -1), ("decoder/alignment_heads", INT16, 1)]
    return t, scalars


def tensor(shape, kind, rng):
    if kind == "gamma":
        return np.ones(shape, np.float16)
    if kind in ("beta", "bias"):
        return (rng.standard_normal(shape, np.float32) * 0.01).astype(np.float16)
    if kind == "sinusoids":
        rows, d = shape
        inv = np.exp(-np.log(10000.0) / (d // 2 - 1) * np.arange(d // 2, dtype=np.float32))
        angle = np.arange(rows, dtype=np.float32)[:, None] * inv[None, :]
        return np.concatenate([np.sin(angle), np.cos(angle)], axis=1).astype(np.float16)
    scale = 0.02 if kind != "weight" else 1.0 / np.sqrt(shape[1] * (shape[2] if len(shape) > 2 else 1))
    return (rng.standard_normal(shape, np.float32) * scale).astype(np.float16)


def write_string(f, s):
    b = s.encode() + b"\0"
    f.write(struct.pack("<H", len(b)) + b)


def write_model_bin(path, d, heads, layers, seed):
    tensors, scalars = variables(d, heads, layers)
    rng = np.random.default_rng(seed)
    records = [(name, shape, kind) for name, shape, kind in tensors] + \
              [(name, None, (dtype, value)) for name, dtype, value in scalars]
    records.sort(key=lambda r: r[0])
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(struct.pack("<I", 6))
        write_string(f, "WhisperSpec")
        f.write(struct.pack("<I", 3))
        f.write(struct.pack("<I", len(records)))
        for name, shape, kind in records:
            write_string(f, name)
            if shape is None:
                dtype, value = kind
                payload = struct.pack("<b" if dtype == INT8 else "<h", value)
                f.write(struct.pack("<BBI", 0, dtype, len(payload)) + payload)
                continue
            data = tensor(shape, kind, rng)
            f.write(struct.pack("<B", len(shape)) + struct.pack("<%dI" % len(shape), *shape))
            f.write(struct.pack("<BI", FLOAT16, data.nbytes))
            f.write(data.tobytes())
        f.write(struct.pack("<I", 1))
        write_string(f, "decoder/projection/weight")
        write_string(f, "decoder/embeddings/weight")
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vocabulary-from", required=True, help="a multilingual model folder (e.g. base)")
    ap.add_argument("--out", required=True)
    ap.add_argument("--sizes", nargs="+", default=["medium", "large-v2"])
    a = ap.parse_args()
    for size in a.sizes:
        d, heads, layers = SHAPES[size]
        folder = os.path.join(a.out, size)
        os.makedirs(folder, exist_ok=True)
        for name in ("vocabulary.json", "vocabulary.txt", "tokenizer.json", "preprocessor_config.json"):
            src = os.path.join(a.vocabulary_from, name)
            if os.path.isfile(src):
                shutil.copyfile(src, os.path.join(folder, name))
        with open(os.path.join(a.vocabulary_from, "config.json")) as f:
            config = json.load(f)
        # Word-timestamp heads of the upper half of the decoder, as the converter chooses by default.
        config["alignment_heads"] = [[l, h] for l in range(layers // 2, layers) for h in range(heads)]
        with open(os.path.join(folder, "config.json"), "w") as f:
            json.dump(config, f, indent=2, sort_keys=True)
        model = os.path.join(folder, "model.bin")
        if os.path.isfile(model):
            print("%s: %s present" % (size, model))
            continue
        write_model_bin(model, d, heads, layers, seed=len(size))
        print("%s: wrote %s (%.0f MB)" % (size, model, os.path.getsize(model) / 1e6))


if __name__ == "__main__":
    sys.exit(main())
