#!/usr/bin/env python3
"""Builds Soundminer-shaped SQLite catalogues for tests, demos and benchmarks.

Module use (python3 standard library only):

    import soundminer_fixture as smf
    smf.create_catalogue("/tmp/lib.sqlite", [
        {"filepath": "/Volumes/SFX/Doors/Door Slam.wav", "duration": "0:01.250",
         "Category": "DOORS", "channels": 2},
    ])
    smf.create_synthetic("/tmp/big.sqlite", 100_000, seed=7)
    smf.create_variant("/tmp/empty.sqlite", "empty")

Every record dict may hold any column of STANDARD_COLUMNS (plus extra columns
named in `extra_columns`). `filename` and `Pathname` are derived from
`filepath` when absent; `recid` defaults to the row's rowid. Values are stored
with the storage class Python gives them (str -> TEXT, int -> INTEGER,
float -> REAL, bytes -> BLOB, None -> NULL), so a test can put any storage
class into any column.

Command line:

    soundminer_fixture.py OUT.sqlite --rows 1000 [--seed 1] [--root /Volumes/SFX]
    soundminer_fixture.py OUT.sqlite --variant storage-classes
    soundminer_fixture.py --list-variants
"""

from __future__ import annotations

import argparse
import os
import random
import sqlite3
import sys
from typing import Iterable, Iterator, Mapping, Sequence

# Record table columns, in table order: (name, declared type).
STANDARD_COLUMNS: list[tuple[str, str]] = [
    ("recid", "INTEGER"),
    ("filepath", "TEXT"),
    ("filename", "TEXT"),
    ("Pathname", "TEXT"),
    ("duration", "TEXT"),
    ("description", "TEXT"),
    ("channels", "INTEGER"),
    ("bitdepth", "INTEGER"),
    ("samplerate", "INTEGER"),
    ("Category", "TEXT"),
    ("SubCategory", "TEXT"),
    ("CatID", "TEXT"),
    ("Library", "TEXT"),
    ("FXName", "TEXT"),
    ("TrackTitle", "TEXT"),
    ("Manufacturer", "TEXT"),
    ("Designer", "TEXT"),
    ("Keywords", "TEXT"),
    ("Notes", "TEXT"),
    ("BWDate", "TEXT"),
    ("BWTime", "TEXT"),
    ("ShortID", "TEXT"),
    ("Show", "TEXT"),
    ("filesize", "INTEGER"),
    ("_Dirty", "INTEGER"),
    ("_LastModified", "TEXT"),
    ("_WaveformHash", "TEXT"),
]

# Columns that version 1.x of the application added to the record table.
LEGACY_COLUMNS: list[tuple[str, str]] = [
    ("_fingerprint", "BLOB"),
    ("_fingerprint_raw", "BLOB"),
    ("_fingerprint_exact", "TEXT"),
    ("_DualMono", "INTEGER"),
]

VARIANTS = {
    "empty": "tables present, no rows",
    "storage-classes": "one row per storage class (TEXT, INTEGER, REAL, BLOB, NULL) in Category",
    "recid-not-rowid": "recid values that differ from the rowids, rows inserted out of recid order",
    "legacy": "a small catalogue that still holds the four 1.x columns",
    "missing-tables": "an SQLite file without justinmetadata or justinlinks",
    "no-links": "records but no justinlinks table",
}


def _columns(extra_columns: Sequence[str] = (), legacy: bool = False,
             column_types: Mapping[str, str] | None = None) -> list[tuple[str, str]]:
    cols = [(n, (column_types or {}).get(n, t)) for n, t in STANDARD_COLUMNS]
    known = {name for name, _ in cols}
    for name in extra_columns:
        if name not in known:
            cols.append((name, (column_types or {}).get(name, "TEXT")))
            known.add(name)
    if legacy:
        cols.extend(LEGACY_COLUMNS)
    return cols


def _quote(name: str) -> str:
    return '"' + name.replace('"', '""') + '"'


def _split_path(filepath: str) -> tuple[str, str]:
    head, _, tail = filepath.rpartition("/")
    return (head + "/" if head else ""), tail


def create_schema(conn: sqlite3.Connection, *, extra_columns: Sequence[str] = (),
                  legacy: bool = False, links: bool = True, rdb: bool = True,
                  column_types: Mapping[str, str] | None = None) -> list[str]:
    """Creates the Soundminer tables on an open connection; returns the record columns.
    `column_types` overrides declared types ("" declares a column without affinity,
    so every storage class is kept as given)."""
    cols = _columns(extra_columns, legacy, column_types)
    body = ", ".join(f"{_quote(n)} {t}".rstrip() for n, t in cols)
    conn.execute(f"CREATE TABLE justinmetadata ({body})")
    conn.execute("CREATE UNIQUE INDEX justinmetadata_recid ON justinmetadata (recid)")
    if links:
        conn.execute("CREATE TABLE justinlinks (linkID INTEGER PRIMARY KEY, "
                     "playlistRecID INTEGER, metadataRecID INTEGER)")
    if rdb:
        conn.execute("CREATE TABLE justinrdb_Pathname (rdbID INTEGER PRIMARY KEY, Pathname TEXT UNIQUE)")
    return [n for n, _ in cols]


def _rows(records: Iterable[Mapping[str, object]], names: list[str]) -> Iterator[tuple]:
    auto_recid = 0
    for rec in records:
        auto_recid += 1
        values = dict(rec)
        fp = values.get("filepath")
        if isinstance(fp, str):
            folder, name = _split_path(fp)
            values.setdefault("filename", name)
            values.setdefault("Pathname", folder)
        values.setdefault("recid", auto_recid)
        unknown = set(values) - set(names)
        if unknown:
            raise ValueError(f"unknown columns {sorted(unknown)}: add them to extra_columns")
        yield tuple(values.get(n) for n in names)


def create_catalogue(path: str | os.PathLike, records: Iterable[Mapping[str, object]], *,
                     extra_columns: Sequence[str] = (), legacy: bool = False,
                     playlists: Mapping[int, Sequence[int]] | None = None,
                     links: bool = True, rdb: bool = True, overwrite: bool = True,
                     journal_mode: str | None = None,
                     column_types: Mapping[str, str] | None = None) -> str:
    """Creates a catalogue at `path` holding `records`; returns the path.

    `playlists` maps a playlist id to the recids it holds (rows of justinlinks).
    `journal_mode` ("wal", "delete", ...) is set when given.
    """
    path = os.fspath(path)
    if overwrite:
        for suffix in ("", "-wal", "-shm", "-journal"):
            try:
                os.remove(path + suffix)
            except FileNotFoundError:
                pass
    conn = sqlite3.connect(path)
    try:
        if journal_mode:
            conn.execute(f"PRAGMA journal_mode={journal_mode}")
        conn.execute("PRAGMA synchronous=OFF")
        names = create_schema(conn, extra_columns=extra_columns, legacy=legacy, links=links, rdb=rdb,
                              column_types=column_types)
        marks = ", ".join("?" for _ in names)
        cols = ", ".join(_quote(n) for n in names)
        conn.executemany(f"INSERT INTO justinmetadata ({cols}) VALUES ({marks})", _rows(records, names))
        if rdb:
            conn.execute("INSERT OR IGNORE INTO justinrdb_Pathname (Pathname) "
                         "SELECT DISTINCT Pathname FROM justinmetadata WHERE Pathname IS NOT NULL")
        if links and playlists:
            conn.executemany("INSERT INTO justinlinks (playlistRecID, metadataRecID) VALUES (?, ?)",
                             [(pid, rid) for pid, rids in playlists.items() for rid in rids])
        conn.commit()
    finally:
        conn.close()
    return path


# --- synthetic libraries -------------------------------------------------------

_CATEGORIES = {
    "DOORS": ["Wood", "Metal", "Car", "Squeak", "Slam"],
    "FOLEY": ["Footsteps", "Cloth", "Hands", "Props"],
    "AMBIENCE": ["Urban", "Forest", "Room Tone", "Traffic", "Rain"],
    "WEAPONS": ["Gunshot", "Reload", "Sword", "Impact"],
    "VEHICLES": ["Car", "Truck", "Motorcycle", "Aircraft"],
    "WATER": ["Splash", "Drip", "Stream", "Waves"],
    "CREATURES": ["Dog", "Bird", "Monster", "Insect"],
    "UI": ["Beep", "Click", "Whoosh", "Alert"],
}
_NOUNS = ["Door", "Slam", "Creak", "Step", "Impact", "Hit", "Whoosh", "Splash", "Engine", "Pass By",
          "Bark", "Chirp", "Rumble", "Scrape", "Clang", "Thud", "Rattle", "Hiss", "Buzz", "Crackle"]
_ADJS = ["Heavy", "Light", "Distant", "Close", "Long", "Short", "Soft", "Hard", "Metallic", "Wooden",
         "Big", "Small", "Fast", "Slow", "Deep", "Bright"]
_LIBRARIES = ["Cinematic Hits", "Urban Life", "Nature Pack", "Foley Essentials", "Vehicles Pro",
              "Creature Feature", "Interface Sounds", "Water World"]
_DESIGNERS = ["A. Field", "B. Mixer", "C. Recordist", "D. Editor"]
_EXTS = ["wav"] * 14 + ["flac", "aif", "wv", "mp3"]
_AUDIOSUITE = [" AS-Reverb", " AS-Pitch", "-RvrsDSP", " AS-EQ"]


def _duration_text(seconds: float) -> str:
    ms = int(round(seconds * 1000))
    return f"{ms // 60000}:{(ms // 1000) % 60:02d}.{ms % 1000:03d}"


def synthetic_records(count: int, *, seed: int = 1, root: str = "/Volumes/SFX Library",
                      missing_root: str | None = None) -> Iterator[dict]:
    """Yields `count` realistic records: originals plus numbered, "copy", AudioSuite and
    split-set copies, spread over library folders under `root`. A fraction of
    records is placed under `missing_root` when given (a drive that is not there)."""
    rng = random.Random(seed)
    originals: list[dict] = []
    recid = 0
    while recid < count:
        recid += 1
        kind = rng.random()
        if originals and kind < 0.22:
            src = rng.choice(originals)
            stem, ext = src["_stem"], src["_ext"]
            roll = rng.random()
            if roll < 0.30:
                name = f"{stem} copy.{ext}"
            elif roll < 0.45:
                name = f"{stem} copy {rng.randint(2, 9)}.{ext}"
            elif roll < 0.65:
                name = f"{stem}.{rng.randint(1, 4)}.{ext}"
            elif roll < 0.80:
                name = f"{stem}{rng.choice(_AUDIOSUITE)}.{ext}"
            elif roll < 0.90:
                name = f"{stem}.{rng.choice(['flac', 'wav', 'aif'])}"
            else:
                name = f"{stem}.{ext}"  # same name in another folder
            library = rng.choice(_LIBRARIES)
            folder = f"{root}/{library}/{src['Category'].title()}"
            rec = dict(src)
            rec.update(recid=recid, filepath=f"{folder}/{name}", Library=library)
            rec.pop("_stem"), rec.pop("_ext")
            yield rec
            continue
        cat = rng.choice(list(_CATEGORIES))
        sub = rng.choice(_CATEGORIES[cat])
        stem = f"{rng.choice(_ADJS)} {rng.choice(_NOUNS)} {rng.randint(1, 400):02d}"
        ext = rng.choice(_EXTS)
        library = rng.choice(_LIBRARIES)
        base_root = missing_root if (missing_root and rng.random() < 0.05) else root
        folder = f"{base_root}/{library}/{cat.title()}/{sub}"
        dur = rng.choice([rng.uniform(0.05, 0.9), rng.uniform(1, 12), rng.uniform(12, 240)])
        channels = rng.choice([1, 2, 2, 2, 6])
        rate = rng.choice([44100, 48000, 48000, 96000, 192000])
        depth = rng.choice([16, 24, 24, 32])
        rec = {
            "recid": recid,
            "filepath": f"{folder}/{stem}.{ext}",
            "duration": _duration_text(dur),
            "description": f"{sub} {rng.choice(_NOUNS).lower()}, {rng.choice(_ADJS).lower()}",
            "channels": channels,
            "bitdepth": depth,
            "samplerate": rate,
            "Category": cat,
            "SubCategory": sub,
            "CatID": cat[:3] + sub[:3].upper(),
            "Library": library,
            "FXName": stem,
            "TrackTitle": stem,
            "Manufacturer": "Fixture Audio",
            "Designer": rng.choice(_DESIGNERS),
            "Keywords": f"{cat.lower()} {sub.lower()}",
            "BWDate": f"20{rng.randint(10, 24)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}",
            "filesize": int(dur * rate * channels * depth / 8),
            "_Dirty": 0,
        }
        if channels == 2 and rng.random() < 0.03 and recid + 1 < count:
            # An interleaved file plus its split L/R set.
            yield rec
            for label in ("L", "R"):
                recid += 1
                split = dict(rec, recid=recid, channels=1, filepath=f"{folder}/{stem}.{label}.{ext}")
                yield split
            continue
        if len(originals) < 50_000:
            originals.append(dict(rec, _stem=stem, _ext=ext))
        else:
            originals[rng.randrange(len(originals))] = dict(rec, _stem=stem, _ext=ext)
        yield rec


def create_synthetic(path: str | os.PathLike, count: int, *, seed: int = 1,
                     root: str = "/Volumes/SFX Library", missing_root: str | None = None,
                     legacy: bool = False, playlist_every: int = 0) -> str:
    """A catalogue of `count` synthetic records. With `playlist_every` > 0 every
    n-th recid is put in playlist 1."""
    playlists = None
    if playlist_every > 0:
        playlists = {1: list(range(playlist_every, count + 1, playlist_every))}
    return create_catalogue(path, synthetic_records(count, seed=seed, root=root, missing_root=missing_root),
                            legacy=legacy, playlists=playlists)


def create_variant(path: str | os.PathLike, variant: str) -> str:
    """One of the small special-purpose catalogues of VARIANTS."""
    path = os.fspath(path)
    if variant == "empty":
        return create_catalogue(path, [])
    if variant == "storage-classes":
        recs = [
            {"filepath": "/Volumes/SFX/a-text.wav", "duration": "0:01.000", "Category": "DOORS"},
            {"filepath": "/Volumes/SFX/b-integer.wav", "duration": "0:01.000", "Category": 7},
            {"filepath": "/Volumes/SFX/c-real.wav", "duration": "0:01.000", "Category": 0.25},
            {"filepath": "/Volumes/SFX/d-blob.wav", "duration": "0:01.000", "Category": b"\x00\x01"},
            {"filepath": "/Volumes/SFX/e-null.wav", "duration": "0:01.000", "Category": None},
        ]
        return create_catalogue(path, recs, column_types={"Category": ""})
    if variant == "recid-not-rowid":
        recs = [
            {"recid": 30, "filepath": "/Volumes/SFX/c.wav", "duration": "0:03.000"},
            {"recid": 10, "filepath": "/Volumes/SFX/a.wav", "duration": "0:01.000"},
            {"recid": 20, "filepath": "/Volumes/SFX/b.wav", "duration": "0:02.000"},
        ]
        return create_catalogue(path, recs)
    if variant == "legacy":
        recs = [{"filepath": f"/Volumes/SFX/legacy {i}.wav", "duration": "0:01.000",
                 "_fingerprint": b"\x01\x02", "_DualMono": 0} for i in range(1, 4)]
        return create_catalogue(path, recs, legacy=True)
    if variant == "missing-tables":
        if os.path.exists(path):
            os.remove(path)
        conn = sqlite3.connect(path)
        conn.execute("CREATE TABLE something_else (id INTEGER PRIMARY KEY, name TEXT)")
        conn.commit()
        conn.close()
        return path
    if variant == "no-links":
        return create_catalogue(path, synthetic_records(20, seed=3), links=False)
    raise ValueError(f"unknown variant {variant!r}; known: {', '.join(VARIANTS)}")


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description="Build a Soundminer-shaped SQLite catalogue.")
    p.add_argument("out", nargs="?", help="path of the .sqlite file to write")
    p.add_argument("--rows", type=int, default=1000, help="number of synthetic records (up to millions)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--root", default="/Volumes/SFX Library", help="folder the records' paths live under")
    p.add_argument("--missing-root", default=None, help="put about 5%% of records under this folder")
    p.add_argument("--legacy", action="store_true", help="add the four 1.x columns")
    p.add_argument("--playlist-every", type=int, default=0, help="put every n-th recid in a playlist")
    p.add_argument("--variant", choices=sorted(VARIANTS), help="build a special-purpose catalogue instead")
    p.add_argument("--list-variants", action="store_true")
    a = p.parse_args(argv)
    if a.list_variants:
        for name, text in VARIANTS.items():
            print(f"{name}: {text}")
        return 0
    if not a.out:
        p.error("the output path is required")
    if a.variant:
        create_variant(a.out, a.variant)
    else:
        create_synthetic(a.out, a.rows, seed=a.seed, root=a.root, missing_root=a.missing_root,
                         legacy=a.legacy, playlist_every=a.playlist_every)
    return 0


if __name__ == "__main__":
    sys.exit(main())
