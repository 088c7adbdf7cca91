#!/usr/bin/env python3
"""Writes the expected saved-conversation files with Python's own json module, the reference for
the layout (indent 2, non-ASCII kept, CR LF, no final line end) and the plain-text export."""
import json
from pathlib import Path

here = Path(__file__).parent

live = [
    {"channel": "caller", "text": "Grüß Gott, hier ist Frau Müller.", "timestamp": "2025-05-17T14:03:15.123456"},
    {"channel": "user", "text": "Er sagte: \"Hallo\" \\ C:\\Pfad\tTab\nZeile\u0001 Ende", "timestamp": "2025-05-17T14:03:20"},
]
loaded = {"channel": "caller", "text": "Äpfel 😀", "timestamp": "2025-05-17T14:04:01", "confidence": 0.85,
          "speaker_id": 3, "tags": [], "meta": {"a": None, "b": True, "c": [1, "x"]}}


def write_json(name, start, messages):
    text = json.dumps({"start_time": start, "messages": messages}, indent=2, ensure_ascii=False)
    (here / name).write_bytes(text.replace("\n", "\r\n").encode("utf-8"))


def write_text(name, start_line, messages):
    out = ""
    if start_line:
        out += f"Gespräch vom {start_line}\n"
    out += "=" * 60 + "\n\n"
    for m in messages:
        speaker = "Anrufer" if m["channel"] == "caller" else "Nutzer"
        out += f"{speaker}: {m['text']}\n\n"
    (here / name).write_bytes(out.replace("\n", "\r\n").encode("utf-8"))


write_json("with_start.json", "2025-05-17T14:03:12", live + [loaded])
write_text("with_start.txt", "17.05.2025 14:03:12", live + [loaded])
write_json("without_start.json", None, live[:1])
write_text("without_start.txt", None, live[:1])
write_json("empty.json", None, [])
