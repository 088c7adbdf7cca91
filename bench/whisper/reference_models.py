"""The benchmark's models: the original checkpoints openai/whisper-<size> from the test-asset hub cache
(fetched by scripts/assets/hub_models.sh through our own hub client), and the reference runtime's form
of each, converted here by the reference's own converter (ctranslate2's TransformersConverter, float16
weights, as its published conversions are made) into ~/.cache/talmirone-bench/reference/<size>.

Usage: reference_models.py SIZE...   (converts what is missing; needs ctranslate2, transformers, torch)"""
import os
import sys

HUB = os.environ.get("TALMIRONE_TEST_HUB", os.path.expanduser("~/.cache/talmirone-test-assets/hub"))
OUT = os.path.expanduser("~/.cache/talmirone-bench/reference")


def checkpoint_folder(size):
    """The snapshot folder of openai/whisper-<size>, or None when it is not in the cache."""
    repo = os.path.join(HUB, "models--openai--whisper-" + size)
    try:
        with open(os.path.join(repo, "refs", "main")) as f:
            folder = os.path.join(repo, "snapshots", f.read().strip())
    except OSError:
        return None
    return folder if os.path.isfile(os.path.join(folder, "model.safetensors")) else None


def reference_folder(size):
    return os.path.join(OUT, size)


def convert(size):
    out = reference_folder(size)
    if os.path.isfile(os.path.join(out, "model.bin")):
        print("reference_models: %s present in %s" % (size, out))
        return
    src = checkpoint_folder(size)
    if not src:
        sys.exit("reference_models: openai/whisper-%s is not in %s (TALMIRONE_HUB_MODELS=openai/whisper-%s "
                 "bash scripts/assets/hub_models.sh)" % (size, HUB, size))
    from ctranslate2.converters import TransformersConverter

    tmp = out + ".partial"
    # The tokenizer and the feature extractor's settings go beside model.bin, as faster-whisper reads them.
    TransformersConverter(src, copy_files=["tokenizer.json", "preprocessor_config.json"]).convert(
        tmp, quantization="float16", force=True)
    os.replace(tmp, out)
    print("reference_models: %s converted into %s" % (size, out))


if __name__ == "__main__":
    for s in sys.argv[1:]:
        convert(s)
