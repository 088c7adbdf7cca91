"""German test utterances for the speech runtime benchmark: espeak-ng sentences with varied voices
and speeds, alone or joined into longer turns, resampled by sox to 16 kHz mono 16-bit WAV."""
import os
import subprocess
import wave

SENTENCES = [
    "Guten Tag, hier spricht die Praxis von Doktor Müller.",
    "Meine Frau und ich wohnen seit zehn Jahren in München.",
    "Die Heizung in unserer Wohnung funktioniert nicht mehr.",
    "Ich rufe wegen meiner Bestellung an.",
    "Können Sie mich bitte morgen früh zurückrufen?",
    "Wann kommt der Techniker zu uns nach Hause?",
    "Ich möchte gerne einen Termin für nächste Woche vereinbaren.",
    "Wir treffen uns am Montag im Büro.",
    "Der Zug nach Berlin fährt um acht Uhr ab.",
    "Das Paket ist leider noch nicht angekommen.",
    "Haben Sie meine Nachricht von gestern bekommen?",
    "Ja, das passt mir gut.",
    "Nein, am Mittwoch habe ich leider keine Zeit.",
    "Bitte sprechen Sie etwas langsamer.",
    "Ich verstehe Sie sehr schlecht, die Verbindung ist gestört.",
    "Meine Kundennummer habe ich gerade nicht zur Hand.",
    "Die Rechnung wurde bereits am Freitag bezahlt.",
    "Können Sie mir die Unterlagen per E-Mail schicken?",
    "Das Rezept liegt ab morgen in der Apotheke bereit.",
    "Wie lange dauert die Reparatur ungefähr?",
    "Mein Auto steht seit heute Morgen in der Werkstatt.",
    "Ich melde mich wieder, sobald ich mehr weiß.",
    "Die Sprechstunde beginnt um halb neun.",
    "Könnten Sie mir bitte Ihre Adresse buchstabieren?",
    "Wir haben die Wohnung im Sommer renoviert.",
    "Meine Tochter holt mich nachher vom Bahnhof ab.",
    "Der Arzt hat gesagt, ich soll viel trinken.",
    "Am Wochenende besuchen wir unsere Enkel in Hamburg.",
    "Das Formular muss bis Ende des Monats unterschrieben sein.",
    "Ich hätte gerne einen Rückruf von der zuständigen Abteilung.",
]

# (voice, words per minute); the voice variants change pitch and timbre. Chosen among the espeak-ng
# German variants for intelligibility: the reference recogniser's word error rate on base stays
# near 0.1-0.16 with these, while de+f4, de+f1 or de+m7 reach 0.35-0.48.
VOICES = [("de", 175), ("de+klatt", 170), ("de+m1", 150), ("de+m3", 160), ("de", 160)]


def _speak(voice, speed, text, path):
    raw = path + ".raw.wav"
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", raw, text], check=True)
    subprocess.run(["sox", "-q", "-D", "-v", "0.9", raw, "-r", "16000", "-c", "1", "-b", "16", path], check=True)
    os.remove(raw)


def _seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def make_utterances(folder):
    """Creates the set once (idempotent; sox without dither, so the files are the same on every
    machine); returns [(wav path, spoken text)]."""
    os.makedirs(folder, exist_ok=True)
    items = []
    n = len(SENTENCES)
    # Single sentences, then pairs and triples of consecutive sentences for longer turns.
    plan = [[i] for i in range(n)] + [[i, (i + 1) % n] for i in range(0, n, 3)] + \
           [[i, (i + 1) % n, (i + 2) % n] for i in range(1, n, 5)]
    for k, group in enumerate(plan):
        voice, speed = VOICES[k % len(VOICES)]
        text = " ".join(SENTENCES[i] for i in group)
        path = os.path.join(folder, "utt%03d_%s_%d.wav" % (k, voice.replace("+", "-"), speed))
        if not os.path.exists(path):
            _speak(voice, speed, text, path)
        if 1.0 <= _seconds(path) <= 15.0:
            items.append((path, text))
    return items


if __name__ == "__main__":
    import sys
    items = make_utterances(sys.argv[1])
    print(len(items), "utterances,", round(sum(_seconds(p) for p, _ in items), 1), "s")
