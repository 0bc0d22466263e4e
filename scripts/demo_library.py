#!/usr/bin/env python3
"""Builds the Orvane demo library: a few hundred short sound effects made with sox,
laid out like a real sound-effects library, and a Soundminer-shaped catalogue of
them, with planted cases that every search type finds.

    scripts/demo_library.py [--root DIR] [--jobs N] [--quiet]

DIR defaults to "$XDG_DATA_HOME/Orvane/Demo Library" (~/.local/share when unset).
The script only ever writes inside DIR. DIR must not exist, be empty, or be a
demo library made by this script (it holds the marker file ".orvane-demo-library");
anything else is refused. Running it again restores the library to the same
state: missing or changed audio files are made again, files that are already
right are kept, and the catalogues and the manifest are rewritten.

Output inside DIR:
    Orvane Demo.sqlite              the catalogue (justinmetadata, justinlinks,
                                    justinrdb_Pathname)
    manifest.json                   the planted cases with their record ids
    Sound Effects/<library>/<CATEGORY>/...    the audio files
    Other Databases/Orvane Demo Compare.sqlite   a second catalogue to compare with
    Other Databases/Orvane Demo 1x.sqlite        a catalogue holding 1.x columns

Needs Python 3.9+, sox (with its MP3 and FLAC formats) and wavpack on PATH.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import fcntl
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
from dataclasses import dataclass, field
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soundminer_fixture as smf  # noqa: E402

# Bump when the recipes change: every file is then made again on the next run.
RECIPE_VERSION = 3
MANIFEST_FORMAT = 1

MARKER = ".orvane-demo-library"
MARKER_TEXT = "Orvane demo library: made by scripts/demo_library.py; safe to delete.\n"
STATE = ".orvane-demo-state.json"
LOCK = ".orvane-demo-lock"
WORK = ".orvane-demo-work"
CATALOGUE = "Orvane Demo.sqlite"
MANIFEST = "manifest.json"
COMPARE_CATALOGUE = "Other Databases/Orvane Demo Compare.sqlite"
LEGACY_CATALOGUE = "Other Databases/Orvane Demo 1x.sqlite"
SFX = "Sound Effects"

# Name tags planted for the "Filename Contains Tag" check; no other path holds them.
NAME_TAGS = ["_DNU", "_OLD"]
# Offline drives: paths of a Mac-made catalogue on volumes that are not connected.
OFFLINE_DRIVES = ["Demo Archive", "Field Drive"]

# Columns beyond the catalogue writer's standard set, as Soundminer keeps them.
EXTRA_COLUMNS = [
    "TotalFrames", "AudioFileType", "BWDescription", "BWOriginator", "BWOriginatorRef",
    "ChannelLayout", "ixmlTrackLayout", "Microphone", "MicPerspective", "Location",
    "Ultrasonics", "Rating", "ScannedDate", "EntryDate", "UserCategory", "VendorCategory",
    "_FilePathHash",
]
EXTRA_TYPES = {"TotalFrames": "INTEGER", "Rating": "INTEGER"}


class DemoError(Exception):
    """A refusal or failure with a message for the user."""


# --------------------------------------------------------------------------------------
# The plan: which sounds exist, which files are made of them, which records list them.

@dataclass(frozen=True)
class Source:
    """A synthetic sound: seeded noise shaped by sox effects, as 32-bit float WAV."""
    name: str
    seconds: float
    rate: int
    channels: int
    seed: int
    effects: tuple[str, ...]       # sox effects applied to the raw noise
    silent: bool = False           # digital silence instead of noise

    @property
    def frames(self) -> int:
        # One frame more than the round length keeps every duration a little above its
        # millisecond, so that reading it back from the file gives the same text.
        return int(round(self.seconds * self.rate)) + 1  # as in Builder.make_source


@dataclass
class Output:
    """One audio file of the library, made from a source."""
    rel: str                       # path below the library root
    source: str
    fmt: str                       # wav, aif, flac, wv, mp3
    bits: int
    rate: int
    channels: int
    frames: int
    transform: tuple[str, ...] = ()  # sox effects from the source to this file
    meta: dict = field(default_factory=dict)
    copy_of: str | None = None     # byte copy of another output


@dataclass
class Record:
    """One catalogue row; `rel` names a file of the library, `path` a path elsewhere."""
    columns: dict
    rel: str | None = None
    path: str | None = None
    recid: int = 0


class Plan:
    def __init__(self) -> None:
        self.sources: dict[str, Source] = {}
        self.outputs: dict[str, Output] = {}
        self.records: list[Record] = []
        self.cases: dict[str, dict] = {}
        self.playlists: dict[int, list[Record]] = {}
        self.compare_records: list[Record] = []
        self.legacy_records: list[Record] = []
        self.missing_rels: list[str] = []

    def source(self, src: Source) -> Source:
        assert src.name not in self.sources, src.name
        self.sources[src.name] = src
        return src

    def output(self, out: Output) -> Output:
        assert out.rel not in self.outputs, out.rel
        self.outputs[out.rel] = out
        return out

    def record(self, rec: Record) -> Record:
        rec.recid = len(self.records) + 1
        self.records.append(rec)
        return rec

    def case(self, name: str, search: str, checks: list[str], description: str, ids=(),
             groups=(), not_ids=(), **extra) -> None:
        entry = {"search": search, "checks": checks, "description": description,
                 "ids": sorted(ids)}
        if groups:
            entry["groups"] = [sorted(g) for g in groups]
        if not_ids:
            entry["not_ids"] = sorted(not_ids)
        entry.update(extra)
        self.cases[name] = entry


def originator_ref(rel: str) -> str:
    """The broadcast-wave originator reference of a file, as its bext chunk and its record hold it."""
    return hashlib.sha1(rel.encode()).hexdigest()[:16].upper()


def duration_text(frames: int, rate: int) -> str:
    """Whole minutes (two digits at least), seconds and milliseconds: 00:01.250; the
    milliseconds are cut, not rounded, as when the length is read from the file."""
    ms = frames * 1000 // rate
    return f"{ms // 60000:02d}:{(ms // 1000) % 60:02d}.{ms % 1000:03d}"


def output_frames(src: Source, transform: tuple[str, ...]) -> tuple[int, int]:
    """The length in frames and the sample rate of a file made with these sox effects."""
    frames, rate = src.frames, src.rate
    for effect in transform:
        words = effect.split()
        if words[0] == "trim":
            frames = int(round(float(words[2]) * rate))
        elif words[0] == "pad":
            frames += sum(int(round(float(w.split("@")[0]) * rate)) for w in words[1:])
        elif words[0] == "rate":
            new = int(words[-1])
            frames, rate = int(round(frames * new / rate)), new
    return frames, rate


# Sound styles: effects on white noise that give each category its character.
def style_effects(style: str, rng: random.Random, seconds: float, rate: int, frames: int) -> list[str]:
    """`frames` is the exact length (the fade effects end there)."""
    nyq = rate / 2
    def band(lo: float, hi: float) -> str:
        return f"sinc {int(lo)}-{int(min(hi, nyq * 0.9))}"
    fx = ["vol 0.5"]
    if style == "burst":          # impacts, slams, smashes: sharp attack, decay to the end
        fx += [band(rng.uniform(80, 400), rng.uniform(3000, 12000)),
               f"synth sine amod {rng.uniform(6, 30):.2f}",
               f"fade q 0.004 {frames}s {seconds * rng.uniform(0.6, 0.85):.3f}"]
    elif style == "sweep":        # whooshes: swell in, swell out
        fx += [band(rng.uniform(200, 800), rng.uniform(2500, 9000)),
               f"synth sine amod {rng.uniform(0.6, 2.5):.2f}",
               f"fade h {seconds * 0.45:.3f} {frames}s {seconds * 0.45:.3f}"]
    elif style == "texture":      # ambiences, rain, water, wind
        fx += [band(rng.uniform(40, 300), rng.uniform(1500, 8000)),
               f"synth triangle amod {rng.uniform(0.3, 1.5):.2f}",
               f"fade t 0.08 {frames}s 0.12"]
    elif style == "pitched":      # interface sounds, alarms, chimes
        f = rng.uniform(500, 2500)
        fx += [f"bandpass {f:.0f} {rng.uniform(20, 80):.0f}", f"bandpass {f:.0f} {rng.uniform(20, 80):.0f}",
               f"synth square amod {rng.uniform(3, 12):.2f}",
               f"fade q 0.01 {frames}s {seconds * 0.3:.3f}"]
    elif style == "engine":       # vehicles and machines: low rumble with a pulse
        fx += [band(rng.uniform(30, 60), rng.uniform(600, 2400)),
               f"synth sine amod {rng.uniform(12, 45):.2f}",
               f"fade t 0.05 {frames}s 0.1"]
    elif style == "steps":        # footsteps, knocks: gated bursts
        fx += [band(rng.uniform(100, 300), rng.uniform(3000, 7000)),
               f"synth square amod {rng.uniform(1.6, 3.2):.2f}",
               f"fade q 0.005 {frames}s 0.05"]
    elif style == "ultrasonic":   # bats, high-rate recordings: energy far above 24 kHz
        fx += [f"sinc {int(rng.uniform(300, 1200))}-{int(nyq * 0.92)}",
               f"synth sine amod {rng.uniform(4, 15):.2f}",
               f"fade t 0.05 {frames}s 0.1"]
    elif style == "airy":         # high-rate recordings with nothing above 20 kHz
        fx += [band(rng.uniform(200, 600), rng.uniform(9000, 16000)), "sinc -20000",
               f"synth sine amod {rng.uniform(1, 6):.2f}",
               f"fade t 0.05 {frames}s 0.1"]
    else:
        raise ValueError(style)
    fx.append(f"gain -n {rng.uniform(-6, -1):.1f}")
    return fx


# Categories of the normal (not planted) part of the library:
# (library, CATEGORY, SubCategory, CatID, style, [(name, description)], files per name)
LIBRARIES = {
    "Harbor Lane Foley": ("Harbor Lane Audio", "M. Okafor"),
    "Kestrel Impacts": ("Kestrel Sound", "J. Lindqvist"),
    "Northfield Ambiences": ("Northfield Recordings", "S. Brennan"),
    "Signal Garden UI": ("Signal Garden", "R. Tanaka"),
    "Field Recordings 2024": ("Orvane Demo", "Demo User"),
}

CATEGORIES = [
    ("Harbor Lane Foley", "DOORS", "WOOD", "DOORWood", "burst", [
        ("Door Wood Slam Hard", "Heavy wooden door slammed hard, close"),
        ("Door Wood Close Soft", "Wooden door closed gently, latch click"),
        ("Door Wood Open Creak", "Old wooden door opened slowly with creak")], 5),
    ("Harbor Lane Foley", "DOORS", "METAL", "DOORMetl", "burst", [
        ("Door Metal Bang", "Steel fire door banged shut, boomy"),
        ("Door Metal Latch", "Metal door latch engaged, sharp")], 5),
    ("Harbor Lane Foley", "FOOTSTEPS", "GRAVEL", "FEETGrvl", "steps", [
        ("Footsteps Gravel Walk", "Footsteps walking on gravel, boots"),
        ("Footsteps Gravel Run", "Running footsteps on loose gravel")], 5),
    ("Harbor Lane Foley", "FOOTSTEPS", "WOOD", "FEETWood", "steps", [
        ("Footsteps Wood Floor", "Footsteps on creaky wooden floor, heels"),
        ("Footsteps Stairs Up", "Walking up wooden stairs")], 5),
    ("Harbor Lane Foley", "GLASS", "BREAK", "GLASBrk", "burst", [
        ("Glass Cup Drop", "Glass cup dropped on tiles, breaks"),
        ("Glass Jar Smash", "Glass jar smashed against concrete")], 5),
    ("Harbor Lane Foley", "CLOTH", "MOVEMENT", "CLOTMvmt", "sweep", [
        ("Cloth Jacket Rustle", "Leather jacket rustle, arm movement"),
        ("Cloth Sheet Flap", "Bed sheet flapped in the air")], 5),
    ("Kestrel Impacts", "IMPACTS", "METAL", "IMPTMetl", "burst", [
        ("Impact Metal Heavy", "Heavy metal impact, resonant"),
        ("Impact Metal Clang", "Metal bar clang with ring")], 5),
    ("Kestrel Impacts", "IMPACTS", "WOOD", "IMPTWood", "burst", [
        ("Impact Wood Crack", "Wooden plank impact with crack"),
        ("Impact Wood Thud", "Dull thud on thick wood")], 5),
    ("Kestrel Impacts", "WHOOSHES", "SWISH", "WHSHSwsh", "sweep", [
        ("Whoosh Swipe Fast", "Fast swipe whoosh, bright"),
        ("Whoosh Pass By Deep", "Deep whoosh passing by"),
        ("Whoosh Swirl Air", "Swirling air whoosh")], 5),
    ("Kestrel Impacts", "VEHICLES", "CAR", "VEHCar", "engine", [
        ("Car Engine Idle", "Car engine idling, exterior"),
        ("Car Pass By Slow", "Car passing by slowly on wet road")], 5),
    ("Northfield Ambiences", "AMBIENCE", "URBAN", "AMBUrbn", "texture", [
        ("Street Traffic Distant", "Distant city traffic, light wind"),
        ("Cafe Murmur Busy", "Busy cafe murmur, cups and chatter")], 5),
    ("Northfield Ambiences", "AMBIENCE", "FOREST", "AMBForst", "texture", [
        ("Forest Wind Leaves", "Wind through forest leaves, calm"),
        ("Forest Night Insects", "Night forest with insects")], 5),
    ("Northfield Ambiences", "WATER", "STREAM", "WATRStrm", "texture", [
        ("Stream Babbling Small", "Small babbling stream over rocks"),
        ("Waves Lapping Shore", "Gentle waves lapping on pebble shore")], 5),
    ("Northfield Ambiences", "RAIN", "GENERAL", "RAINGen", "texture", [
        ("Rain Light Window", "Light rain on window glass"),
        ("Rain Heavy Street", "Heavy rain on street with gutters")], 5),
    ("Northfield Ambiences", "WIND", "GUST", "WINDGust", "sweep", [
        ("Wind Gust Strong", "Strong wind gust, whistling"),
        ("Wind Howl Cold", "Cold howling wind")], 5),
    ("Signal Garden UI", "UI", "BEEP", "UIBeep", "pitched", [
        ("Beep Confirm Short", "Short confirm beep"),
        ("Beep Error Low", "Low error beep, double"),
        ("Beep Notify Bright", "Bright notification beep")], 5),
    ("Signal Garden UI", "UI", "CLICK", "UIClick", "burst", [
        ("Click Button Soft", "Soft button click"),
        ("Click Toggle Hard", "Hard toggle switch click")], 5),
    ("Signal Garden UI", "ALARMS", "ELECTRONIC", "ALRMElec", "pitched", [
        ("Alarm Digital Pulse", "Pulsing digital alarm"),
        ("Alarm Siren Short", "Short electronic siren")], 5),
    ("Field Recordings 2024", "MACHINES", "FAN", "MACHFan", "engine", [
        ("Fan Ceiling Hum", "Ceiling fan hum with slow wobble"),
        ("Printer Office Run", "Office printer running")], 5),
    ("Field Recordings 2024", "ANIMALS", "BIRDS", "ANMLBird", "pitched", [
        ("Birds Sparrow Chirp", "Sparrows chirping in hedge"),
        ("Birds Gull Call", "Seagull calls over harbour")], 5),
    ("Field Recordings 2024", "ANIMALS", "BATS", "ANMLBat", "ultrasonic", [
        ("Bat Echolocation Pass", "Bat echolocation calls, full bandwidth recording")], 5),
    ("Field Recordings 2024", "WATER", "DRIP", "WATRDrip", "steps", [
        ("Drip Tap Kitchen", "Kitchen tap dripping into sink")], 5),
    ("Kestrel Impacts", "EXPLOSIONS", "DEBRIS", "EXPLDebr", "burst", [
        ("Explosion Small Debris", "Small explosion with falling debris"),
        ("Explosion Distant Boom", "Distant explosion, long boom")], 5),
    ("Northfield Ambiences", "CROWDS", "INTERIOR", "CROWInt", "texture", [
        ("Crowd Hall Murmur", "Crowd murmur in a large hall"),
        ("Crowd Market Walla", "Market crowd walla, busy")], 5),
    ("Signal Garden UI", "TRANSITIONS", "SWEEP", "UITrans", "sweep", [
        ("Transition Rise Short", "Short rising transition"),
        ("Transition Fall Soft", "Soft falling transition")], 5),
    ("Field Recordings 2024", "TOOLS", "POWER", "TOOLPowr", "engine", [
        ("Drill Cordless Burst", "Cordless drill short burst"),
        ("Saw Circular Cut", "Circular saw cutting plywood")], 5),
    ("Harbor Lane Foley", "KITCHEN", "UTENSILS", "FOODUtsl", "burst", [
        ("Spoon Bowl Clink", "Spoon clinking a ceramic bowl"),
        ("Pan Lid Rattle", "Pan lid rattling on the hob")], 5),
]

FORMAT_CYCLE = ["wav", "wav", "flac", "wav", "aif", "wav", "wv", "wav", "mp3", "wav", "flac", "wav"]


class Builder:
    """Collects the plan of the whole library."""

    def __init__(self) -> None:
        self.plan = Plan()
        self.rng = random.Random(20240611)
        self.seed = 1000
        self.format_i = 0
        self.by_name: dict[str, Record] = {}  # by path below the root, without extension

    def next_seed(self) -> int:
        self.seed += 1
        return self.seed

    def make_source(self, name: str, seconds: float, rate: int, channels: int, style: str,
                    silent: bool = False) -> Source:
        seed = self.next_seed()
        rng = random.Random(seed)
        frames = int(round(seconds * rate)) + 1
        effects = () if silent else tuple(style_effects(style, rng, seconds, rate, frames))
        return self.plan.source(Source(name, seconds, rate, channels, seed, effects, silent))

    def file(self, rel: str, source: Source, fmt: str, *, bits: int = 24, channels: int | None = None,
             transform=(), columns: dict | None = None, record: bool = True,
             copy_of: str | None = None) -> Record | None:
        """Plans one output file and, unless `record` is false, its catalogue record."""
        frames, rate = output_frames(source, tuple(transform))
        channels = channels or source.channels
        if fmt == "mp3":
            bits = 16
        cols = dict(columns or {})
        if copy_of:
            cols["BWOriginatorRef"] = originator_ref(copy_of)  # the copy's bext is the original's
        filename = rel.rsplit("/", 1)[-1]
        stem = filename.rsplit(".", 1)[0]
        cols.setdefault("FXName", stem)
        cols.setdefault("TrackTitle", stem)
        cols.setdefault("description", stem)
        meta = {k: cols.get(k) for k in ("description", "Category", "SubCategory", "CatID", "Library",
                                          "Manufacturer", "Designer", "Keywords", "FXName", "BWDate",
                                          "BWTime", "Microphone", "Location")}
        self.plan.output(Output(rel, source.name, fmt, bits, rate, channels, frames,
                                tuple(transform), meta, copy_of))
        if not record:
            return None
        return self.add_record(rel, fmt, bits, rate, channels, frames, cols)

    def add_record(self, rel: str | None, fmt: str, bits: int, rate: int, channels: int,
                   frames: int, cols: dict, path: str | None = None) -> Record:
        cols = dict(cols)
        cols.update({
            "duration": duration_text(frames, rate), "channels": channels, "bitdepth": bits,
            "samplerate": rate, "TotalFrames": frames,
            "AudioFileType": {"wav": "WAV", "aif": "AIFF", "flac": "FLAC", "wv": "WavPack",
                              "mp3": "MP3"}[fmt],
            "ChannelLayout": "Mono" if channels == 1 else ("Stereo" if channels == 2 else f"{channels} ch"),
            "_Dirty": 0,
        })
        if fmt == "wav":
            cols.setdefault("BWDescription", cols.get("description"))
            cols.setdefault("BWOriginator", cols.get("Manufacturer"))
            cols.setdefault("BWOriginatorRef", originator_ref(rel or path or ""))
            cols.setdefault("ixmlTrackLayout", "M (1)" if channels == 1 else "L (1),R (2)")
        rec = Record(cols, rel=rel, path=path)
        self.plan.record(rec)
        if rel:
            self.by_name[rel.rsplit(".", 1)[0]] = rec
        return rec

    def next_format(self) -> str:
        fmt = FORMAT_CYCLE[self.format_i % len(FORMAT_CYCLE)]
        self.format_i += 1
        return fmt

    def library_columns(self, library: str, category: str, sub: str, catid: str,
                        description: str) -> dict:
        maker, designer = LIBRARIES[library]
        day = self.rng.randint(1, 28)
        month = self.rng.randint(1, 12)
        return {
            "description": description, "Category": category, "SubCategory": sub, "CatID": catid,
            "Library": library, "Manufacturer": maker, "Designer": designer,
            "Keywords": f"{category.lower()} {sub.lower()}",
            "BWDate": f"20{self.rng.randint(18, 24)}-{month:02d}-{day:02d}",
            "BWTime": f"{self.rng.randint(8, 19):02d}:{self.rng.randint(0, 59):02d}:{self.rng.randint(0, 59):02d}",
            "Microphone": self.rng.choice(["Sennheiser MKH 416", "Schoeps CMC6", "Sanken CO-100K",
                                           "DPA 4060", "Rode NTG3"]),
            "MicPerspective": self.rng.choice(["Close", "Medium", "Distant"]),
            "Location": self.rng.choice(["Studio A", "Harbour", "Forest", "Office", "Street"]),
            "Rating": self.rng.randint(1, 5),
            "ScannedDate": "2024-06-11 10:00:00", "EntryDate": "2024-06-11 10:00:00",
            "UserCategory": "", "VendorCategory": category,
        }

    # ---- the normal part of the library --------------------------------------------

    def normal_files(self) -> None:
        for library, category, sub, catid, style, names, per_name in CATEGORIES:
            folder = f"{SFX}/{library}/{category}"
            for base, description in names:
                for n in range(1, per_name + 1):
                    name = f"{base} {n:02d}"
                    if style == "ultrasonic":
                        rate, bits, fmt = 96000, 24, "wav"
                    else:
                        fmt = self.next_format()
                        rate = 44100 if self.rng.random() < 0.15 else 48000
                        bits = 16 if rate == 44100 or fmt == "mp3" else 24
                    channels = 2 if (style in ("texture", "engine") or self.rng.random() < 0.3) else 1
                    seconds = round(self.rng.uniform(0.7, 1.8 if style != "texture" else 2.4), 3)
                    src = self.make_source(name, seconds, rate, channels, style)
                    cols = self.library_columns(library, category, sub, catid, description)
                    if style == "ultrasonic":
                        cols["Ultrasonics"] = "Yes"
                    self.file(f"{folder}/{name}.{fmt}", src, fmt, bits=bits, columns=cols)

    # ---- planted cases ------------------------------------------------------------

    def planted(self) -> None:
        P = self.plan
        lib = lambda *parts: "/".join((SFX,) + parts)  # noqa: E731
        cols = self.library_columns
        foley = lambda cat, sub, cid, d: cols("Harbor Lane Foley", cat, sub, cid, d)  # noqa: E731
        exports = lambda cat, d: dict(cols("Field Recordings 2024", cat, "EXPORT", "MISC", d),  # noqa: E731
                                      Library="Project Exports", Manufacturer="Orvane Demo")

        # Byte-identical copies under the same name in a backup folder.
        groups = []
        for name, fmt, ch in (("Door Oak Slam Big", "wav", 1), ("Footsteps Snow Crunch", "flac", 2)):
            src = self.make_source(name, 1.6, 48000, ch, "burst" if "Door" in name else "steps")
            c = foley("DOORS" if "Door" in name else "FOOTSTEPS", "GENERAL", "MISC",
                      f"{name}, recorded for the demo")
            a = self.file(lib("Harbor Lane Foley", c["Category"], f"{name}.{fmt}"), src, fmt, columns=c)
            b = self.file(lib("Backup", "Harbor Lane Foley", c["Category"], f"{name}.{fmt}"), src, fmt,
                          columns=c, copy_of=a.rel)
            groups.append([a.recid, b.recid])
        P.case("exact_copies", "duplicates", ["basic"],
               "The same file under the same name in the library and in a backup folder.",
               ids=[i for g in groups for i in g], groups=groups)

        # Copies with copy suffixes (Filename criterion with the suffix check on).
        src = self.make_source("Glass Bottle Smash", 1.4, 48000, 1, "burst")
        c = foley("GLASS", "BREAK", "GLASBrk", "Glass bottle smashed on concrete")
        orig = self.file(lib("Harbor Lane Foley", "GLASS", "Glass Bottle Smash.wav"), src, "wav", columns=c)
        ids = [orig.recid]
        for suffix in (" copy", ".1", " copy 2", ".2.M", ".copy"):
            r = self.file(lib("Project Exports", "Audio Files", f"Glass Bottle Smash{suffix}.wav"), src, "wav",
                          columns=c, copy_of=orig.rel)
            ids.append(r.recid)
        P.case("copy_suffixes", "duplicates", ["basic", "filename"],
               "Copies named with copy suffixes (copy, .1, copy 2, .2.M, .copy) of one file.",
               ids=ids, groups=[ids], key="Glass Bottle Smash.wav")

        # AudioSuite renders: same length, processed, the render tag in the name.
        src = self.make_source("Metal Pipe Hit", 1.8, 48000, 1, "burst")
        c = cols("Kestrel Impacts", "IMPACTS", "METAL", "IMPTMetl", "Metal pipe hit, long ring")
        orig = self.file(lib("Kestrel Impacts", "IMPACTS", "Metal Pipe Hit.wav"), src, "wav", columns=c)
        ids = [orig.recid]
        for tag, fx in (("-GAIN_01", ("gain -4",)), ("-NORM_02", ("gain -n -0.3",))):
            r = self.file(lib("Project Exports", "Audio Files", f"Metal Pipe Hit{tag}.wav"), src, "wav",
                          transform=fx, columns=exports("IMPACTS", "Metal pipe hit, processed"))
            ids.append(r.recid)
        P.case("audiosuite_renders", "duplicates", ["basic", "audiosuite"],
               "AudioSuite renders (-GAIN_, -NORM_) of one file: same length, tag in the name.",
               ids=ids, groups=[ids], tags=["-GAIN_", "-NORM_"], key="Metal Pipe Hit.wav")

        # One name in two formats: a duplicate only when the file type is ignored.
        src = self.make_source("Sub Drop Deep", 2.0, 48000, 2, "sweep")
        c = exports("DESIGNED", "Deep sub drop for trailer hits")
        a = self.file(lib("Project Exports", "Bounces", "Sub Drop Deep.wav"), src, "wav", columns=c)
        b = self.file(lib("Project Exports", "Bounces", "Sub Drop Deep.flac"), src, "flac", columns=c)
        P.case("ignore_filetype", "duplicates", ["basic"],
               "One sound saved as WAV and as FLAC under one name: grouped only with ignore_filetype.",
               ids=[a.recid, b.recid], groups=[[a.recid, b.recid]], ignore_filetype=True)

        # Identical audio under other names, metadata and formats.
        groups = []
        src = self.make_source("Glass Window Shatter", 2.2, 48000, 1, "burst")
        g = [self.file(lib("Harbor Lane Foley", "GLASS", "Glass Window Shatter.wav"), src, "wav",
                       columns=foley("GLASS", "BREAK", "GLASBrk", "Window pane shattered with hammer")).recid,
             self.file(lib("Kestrel Impacts", "IMPACTS", "SHATTER Window Pane.flac"), src, "flac",
                       columns=cols("Kestrel Impacts", "IMPACTS", "GLASS", "GLASBrk",
                                    "Big window shatter, debris")).recid,
             self.file(lib("Field Recordings 2024", "GLASS", "glass shatter take2.aif"), src, "aif",
                       columns=cols("Field Recordings 2024", "GLASS", "BREAK", "GLASBrk",
                                    "glass test take 2")).recid]
        groups.append(g)
        src = self.make_source("Rain Tin Roof", 2.6, 48000, 2, "texture")
        g = [self.file(lib("Northfield Ambiences", "RAIN", "Rain Tin Roof Heavy.wav"), src, "wav",
                       columns=cols("Northfield Ambiences", "RAIN", "ROOF", "RAINRoof",
                                    "Heavy rain on a tin roof")).recid,
             self.file(lib("Field Recordings 2024", "RAIN", "Shed Roof Downpour.wv"), src, "wv",
                       columns=cols("Field Recordings 2024", "RAIN", "ROOF", "RAINRoof",
                                    "Downpour on the garden shed")).recid]
        groups.append(g)
        P.case("identical_audio", "audio", ["waveform"],
               "Identical audio under other names and metadata, also in FLAC, AIFF and WavPack.",
               ids=[i for g in groups for i in g], groups=groups, waveform_search_type="Exact")

        # The same sound re-encoded: an MP3 and a 44.1 kHz copy (similar, not identical).
        src = self.make_source("Thunder Rumble Distant", 2.8, 48000, 2, "texture")
        c = cols("Northfield Ambiences", "WEATHER", "THUNDER", "WTHRThun", "Distant thunder rumble")
        g = [self.file(lib("Northfield Ambiences", "WEATHER", "Thunder Rumble Distant.wav"), src, "wav",
                       columns=c).recid,
             self.file(lib("Project Exports", "Previews", "Thunder Rumble Distant preview.mp3"), src, "mp3",
                       columns=dict(c, description="Thunder preview, web quality")).recid,
             self.file(lib("Project Exports", "Bounces", "Thunder Distant 44k.wav"), src, "wav", bits=16,
                       transform=("rate -v 44100",),
                       columns=dict(c, description="Thunder, 44.1 kHz for CD")).recid]
        P.case("reencoded", "audio", ["waveform"],
               "One sound as 48 kHz WAV, as MP3 and resampled to 44.1 kHz: similar, not identical.",
               ids=g, groups=[g], waveform_search_type="Similar", similarity_threshold=80)

        # Short excerpts of a longer recording.
        src = self.make_source("Harbour Morning Long", 12.0, 48000, 1, "texture")
        c = cols("Northfield Ambiences", "AMBIENCE", "HARBOUR", "AMBHarb", "Harbour in the morning, long take")
        long_rec = self.file(lib("Northfield Ambiences", "AMBIENCE", "Harbour Morning Long.wav"), src, "wav",
                             columns=c)
        clips = [self.file(lib("Project Exports", "Bounces", "Harbour Morning Cut.wav"), src, "wav",
                           transform=("trim 4.0 3.0",),
                           columns=dict(c, description="Harbour morning, short cut")).recid,
                 self.file(lib("Project Exports", "Bounces", "Harbour Loop.flac"), src, "flac",
                           transform=("trim 8.25 2.5",),
                           columns=dict(c, description="Harbour loop for the menu")).recid]
        P.case("excerpt", "audio", ["waveform"],
               "Two clips cut from a 12 s recording (at 4.0 s and 8.25 s).",
               ids=[long_rec.recid] + clips, groups=[[long_rec.recid] + clips], container=long_rec.recid,
               clips=clips, offsets=[4.0, 8.25], waveform_search_type="Subset")

        # Dual mono: identical channels, or one silent side; inverted channels are not.
        ids = []
        for name, fmt, remix in (("Crowd Murmur Small Room", "wav", "remix 1 1"),
                                 ("Car Door Close Dual", "flac", "remix 1 1"),
                                 ("Fan Hum Left Only", "aif", "remix 1 0")):
            src = self.make_source(name, 1.5, 48000, 1, "texture" if "Car" not in name else "burst")
            ids.append(self.file(lib("Field Recordings 2024", "DUAL MONO", f"{name}.{fmt}"), src, fmt,
                                 channels=2, transform=(remix,),
                                 columns=cols("Field Recordings 2024", "MISC", "STEREO", "MISC",
                                              f"{name}, stereo file")).recid)
        P.case("dual_mono", "cleanup", ["dual_mono"],
               "Stereo files whose channels are identical or whose right side is silent.", ids=ids)
        src = self.make_source("Engine Idle Phase Flipped", 1.5, 48000, 1, "engine")
        inv = self.file(lib("Field Recordings 2024", "DUAL MONO", "Engine Idle Phase Flipped.wav"), src, "wav",
                        channels=2, transform=("remix 1 1v-1",),
                        columns=cols("Field Recordings 2024", "MISC", "STEREO", "MISC",
                                     "Engine idle, right channel polarity inverted"))
        P.case("inverted_channels", "cleanup", ["dual_mono"],
               "A stereo file whose right channel is the left one inverted: not dual mono.",
               not_ids=[inv.recid])

        # Silent files: digital silence, and noise far below -60 dBFS.
        zero = self.make_source("Room Tone Blank", 2.0, 48000, 2, "texture", silent=True)
        z = self.file(lib("Field Recordings 2024", "ROOM TONE", "Room Tone Blank.wav"), zero, "wav",
                      columns=cols("Field Recordings 2024", "ROOM TONE", "GENERAL", "AMBRoom",
                                   "Room tone (recorder muted)"))
        quiet = self.make_source("Mic Check Empty", 1.5, 48000, 1, "texture")
        q = self.file(lib("Field Recordings 2024", "ROOM TONE", "Mic Check Empty.flac"), quiet, "flac",
                      transform=("gain -n -75",),
                      columns=cols("Field Recordings 2024", "ROOM TONE", "GENERAL", "AMBRoom",
                                   "Mic check, nothing recorded"))
        P.case("silent", "cleanup", ["silent"],
               "A digitally silent file and one whose peak is -75 dBFS (silent at -60 dB).",
               ids=[z.recid, q.recid], silent_db=-60.0)
        P.case("silent_digital", "cleanup", ["silent"],
               "Only the digitally silent file counts when the threshold is -150 dB or lower.",
               ids=[z.recid], not_ids=[q.recid], silent_db=-150.0)

        # Silence to trim at the ends, and a long gap inside.
        ids = []
        for name, fmt, head, tail, secs in (("Door Knock Three", "wav", 1.5, 2.0, 1.2),
                                            ("Phone Ring Single", "flac", 0.9, 1.3, 1.5)):
            src = self.make_source(name, secs, 48000, 1, "steps" if "Knock" in name else "pitched")
            ids.append(self.file(lib("Field Recordings 2024", "TRIM", f"{name}.{fmt}"), src, fmt,
                                 transform=(f"pad {head} {tail}",),
                                 columns=cols("Field Recordings 2024", "MISC", "UNEDITED", "MISC",
                                              f"{name}, unedited take")).recid)
        P.case("trim_ends", "cleanup", ["trim"],
               "Files with 0.9 to 2.0 s of digital silence at the start and the end.", ids=ids,
               trim_pad=0.5, head=[1.5, 0.9], tail=[2.0, 1.3])
        src = self.make_source("Dog Bark Twice", 2.0, 48000, 1, "burst")
        gap = self.file(lib("Field Recordings 2024", "TRIM", "Dog Bark Twice.wav"), src, "wav",
                        transform=("pad 2.5@1.0",),
                        columns=cols("Field Recordings 2024", "ANIMALS", "DOG", "ANMLDog",
                                     "Dog barks twice with a long pause"))
        P.case("trim_gaps", "cleanup", ["trim"],
               "A file with 2.5 s of digital silence between two sounds: found with trim_gaps on.",
               ids=[gap.recid], trim_pad=0.5, trim_gaps=True)

        # High sample rates with nothing above 20 kHz: can come down to 48 kHz.
        ids = []
        for name, fmt, rate, ch in (("Glass Chime Ring 96k", "wav", 96000, 1),
                                    ("Cymbal Swell 192k", "flac", 192000, 2),
                                    ("Metal Scrape Slow 96k", "aif", 96000, 1)):
            src = self.make_source(name, 1.5, rate, ch, "airy")
            ids.append(self.file(lib("Kestrel Impacts", "HIGH RATE", f"{name}.{fmt}"), src, fmt,
                                 columns=cols("Kestrel Impacts", "IMPACTS", "HIGH RATE", "IMPTMetl",
                                              f"{name}, recorded at high rate")).recid)
        src = self.make_source("Wind Chimes 96k", 1.5, 96000, 1, "airy")
        wv = self.file(lib("Kestrel Impacts", "HIGH RATE", "Wind Chimes 96k.wv"), src, "wv",
                       columns=cols("Kestrel Impacts", "IMPACTS", "HIGH RATE", "IMPTMetl",
                                    "Wind chimes, 96 kHz WavPack"))
        src = self.make_source("Bat Chirp Ultrasonic 96k", 1.5, 96000, 1, "ultrasonic")
        bat = self.file(lib("Kestrel Impacts", "HIGH RATE", "Bat Chirp Ultrasonic 96k.wav"), src, "wav",
                        columns=dict(cols("Kestrel Impacts", "ANIMALS", "BATS", "ANMLBat",
                                          "Bat chirps with content up to 44 kHz"), Ultrasonics="Yes"))
        P.case("downsample", "cleanup", ["downsample"],
               "96 and 192 kHz WAV, FLAC and AIFF files with nothing above 20 kHz: down to 48 kHz. "
               "A WavPack file of the same kind is never marked; ultrasonic content is kept.",
               ids=ids, not_ids=[wv.recid, bat.recid], target_rate=48000, downsample_level=-80.0)

        # Too short and too long.
        ids = []
        for name, secs in (("Click Switch Tiny", 0.25), ("Tick Clock Single", 0.4)):
            src = self.make_source(name, secs, 48000, 1, "burst")
            ids.append(self.file(lib("Signal Garden UI", "UI", f"{name}.wav"), src, "wav",
                                 columns=cols("Signal Garden UI", "UI", "CLICK", "UIClick",
                                              f"{name}, very short")).recid)
        P.case("too_short", "cleanup", ["duration"], "Files of 0.25 and 0.4 s (shorter than 0.5 s).",
               ids=ids, min_dur=0.5)
        src = self.make_source("Wind Steady Long", 610.0, 22050, 1, "texture")
        long_ = self.file(lib("Northfield Ambiences", "WIND", "Wind Steady Long.mp3"), src, "mp3",
                          columns=cols("Northfield Ambiences", "WIND", "STEADY", "WINDGen",
                                       "Steady wind, ten minute bed"))
        P.case("too_long", "cleanup", ["longduration"], "A 610 s file (longer than 600 s).",
               ids=[long_.recid], max_dur=600.0)

        # Names and folders holding a tag.
        ids = []
        src = self.make_source("Whoosh Swipe Quick_DNU", 1.2, 48000, 1, "sweep")
        ids.append(self.file(lib("Kestrel Impacts", "WHOOSHES", "Whoosh Swipe Quick_DNU.wav"), src, "wav",
                             columns=cols("Kestrel Impacts", "WHOOSHES", "SWISH", "WHSHSwsh",
                                          "Do not use: clipped")).recid)
        src = self.make_source("Door Creak Slow_OLD", 1.7, 48000, 1, "sweep")
        ids.append(self.file(lib("Harbor Lane Foley", "DOORS", "Door Creak Slow_OLD.aif"), src, "aif",
                             columns=foley("DOORS", "WOOD", "DOORWood", "Old version of the creak")).recid)
        src = self.make_source("Impact Layer Three", 1.3, 48000, 1, "burst")
        ids.append(self.file(lib("Project Exports", "_OLD", "Impact Layer Three.wav"), src, "wav",
                             columns=exports("IMPACTS", "Old impact layer")).recid)
        P.case("name_tags", "cleanup", ["filetags"],
               "Paths holding one of the name tags, in the file name or in a folder name.",
               ids=ids, autoselects=list(NAME_TAGS))

        # Split multi-mono set beside its interleaved file.
        src = self.make_source("Creek Flow Gentle", 2.0, 48000, 2, "texture")
        c = cols("Northfield Ambiences", "WATER", "STREAM", "WATRStrm", "Gentle creek flow, stereo")
        inter = self.file(lib("Northfield Ambiences", "WATER", "Creek Flow Gentle.wav"), src, "wav", columns=c)
        split_l = self.file(lib("Project Exports", "Split", "Creek Flow Gentle.L.wav"), src, "wav", channels=1,
                            transform=("remix 1",), columns=dict(c, description="Gentle creek flow, split set"),
                            record=False)
        self.file(lib("Project Exports", "Split", "Creek Flow Gentle.R.wav"), src, "wav", channels=1,
                  transform=("remix 2",), record=False)
        split_rec = self.add_record(lib("Project Exports", "Split", "Creek Flow Gentle.L.wav"), "wav", 24, 48000,
                                    2, src.frames, dict(c, description="Gentle creek flow, split set"))
        assert split_l is None
        P.case("split_set", "duplicates", ["basic"],
               "A split L/R set (one record for the .L file, 2 channels) and its interleaved file.",
               ids=[inter.recid, split_rec.recid], groups=[[inter.recid, split_rec.recid]],
               interleaved=inter.recid, split=split_rec.recid)

        # Records whose files are missing (one in an existing folder, two in a folder that is gone).
        ids = []
        for rel, desc in ((lib("Harbor Lane Foley", "GLASS", "Glass Plate Drop.wav"), "Plate dropped, lost file"),
                          (lib("Harbor Lane Foley", "PROPS", "Keys Jingle Pocket.wav"), "Keys in pocket"),
                          (lib("Harbor Lane Foley", "PROPS", "Paper Crumple Ball.wav"), "Paper crumpled")):
            ids.append(self.add_record(rel, "wav", 24, 48000, 1, 62401,
                                       foley("PROPS", "GENERAL", "PROPMisc", desc)).recid)
            P.missing_rels.append(rel)
        P.case("missing_files", "cleanup", ["invalidpath"],
               "Records whose files do not exist (the PROPS folder is gone altogether).", ids=ids)

        # Records on drives that are not connected; one is a copy of a record that is here.
        ids, copy_id = [], None
        here = self.by_name[lib("Kestrel Impacts", "IMPACTS", "Impact Metal Heavy 01")]
        here_name = here.rel.rsplit("/", 1)[-1]
        for drive, name in (("Demo Archive", here_name),
                            ("Demo Archive", "Impact Glass Archive 02.wav"),
                            ("Demo Archive", "Whoosh Archive Long 03.wav"),
                            ("Field Drive", "Harbour Night Field 01.wav")):
            path = f"/Volumes/{drive}/Sound Effects/{'Kestrel Impacts/IMPACTS' if 'Harbour' not in name else 'Field'}/{name}"
            if name == here_name:
                c = dict(here.columns)
                for k in ("duration", "channels", "bitdepth", "samplerate", "TotalFrames", "AudioFileType",
                          "ChannelLayout", "BWOriginatorRef", "ixmlTrackLayout", "BWDescription", "BWOriginator"):
                    c.pop(k, None)
                src_out = self.plan.outputs[here.rel]
                rec = self.add_record(None, src_out.fmt, src_out.bits, src_out.rate, src_out.channels,
                                      src_out.frames, c, path=path)
                copy_id = rec.recid
            else:
                rec = self.add_record(None, "wav", 24, 48000, 2, 86401,
                                      cols("Kestrel Impacts", "IMPACTS", "ARCHIVE", "IMPTMisc",
                                           f"{name[:-4]}, archived"), path=path)
            ids.append(rec.recid)
        P.case("offline", "cleanup", ["invalidpath"],
               "Records on the drives \u201cDemo Archive\u201d (3) and \u201cField Drive\u201d (1), which are not "
               "connected; one is a copy of a record whose file is here.",
               ids=ids, drives={"Demo Archive": 3, "Field Drive": 1}, groups=[[copy_id, here.recid]],
               offline_copy={"offline": copy_id, "online": here.recid})

        # Playlists: a duplicate pair where one record is in a playlist, plus two more members.
        src = self.make_source("Bell Tower Ring", 2.4, 48000, 2, "pitched")
        c = cols("Field Recordings 2024", "BELLS", "CHURCH", "BELLChrch", "Church bell tower ringing")
        a = self.file(lib("Field Recordings 2024", "BELLS", "Bell Tower Ring.wav"), src, "wav", columns=c)
        b = self.file(lib("Backup", "Field Recordings 2024", "BELLS", "Bell Tower Ring.wav"), src, "wav",
                      columns=c, copy_of=a.rel)
        favourites = [b, self.by_name[lib("Signal Garden UI", "UI", "Beep Confirm Short 01")],
                      self.by_name[lib("Northfield Ambiences", "RAIN", "Rain Light Window 02")]]
        P.playlists[1] = favourites
        P.case("playlist", "duplicates", ["basic"],
               "Records in a playlist (justinlinks); one of them is a copy of another record, so with "
               "playlists protected it is left out and its pair is no longer a group.",
               ids=[r.recid for r in favourites], groups=[[a.recid, b.recid]],
               protected_member=b.recid)

        # Misspelt descriptions for the metadata find and replace.
        ids = []
        for stem in (lib("Kestrel Impacts", "WHOOSHES", "Whoosh Swipe Fast 01"),
                     lib("Kestrel Impacts", "WHOOSHES", "Whoosh Pass By Deep 02"),
                     lib("Kestrel Impacts", "WHOOSHES", "Whoosh Swirl Air 03")):
            rec = self.by_name[stem]
            rec.columns["description"] = rec.columns["description"].replace("whoosh", "woosh") \
                .replace("Whoosh", "Woosh")
            if "oosh" not in rec.columns["description"]:
                rec.columns["description"] += ", woosh"
            self.plan.outputs[rec.rel].meta["description"] = rec.columns["description"]
            ids.append(rec.recid)
        P.case("metadata_typo", "metadata", [],
               "Descriptions with the misspelling \u201cwoosh\u201d.", ids=ids, column="Description",
               find="woosh", replace="whoosh", case_sensitive=False)

    def compare(self) -> None:
        """A second catalogue: some records of the demo library and files only it lists."""
        P = self.plan
        found = []
        for stem in (f"{SFX}/Harbor Lane Foley/DOORS/Door Wood Slam Hard 01",
                     f"{SFX}/Kestrel Impacts/WHOOSHES/Whoosh Swipe Fast 02",
                     f"{SFX}/Northfield Ambiences/RAIN/Rain Heavy Street 01",
                     f"{SFX}/Signal Garden UI/UI/Beep Error Low 02"):
            rec = self.by_name[stem]
            found.append(rec.recid)
            P.compare_records.append(Record(dict(rec.columns), rel=rec.rel))
        for n in range(1, 4):
            name = f"Client Stinger {n:02d}"
            src = self.make_source(name, 1.5, 48000, 2, "sweep")
            rel = f"{SFX}/Client Delivery/{name}.wav"
            c = dict(self.library_columns("Field Recordings 2024", "DESIGNED", "STINGER", "DSGNStngr",
                                          "Client stinger, delivered"), Library="Client Delivery")
            self.file(rel, src, "wav", columns=c, record=False)
            out = P.outputs[rel]
            P.compare_records.append(Record(dict(c, duration=duration_text(out.frames, out.rate), channels=2,
                                                 bitdepth=24, samplerate=48000, TotalFrames=out.frames,
                                                 AudioFileType="WAV",
                                                 _Dirty=0), rel=rel))
        P.case("compare", "compare", ["dbcompare"],
               "Records of the demo catalogue that the compare catalogue also lists (by Filename, "
               "Channels and Duration); the compare catalogue also lists three files the demo one lacks.",
               ids=found, compare_catalogue=COMPARE_CATALOGUE)

    def legacy(self) -> None:
        P = self.plan
        for stem in (f"{SFX}/Harbor Lane Foley/GLASS/Glass Cup Drop 01",
                     f"{SFX}/Harbor Lane Foley/GLASS/Glass Jar Smash 02"):
            rec = self.by_name[stem]
            P.legacy_records.append(Record(dict(rec.columns, _DualMono=0, _fingerprint_exact="0"), rel=rec.rel))
        P.case("legacy_columns", "legacy", [],
               "A catalogue that still holds the four 1.x columns.", ids=[],
               legacy_catalogue=LEGACY_CATALOGUE,
               columns=["_fingerprint", "_fingerprint_raw", "_fingerprint_exact", "_DualMono"])


def make_plan() -> Plan:
    b = Builder()
    b.normal_files()
    b.planted()
    b.compare()
    b.legacy()
    return b.plan


# --------------------------------------------------------------------------------------
# Audio files.

def run(cmd: list[str], stdin: bytes | None = None) -> None:
    proc = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise DemoError(f"{cmd[0]} failed ({proc.returncode}): {' '.join(cmd)}\n"
                        f"{proc.stderr.decode(errors='replace').strip()}")


def sox_input(src: Source) -> tuple[list[str], bytes | None, list[str]]:
    """sox's input arguments, the bytes for its standard input and the effects that shape the
    source; the effects end with a trim to the exact length."""
    frames = src.frames
    if src.silent:
        return ["-n", "-r", str(src.rate), "-c", str(src.channels)], None, ["trim", "0", f"{frames}s"]
    noise = random.Random(src.seed).randbytes(frames * src.channels * 2)
    effects = [w for fx in src.effects for w in fx.split()]
    return (["-t", "raw", "-r", str(src.rate), "-e", "signed-integer", "-b", "16", "-c", str(src.channels), "-"],
            noise, effects + ["trim", "0", f"{frames}s"])


def _pad(b: bytes) -> bytes:
    return b + (b"\0" if len(b) % 2 else b"")


def _field(text: str | None, size: int) -> bytes:
    raw = (text or "").encode("utf-8")[:size]
    return raw + b"\0" * (size - len(raw))


def bext_chunk(meta: dict, rate: int) -> bytes:
    """A broadcast-wave bext chunk (version 1) with a coding history."""
    date = meta.get("BWDate") or "2024-06-11"
    time = meta.get("BWTime") or "10:00:00"
    body = (_field(meta.get("description"), 256) + _field(meta.get("Manufacturer"), 32)
            + _field(meta.get("OriginatorRef"), 32) + _field(date, 10) + _field(time, 8)
            + struct.pack("<Q", rate * 3600) + struct.pack("<H", 1) + b"\0" * 64
            + b"\0" * 10 + b"\0" * 180)
    assert len(body) == 602
    body += f"A=PCM,F={rate},W=24,M=mono,T=Orvane demo\r\n".encode()
    return b"bext" + struct.pack("<I", len(body)) + _pad(body)


def _xml(text) -> str:
    return (str(text or "").replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))


def ixml_document(meta: dict, filename: str, channels: int) -> bytes:
    """An iXML document, one element per line, with USER and BEXT sections."""
    tracks = ["M"] if channels == 1 else ["L", "R"] if channels == 2 else [str(i + 1) for i in range(channels)]
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<BWFXML>", "<IXML_VERSION>2.10</IXML_VERSION>",
             f"<PROJECT>{_xml(meta.get('Library'))}</PROJECT>", "<SCENE>1</SCENE>", "<TAKE>1</TAKE>",
             f"<NOTE>{_xml(meta.get('description'))}</NOTE>", "<TRACK_LIST>",
             f"<TRACK_COUNT>{channels}</TRACK_COUNT>"]
    for i, name in enumerate(tracks, 1):
        lines += ["<TRACK>", f"<CHANNEL_INDEX>{i}</CHANNEL_INDEX>", f"<INTERLEAVE_INDEX>{i}</INTERLEAVE_INDEX>",
                  f"<NAME>{name}</NAME>", "</TRACK>"]
    lines += ["</TRACK_LIST>", "<BEXT>",
              f"<BWF_DESCRIPTION>{_xml(meta.get('description'))}</BWF_DESCRIPTION>",
              f"<BWF_ORIGINATOR>{_xml(meta.get('Manufacturer'))}</BWF_ORIGINATOR>",
              f"<BWF_ORIGINATION_DATE>{_xml(meta.get('BWDate'))}</BWF_ORIGINATION_DATE>",
              f"<BWF_ORIGINATION_TIME>{_xml(meta.get('BWTime'))}</BWF_ORIGINATION_TIME>",
              "</BEXT>", "<USER>"]
    for key, col in (("DESCRIPTION", "description"), ("CATEGORY", "Category"), ("SUBCATEGORY", "SubCategory"),
                     ("CATID", "CatID"), ("FXNAME", "FXName"), ("LIBRARY", "Library"),
                     ("MANUFACTURER", "Manufacturer"), ("DESIGNER", "Designer"), ("KEYWORDS", "Keywords"),
                     ("MICROPHONE", "Microphone"), ("LOCATION", "Location")):
        if meta.get(col):
            lines.append(f"<{key}>{_xml(meta[col])}</{key}>")
    lines += [f"<ORIGINALFILENAME>{_xml(filename)}</ORIGINALFILENAME>", "</USER>", "</BWFXML>", ""]
    return "\n".join(lines).encode("utf-8")


def ixml_chunk(meta: dict, filename: str, channels: int) -> bytes:
    body = ixml_document(meta, filename, channels)
    return b"iXML" + struct.pack("<I", len(body)) + _pad(body)


def id3_tag(frames: list[tuple[str, str]]) -> bytes:
    """An ID3v2.3 tag of UTF-8 text frames (COMM with language "eng" and no description)."""
    body = b""
    for fid, text in frames:
        if not text:
            continue
        data = text.encode("utf-8")
        data = b"\x03" + (b"eng\x00" + data if fid == "COMM" else data)
        body += fid.encode() + struct.pack(">I", len(data)) + b"\0\0" + data
    size = len(body)
    synchsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + synchsafe + body


def add_aiff_chunks(path: str, meta: dict, channels: int) -> None:
    """Appends an iXML chunk and an ID3 chunk to the AIFF file sox wrote."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"FORM" or data[8:12] not in (b"AIFF", b"AIFC"):
        raise DemoError("sox did not write an AIFF file")
    extra = b""
    tag = id3_tag([("TIT2", meta.get("FXName")), ("TPE1", meta.get("Designer")), ("TALB", meta.get("Library")),
                   ("TCON", meta.get("Category")), ("COMM", meta.get("description"))])
    for cid, body in ((b"iXML", ixml_document(meta, os.path.basename(path), channels)), (b"ID3 ", tag)):
        extra += cid + struct.pack(">I", len(body)) + _pad(body)
    body = _pad(data[8:8 + struct.unpack(">I", data[4:8])[0]])  # sox leaves an odd SSND chunk unpadded
    body += extra
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


def wav_chunks(data: bytes) -> list[tuple[bytes, bytes]]:
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise DemoError("sox did not write a WAV file")
    chunks, pos = [], 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks.append((cid, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return chunks


def write_bwf(plain_wav: str, dest: str, meta: dict, rate: int, channels: int) -> None:
    """Rewrites sox's WAV as a broadcast wave: fmt, bext, iXML, data."""
    with open(plain_wav, "rb") as f:
        chunks = dict(wav_chunks(f.read()))
    fmt = chunks[b"fmt "]
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + _pad(fmt)
            + bext_chunk(meta, rate) + ixml_chunk(meta, os.path.basename(dest), channels)
            + b"data" + struct.pack("<I", len(chunks[b"data"])) + _pad(chunks[b"data"]))
    with open(dest, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def render_output(out: Output, src: Source, dest: str, work: str) -> None:
    """Makes one library file from its source in one sox run (plus the WAV chunks, or the
    WavPack encoder), writing `dest` (a temporary name). Files of one source get the same samples
    wherever their processing is the same."""
    inp, stdin, effects = sox_input(src)
    effects += [w for t in out.transform for w in t.split()]
    pcm = ["-e", "signed-integer", "-b", str(out.bits)]
    title = out.meta.get("FXName") or ""
    desc = out.meta.get("description") or ""
    tags = [("Title", title), ("Comment", desc), ("Genre", out.meta.get("Category")),
            ("Album", out.meta.get("Library")), ("Artist", out.meta.get("Designer"))]
    sox = ["sox", "-R", "-D"] + inp
    if out.fmt == "aif":
        run(sox + pcm + ["-t", "aiff", dest] + effects, stdin)
        add_aiff_chunks(dest, out.meta, out.channels)
    elif out.fmt == "flac":
        comments = [w for k, v in tags + [("Description", desc), ("CatID", out.meta.get("CatID"))] if v
                    for w in ("--add-comment", f"{k.upper()}={v}")]
        run(sox + pcm + comments + ["-t", "flac", dest] + effects, stdin)
    elif out.fmt == "mp3":
        comments = [w for k, v in tags if v for w in ("--add-comment", f"{k}={v}")]
        bitrate = "32" if out.frames > 60 * out.rate else "192"
        run(sox + comments + ["-C", bitrate, "-t", "mp3", dest] + effects, stdin)
    elif out.fmt in ("wav", "wv"):
        base = os.path.join(work, hashlib.sha1(out.rel.encode()).hexdigest())
        meta = dict(out.meta, OriginatorRef=originator_ref(out.rel))
        plain = base + ".plain.wav"
        run(sox + pcm + ["-t", "wav", plain] + effects, stdin)
        try:
            if out.fmt == "wav":
                write_bwf(plain, dest, meta, out.rate, out.channels)
                return
            # WavPack keeps the broadcast-wave chunks in its stored RIFF header.
            bwf = base + ".bwf.wav"
            write_bwf(plain, bwf, meta, out.rate, out.channels)
            cmd = ["wavpack", "-q", "-y"] + [w for k, v in tags if v for w in ("-w", f"{k}={v}")]
            try:
                run(cmd + [bwf, "-o", dest])
            finally:
                os.remove(bwf)
        finally:
            os.remove(plain)
    else:
        raise ValueError(out.fmt)


# --------------------------------------------------------------------------------------
# Building.

def default_root() -> str:
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "Orvane", "Demo Library")


def is_demo_library(root: str) -> bool:
    marker = os.path.join(root, MARKER)
    if not os.path.isfile(marker) or os.path.islink(marker):
        return False
    with open(marker, encoding="utf-8", errors="replace") as f:
        return f.read(len(MARKER_TEXT)) == MARKER_TEXT


def check_target(root: str) -> None:
    """Refuses a folder that exists and is not a demo library made by this script."""
    if os.path.islink(root):
        raise DemoError(f"Refusing to build the demo library in {root}: it is a symbolic link.")
    if not os.path.lexists(root):
        return
    if not os.path.isdir(root):
        raise DemoError(f"Refusing to build the demo library in {root}: it exists and is not a folder.")
    if is_demo_library(root) or not os.listdir(root):
        return
    raise DemoError(f"Refusing to build the demo library in {root}: the folder exists and is not an "
                    f"Orvane demo library (it has no {MARKER} file). Choose a new or empty folder.")


def sha256_file(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def recipe_hashes(plan: Plan) -> dict[str, str]:
    hashes: dict[str, str] = {}
    for rel, out in plan.outputs.items():
        if out.copy_of:
            continue
        src = plan.sources[out.source]
        text = json.dumps([RECIPE_VERSION, src.__dict__, out.__dict__], sort_keys=True, default=list)
        hashes[rel] = hashlib.sha256(text.encode()).hexdigest()
    for rel, out in plan.outputs.items():
        if out.copy_of:
            hashes[rel] = hashlib.sha256(f"copy {hashes[out.copy_of]}".encode()).hexdigest()
    return hashes


def inside(root: str, rel: str) -> str:
    path = os.path.normpath(os.path.join(root, rel))
    if os.path.commonpath([root, path]) != root:
        raise DemoError(f"refusing to write outside the demo library: {rel}")
    return path


def remove_catalogue(path: str) -> None:
    for suffix in ("", "-wal", "-shm", "-journal"):
        try:
            os.remove(path + suffix)
        except FileNotFoundError:
            pass


@dataclass
class BuildResult:
    root: str
    catalogue: str
    manifest: str
    made: int
    kept: int


def build(root: str | None = None, jobs: int | None = None,
          log: Callable[[str], None] = lambda text: None) -> BuildResult:
    root = os.path.abspath(root or default_root())
    check_target(root)
    os.makedirs(root, exist_ok=True)
    marker = os.path.join(root, MARKER)
    if not os.path.exists(marker):
        with open(marker, "w", encoding="utf-8") as f:
            f.write(MARKER_TEXT)
    # One build at a time in a folder (two starts at once wait for each other).
    with open(os.path.join(root, LOCK), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return build_locked(root, jobs, log)


def build_locked(root: str, jobs: int | None, log: Callable[[str], None]) -> BuildResult:
    plan = make_plan()
    hashes = recipe_hashes(plan)

    state_path = os.path.join(root, STATE)
    try:
        with open(state_path, encoding="utf-8") as f:
            state = json.load(f)
        if not isinstance(state, dict):
            state = {}
    except (OSError, ValueError):
        state = {}

    # Files made by an earlier run that the plan no longer has, and planted missing files.
    for rel in sorted(set(state) - set(plan.outputs)) + plan.missing_rels:
        path = inside(root, rel)
        if os.path.isfile(path):
            os.remove(path)
        state.pop(rel, None)

    todo = []
    for rel, out in plan.outputs.items():
        path = inside(root, rel)
        entry = state.get(rel)
        if (isinstance(entry, list) and len(entry) == 2 and entry[0] == hashes[rel]
                and os.path.isfile(path) and not os.path.islink(path) and sha256_file(path) == entry[1]):
            continue
        todo.append(out)
        state.pop(rel, None)
    log(f"Demo library: {len(plan.outputs) - len(todo)} files are ready, {len(todo)} to make")

    work = inside(root, WORK)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    jobs = jobs or os.cpu_count() or 2
    try:
        originals = [o for o in todo if not o.copy_of]
        copies = [o for o in todo if o.copy_of]
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            def make(out: Output) -> None:
                path = inside(root, out.rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                stem, ext = os.path.splitext(os.path.basename(path))
                tmp = os.path.join(os.path.dirname(path), f".{stem}.demo-tmp{ext}")
                try:
                    if out.copy_of:
                        shutil.copyfile(inside(root, out.copy_of), tmp)
                    else:
                        render_output(out, plan.sources[out.source], tmp, work)
                    os.replace(tmp, path)
                finally:
                    if os.path.exists(tmp):
                        os.remove(tmp)
                state[out.rel] = [hashes[out.rel], sha256_file(path)]

            originals.sort(key=lambda o: -o.frames / o.rate)  # the longest first, so that they do not finish last
            list(pool.map(make, originals))
            list(pool.map(make, copies))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        tmp_state = state_path + ".tmp"
        with open(tmp_state, "w", encoding="utf-8") as f:
            json.dump(dict(sorted(state.items())), f, indent=0)
        os.replace(tmp_state, state_path)

    catalogue = write_catalogues(root, plan)
    manifest = write_manifest(root, plan)
    return BuildResult(root, catalogue, manifest, len(todo), len(plan.outputs) - len(todo))


# --------------------------------------------------------------------------------------
# Catalogues and manifest.

def record_row(root: str, rec: Record, recid: int | None = None) -> dict:
    path = rec.path or os.path.join(root, rec.rel)
    row = dict(rec.columns)
    row["filepath"] = path
    if recid is not None:
        row["recid"] = recid
    if rec.rel and os.path.isfile(path):
        row["filesize"] = os.path.getsize(path)
    else:
        seconds_ms = row.get("TotalFrames", 0) * (row.get("bitdepth", 24) // 8) * row.get("channels", 1)
        row["filesize"] = seconds_ms + 1024
    row["_FilePathHash"] = hashlib.sha1(path.encode("utf-8")).hexdigest()
    return row


def write_sqlite(dest: str, rows: list[dict], **options) -> None:
    """Writes a catalogue under a temporary name and then moves it into place, leaving no stale
    journal beside it."""
    tmp = dest + ".demo-tmp"
    remove_catalogue(tmp)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    smf.create_catalogue(tmp, rows, extra_columns=EXTRA_COLUMNS, column_types=EXTRA_TYPES, **options)
    remove_catalogue(dest)
    os.replace(tmp, dest)


def write_catalogues(root: str, plan: Plan) -> str:
    main = inside(root, CATALOGUE)
    rows = [record_row(root, r, r.recid) for r in plan.records]
    write_sqlite(main, rows, playlists={pid: [r.recid for r in recs] for pid, recs in plan.playlists.items()})
    write_sqlite(inside(root, COMPARE_CATALOGUE),
                 [record_row(root, r, i) for i, r in enumerate(plan.compare_records, 1)])
    write_sqlite(inside(root, LEGACY_CATALOGUE),
                 [record_row(root, r, i) for i, r in enumerate(plan.legacy_records, 1)], legacy=True)
    return main


def write_manifest(root: str, plan: Plan) -> str:
    manifest = {
        "format": MANIFEST_FORMAT,
        "meaning": "For each case, a search of its kind with its checks switched on (and the settings "
                   "the case names) finds every record of ids and none of not_ids; the records of each "
                   "of its groups end up in one group of the result (which may hold more records).",
        "root": root,
        "catalogue": inside(root, CATALOGUE),
        "compare_catalogue": inside(root, COMPARE_CATALOGUE),
        "legacy_catalogue": inside(root, LEGACY_CATALOGUE),
        "record_count": len(plan.records),
        "name_tags": NAME_TAGS,
        "offline_drives": OFFLINE_DRIVES,
        "cases": plan.cases,
    }
    for case in plan.cases.values():
        for key in ("compare_catalogue", "legacy_catalogue"):
            if key in case:
                case[key] = inside(root, case[key])
    path = inside(root, MANIFEST)
    tmp = path + ".demo-tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, path)
    return path


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description="Build the Orvane demo library (audio files and a "
                                            "Soundminer-shaped catalogue with planted cases).")
    p.add_argument("--root", help=f"library folder (default: {default_root()})")
    p.add_argument("--jobs", type=int, default=None, help="parallel sox runs (default: all cores)")
    p.add_argument("--quiet", action="store_true", help="print only the catalogue path")
    a = p.parse_args(argv)
    log = (lambda text: None) if a.quiet else (lambda text: print(text, file=sys.stderr, flush=True))
    try:
        result = build(a.root, a.jobs, log)
    except DemoError as e:
        print(e, file=sys.stderr)
        return 1
    log(f"Demo library: {result.made} files made, {result.kept} kept; manifest {result.manifest}")
    print(result.catalogue)
    return 0


if __name__ == "__main__":
    sys.exit(main())
