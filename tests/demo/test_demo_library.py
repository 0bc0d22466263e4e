"""Tests of scripts/demo_library.py: the demo library is rebuilt to the same result, its
catalogue and manifest agree with the files on disk, the planted audio really has the
properties its case claims, and a folder that is not a demo library is never touched."""

import collections
import hashlib
import io
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

SCRIPTS = os.environ.get("ORV_SCRIPTS_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "scripts")
sys.path.insert(0, os.path.abspath(SCRIPTS))
import demo_library as demo  # noqa: E402


def snapshot(root):
    """Every file below root (path, sha256) and every row of the three catalogues, with the
    root written as ROOT so that two folders can be compared."""
    files = {}
    for folder, dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel.endswith(".sqlite") or rel in (demo.STATE, demo.LOCK):
                continue
            with open(path, "rb") as f:
                data = f.read()
            if rel == demo.MANIFEST:
                data = data.replace(root.encode(), b"ROOT")
            files[rel] = hashlib.sha256(data).hexdigest()
    tables = {}
    for rel in (demo.CATALOGUE, demo.COMPARE_CATALOGUE, demo.LEGACY_CATALOGUE):
        with sqlite3.connect(os.path.join(root, rel)) as db:
            for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"):
                rows = db.execute(f'SELECT * FROM "{table}" ORDER BY rowid').fetchall()
                tables[(rel, table)] = [tuple(v.replace(root, "ROOT") if isinstance(v, str) else v for v in r)
                                        for r in rows]
    return files, tables


def sox_peak(path, *effects):
    """Largest absolute sample after the given sox effects."""
    out = subprocess.run(["sox", path, "-n"] + list(effects) + ["stat"], capture_output=True, text=True)
    for line in out.stderr.splitlines():
        if line.startswith("Maximum amplitude"):
            return abs(float(line.split(":")[1]))
    raise AssertionError(out.stderr)


def soxi_all(flag, paths):
    """One soxi field of many files, in order."""
    lines = subprocess.run(["soxi", flag] + paths, capture_output=True, text=True, check=True).stdout.split("\n")
    return lines[:len(paths)]


def sox_info(path, flag):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, check=True).stdout.strip()


class BuiltLibrary(unittest.TestCase):
    """One library for the whole class: a copy of the one that ORV_DEMO_LIBRARY names (made by
    the ctest fixture), which a build then takes over without making any file again, or else a
    new one."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="orv-demo-")
        cls.root = os.path.join(cls.tmp.name, "Demo Library")
        made = os.environ.get("ORV_DEMO_LIBRARY")
        if made and demo.is_demo_library(made):
            shutil.copytree(made, cls.root, symlinks=True)
            cls.result = demo.build(cls.root)
            assert cls.result.made == 0, "a copied library is complete"
        else:
            cls.result = demo.build(cls.root)
        cls.snap = snapshot(cls.root)
        with open(cls.result.manifest, encoding="utf-8") as f:
            cls.manifest = json.load(f)
        cls.db = sqlite3.connect(cls.result.catalogue)
        cls.paths = dict(cls.db.execute("SELECT recid, filepath FROM justinmetadata"))

    @classmethod
    def tearDownClass(cls):
        cls.db.close()
        cls.tmp.cleanup()

    def case(self, name):
        return self.manifest["cases"][name]

    def path(self, recid):
        return self.paths[recid]

    def test_layout_and_size(self):
        self.assertEqual(self.result.catalogue, os.path.join(self.root, "Orvane Demo.sqlite"))
        self.assertTrue(os.path.isfile(os.path.join(self.root, demo.MARKER)))
        self.assertFalse(os.path.exists(os.path.join(self.root, demo.WORK)))
        formats = collections.Counter(os.path.splitext(rel)[1] for rel in self.snap[0] if rel.startswith("Sound"))
        for ext in (".wav", ".aif", ".flac", ".wv", ".mp3"):
            self.assertGreaterEqual(formats[ext], 5, ext)
        self.assertGreaterEqual(sum(formats.values()), 250)
        self.assertEqual(self.manifest["record_count"], len(self.paths))

    def test_rebuild_changes_nothing(self):
        again = demo.build(self.root)
        self.assertEqual(again.made, 0)
        self.assertEqual(snapshot(self.root), self.snap)

    def test_rebuild_restores_damaged_and_planted_missing_files(self):
        # One file of each format made again must come out byte for byte the same.
        by_ext = {}
        for rel in sorted(self.snap[0]):
            by_ext.setdefault(os.path.splitext(rel)[1], rel)
        damaged = [by_ext[e] for e in (".wav", ".aif", ".flac", ".wv", ".mp3")]
        os.remove(os.path.join(self.root, damaged[0]))
        for rel in damaged[1:]:
            with open(os.path.join(self.root, rel), "r+b") as f:
                f.seek(200)
                f.write(b"\x55" * 64)
        missing = next(p for p in map(self.path, self.case("missing_files")["ids"])
                       if not os.path.exists(os.path.dirname(p)))
        os.makedirs(os.path.dirname(missing), exist_ok=True)
        with open(missing, "wb") as f:
            f.write(b"restored by hand")
        with sqlite3.connect(self.result.catalogue) as db:
            db.execute("DELETE FROM justinmetadata WHERE recid = 1")
        again = demo.build(self.root)
        self.assertEqual(again.made, len(damaged))
        self.assertFalse(os.path.exists(missing))
        os.rmdir(os.path.dirname(missing))  # the folder made by hand above; the library never had it
        self.assertEqual(snapshot(self.root), self.snap)

    def test_every_record_file_exists_unless_planted_missing_or_offline(self):
        missing = set(self.case("missing_files")["ids"])
        offline = set(self.case("offline")["ids"])
        for recid, path in self.paths.items():
            if recid in offline:
                drive = path.split("/")[2]
                self.assertTrue(path.startswith("/Volumes/") and drive in self.manifest["offline_drives"], path)
                self.assertFalse(os.path.exists(f"/Volumes/{drive}"))
            elif recid in missing:
                self.assertFalse(os.path.exists(path), path)
                self.assertTrue(path.startswith(self.root + "/"), path)
            else:
                self.assertTrue(os.path.isfile(path), path)
                self.assertTrue(path.startswith(self.root + "/"), path)
        for rel in (demo.COMPARE_CATALOGUE, demo.LEGACY_CATALOGUE):
            with sqlite3.connect(os.path.join(self.root, rel)) as db:
                for (path,) in db.execute("SELECT filepath FROM justinmetadata"):
                    self.assertTrue(os.path.isfile(path), path)

    def test_catalogue_rows_describe_their_files(self):
        rows = self.db.execute("SELECT recid, filepath, filename, Pathname, duration, channels, samplerate, "
                               "bitdepth, TotalFrames FROM justinmetadata").fetchall()
        on_disk = [r for r in rows if os.path.isfile(r[1]) and not r[1].endswith(".L.wav")]
        info = {flag: soxi_all(flag, [r[1] for r in on_disk]) for flag in ("-r", "-c", "-s", "-b")}
        for i, (recid, path, name, folder, duration, channels, rate, bits, frames) in enumerate(on_disk):
            self.assertEqual(folder + name, path)
            self.assertEqual(round(demo_seconds(duration) * 1000), frames * 1000 // rate, path)
            self.assertEqual(int(info["-r"][i]), rate, path)
            self.assertEqual(int(info["-c"][i]), channels, path)
            if not path.endswith(".mp3"):
                self.assertEqual(int(info["-s"][i]), frames, path)
                self.assertEqual(int(info["-b"][i]), bits, path)
        folders = {f for (f,) in self.db.execute("SELECT DISTINCT Pathname FROM justinmetadata")}
        listed = {f for (f,) in self.db.execute("SELECT Pathname FROM justinrdb_Pathname")}
        self.assertEqual(folders, listed)

    def test_manifest_ids_exist_in_the_catalogue(self):
        self.assertEqual(self.manifest["catalogue"], self.result.catalogue)
        for name, case in self.manifest["cases"].items():
            ids = set(case["ids"]) | set(case.get("not_ids", []))
            for group in case.get("groups", []):
                self.assertGreaterEqual(len(group), 2, name)
                ids |= set(group)
            self.assertTrue(ids <= set(self.paths), name)
            self.assertTrue(ids or name == "legacy_columns", name)
        links = {r for (r,) in self.db.execute("SELECT metadataRecID FROM justinlinks")}
        self.assertEqual(links, set(self.case("playlist")["ids"]))
        self.assertIn(self.case("playlist")["protected_member"], links)
        with sqlite3.connect(self.case("compare")["compare_catalogue"]) as other:
            keys = set(other.execute("SELECT filename, channels, duration FROM justinmetadata"))
        found = {r for r, *key in self.db.execute("SELECT recid, filename, channels, duration FROM justinmetadata")
                 if tuple(key) in keys}
        self.assertEqual(found, set(self.case("compare")["ids"]))
        with sqlite3.connect(self.case("legacy_columns")["legacy_catalogue"]) as old:
            columns = [c for (c,) in old.execute("SELECT name FROM pragma_table_info('justinmetadata')")]
        self.assertTrue(set(self.case("legacy_columns")["columns"]) <= set(columns))

    def test_only_planted_records_share_a_duplicate_key(self):
        # Filename, Channels and Duration (the default match criteria) bring together exactly the
        # planted groups of equal names; nothing else in the library is a duplicate by accident.
        keys = collections.defaultdict(set)
        for recid, name, channels, duration in self.db.execute(
                "SELECT recid, filename, channels, duration FROM justinmetadata"):
            keys[(name, channels, duration)].add(recid)
        found = sorted(sorted(g) for g in keys.values() if len(g) > 1)
        planted = sorted(self.case(c)["groups"][i] for c in ("exact_copies", "offline", "playlist")
                         for i in range(len(self.case(c)["groups"])))
        self.assertEqual(found, planted)
        # Name tags, copy suffixes and render tags appear only where planted.
        tagged = {r for r, p in self.paths.items() if any(t in p for t in self.manifest["name_tags"])}
        self.assertEqual(tagged, set(self.case("name_tags")["ids"]))
        suffixed = {r for r, p in self.paths.items()
                    if "-" in os.path.basename(p) or " copy" in p or ".copy" in p
                    or os.path.splitext(os.path.splitext(os.path.basename(p))[0])[1]}
        copies = self.case("copy_suffixes")["ids"][1:] + self.case("audiosuite_renders")["ids"][1:]
        self.assertEqual(suffixed, set(copies) | {self.case("split_set")["split"]})

    def test_planted_audio_has_the_claimed_properties(self):
        for recid in self.case("dual_mono")["ids"]:
            path = self.path(recid)
            self.assertEqual(sox_info(path, "-c"), "2")
            same = sox_peak(path, "remix", "1,2v-1") == 0.0
            one_side = sox_peak(path, "remix", "2") == 0.0
            self.assertTrue(same or one_side, path)
        inverted = self.path(self.case("inverted_channels")["not_ids"][0])
        self.assertEqual(sox_peak(inverted, "remix", "1,2"), 0.0)
        self.assertGreater(sox_peak(inverted, "remix", "1,2v-1"), 0.1)
        digital, quiet = self.case("silent")["ids"]
        self.assertEqual(sox_peak(self.path(digital)), 0.0)
        self.assertLess(sox_peak(self.path(quiet)), 10 ** (-60 / 20))
        self.assertGreater(sox_peak(self.path(quiet)), 0.0)
        for recid, head in zip(self.case("trim_ends")["ids"], self.case("trim_ends")["head"]):
            path = self.path(recid)
            self.assertEqual(sox_peak(path, "trim", "0", str(head - 0.01)), 0.0, path)
            self.assertGreater(sox_peak(path, "trim", str(head), "0.3"), 0.01, path)
        for recid in self.case("downsample")["ids"] + [self.case("downsample")["not_ids"][0]]:
            path = self.path(recid)
            self.assertGreater(int(sox_info(path, "-r")), 48100)
            self.assertLess(sox_peak(path, "sinc", "24500"), 10 ** (-80 / 20), path)
        bat = self.path(self.case("downsample")["not_ids"][1])
        self.assertGreater(sox_peak(bat, "sinc", "30000"), 10 ** (-40 / 20))
        for recid in self.case("too_short")["ids"]:
            self.assertLess(float(sox_info(self.path(recid), "-D")), self.case("too_short")["min_dur"])
        self.assertGreater(float(sox_info(self.path(self.case("too_long")["ids"][0]), "-D")), 600)
        # Identical audio: the same samples whatever the container.
        for group in self.case("identical_audio")["groups"]:
            digests = {hashlib.sha256(subprocess.run(["sox", self.path(r), "-t", "s32", "-"],
                                                     capture_output=True, check=True).stdout).hexdigest()
                       for r in group}
            self.assertEqual(len(digests), 1, group)

    def test_wav_and_aiff_files_carry_metadata_chunks(self):
        files = [p for p in self.paths.values() if p.endswith((".wav", ".aif")) and os.path.isfile(p)]
        self.assertGreater(len(files), 120)
        for path in files:
            with open(path, "rb") as f:
                data = f.read()
            wav = path.endswith(".wav")
            fmt = "<I" if wav else ">I"
            self.assertEqual(struct.unpack(fmt, data[4:8])[0] + 8, len(data), path)
            chunks, pos = {}, 12
            while pos + 8 <= len(data):
                cid, size = data[pos:pos + 4], struct.unpack(fmt, data[pos + 4:pos + 8])[0]
                chunks[cid] = data[pos + 8:pos + 8 + size]
                pos += 8 + size + (size & 1)
            self.assertEqual(pos, len(data), path)
            if wav:
                self.assertEqual(list(chunks), [b"fmt ", b"bext", b"iXML", b"data"], path)
                bext = chunks[b"bext"]
                self.assertGreater(len(bext), 602)
                description, ref = self.db.execute(
                    "SELECT description, BWOriginatorRef FROM justinmetadata WHERE filepath = ?", (path,)).fetchone()
                self.assertEqual(bext[:256].rstrip(b"\0").decode(), description, path)
                self.assertEqual(bext[288:320].rstrip(b"\0").decode(), ref, path)
            else:
                self.assertTrue({b"COMM", b"SSND", b"iXML", b"ID3 "} <= set(chunks), path)
                self.assertTrue(chunks[b"ID3 "].startswith(b"ID3\x03"), path)
            self.assertIn(b"<USER>\n", chunks[b"iXML"])


def demo_seconds(text):
    minutes, seconds = text.split(":")
    return int(minutes) * 60 + float(seconds)


class TargetFolderSafety(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="orv-demo-safety-")
        self.addCleanup(self.tmp.cleanup)

    def run_main(self, *args):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            code = demo.main(list(args))
        return code, out.getvalue(), err.getvalue()

    def tree(self, root):
        found = {}
        for folder, dirs, names in os.walk(root):
            for name in dirs + names:
                path = os.path.join(folder, name)
                if os.path.isdir(path):
                    found[path] = None
                else:
                    with open(path, "rb") as f:
                        found[path] = f.read()
        return found

    def test_refuses_folders_that_are_not_demo_libraries(self):
        base = self.tmp.name
        foreign = os.path.join(base, "My Sounds")
        os.makedirs(os.path.join(foreign, "Doors"))
        with open(os.path.join(foreign, "Doors", "Door.wav"), "wb") as f:
            f.write(b"RIFF my own file")
        with open(os.path.join(foreign, "Orvane Demo.sqlite"), "wb") as f:
            f.write(b"my own database")
        fake_marker = os.path.join(base, "Fake")
        os.makedirs(fake_marker)
        with open(os.path.join(fake_marker, demo.MARKER), "w") as f:
            f.write("something else\n")
        a_file = os.path.join(base, "file.txt")
        with open(a_file, "w") as f:
            f.write("text")
        link = os.path.join(base, "Link")
        os.symlink(foreign, link)
        for target in (foreign, fake_marker, a_file, link):
            before = self.tree(base)
            code, out, err = self.run_main("--root", target, "--quiet")
            self.assertEqual(code, 1, target)
            self.assertEqual(out, "")
            self.assertIn("Refusing to build the demo library", err)
            self.assertEqual(self.tree(base), before, target)

    def test_accepts_new_empty_and_own_folders(self):
        base = self.tmp.name
        demo.check_target(os.path.join(base, "new", "Demo Library"))
        empty = os.path.join(base, "empty")
        os.makedirs(empty)
        demo.check_target(empty)
        own = os.path.join(base, "own")
        os.makedirs(own)
        with open(os.path.join(own, demo.MARKER), "w") as f:
            f.write(demo.MARKER_TEXT)
        with open(os.path.join(own, "anything"), "w") as f:
            f.write("x")
        demo.check_target(own)

    def test_default_folder_is_in_the_user_data_folder(self):
        env = dict(os.environ)
        try:
            os.environ["XDG_DATA_HOME"] = "/x/data"
            self.assertEqual(demo.default_root(), "/x/data/Orvane/Demo Library")
            del os.environ["XDG_DATA_HOME"]
            os.environ["HOME"] = "/x/home"
            self.assertEqual(demo.default_root(), "/x/home/.local/share/Orvane/Demo Library")
        finally:
            os.environ.clear()
            os.environ.update(env)


if __name__ == "__main__":
    unittest.main()
