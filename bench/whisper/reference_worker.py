"""Runs the reference recogniser (faster-whisper, int8 on the CPU) over WAV files with the
benchmark's settings and prints one JSON line per file like talmirone-transcribe --json."""
import argparse
import json
import time

from faster_whisper import WhisperModel


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--language")
    ap.add_argument("--beam", type=int, default=5)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    model = WhisperModel(a.model, device="cpu", compute_type="int8", cpu_threads=a.threads, num_workers=1)
    for f in a.files:
        t0 = time.perf_counter()
        segments, info = model.transcribe(
            f, language=a.language, beam_size=a.beam, vad_filter=False, condition_on_previous_text=False,
            compression_ratio_threshold=2.4, log_prob_threshold=-1.0, no_speech_threshold=0.6,
            temperature=[0.0, 0.2, 0.4, 0.6, 0.8, 1.0])
        segments = list(segments)
        seconds = time.perf_counter() - t0
        print(json.dumps({"file": f, "language": info.language, "seconds": seconds,
                          "segments": [{"text": s.text, "avg_logprob": s.avg_logprob,
                                        "no_speech_prob": s.no_speech_prob, "start": s.start, "end": s.end}
                                       for s in segments]}, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
