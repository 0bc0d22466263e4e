#!/usr/bin/env python3
"""The reference of the mcp-paging benchmark: ROWS records read with sqlite3
from a Soundminer catalogue, PAGE rows a query (each query continues after
the last record id of the one before: the order of the assistant's pages on
the benchmark's result), every page made into the JSON-ready values of an
assistant's page and written as JSON.

It does the work our answer's content needs and no more:
- the columns a row's full path is made of (`filepath` and `filename`, joined
  by the rule the assistant's answers follow: the path alone when it already
  ends with the file name, else the path, "/" and the name);
- each row as {recid, path, marked, why}, with the Why text every row of the
  benchmark's result carries (a file on a drive that is not connected), so
  the values are the same as ours;
- each page as {total, records, more}: the total counted once, as a reader
  of the catalogue would, and whether rows follow.

    mcp_paging_reference.py CATALOGUE ROWS PAGE   -> {"seconds": s, "rows": n}
"""
import json
import sqlite3
import sys
import time

# The Why text of every row of the benchmark's result.
WHY = "Drive not connected: connect it and search again"


def full_path(path: str, name: str) -> str:
    if not name or path.endswith(name):
        return path
    base = path[:-1] if path.endswith("/") or path.endswith("\\") else path
    return f"{base}/{name}"


def main() -> int:
    catalogue, rows, page = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    conn = sqlite3.connect(f"file:{catalogue}?mode=ro", uri=True)
    t0 = time.perf_counter()
    total = min(rows, conn.execute("SELECT COUNT(*) FROM justinmetadata").fetchone()[0])
    last, read = -1, 0
    while read < rows:
        batch = conn.execute(
            "SELECT recid, filepath, filename FROM justinmetadata WHERE recid > ? ORDER BY recid LIMIT ?",
            (last, min(page, rows - read)),
        ).fetchall()
        if not batch:
            break
        records = [
            {"recid": r, "path": full_path(p or "", n or ""), "marked": False, "why": WHY} for r, p, n in batch
        ]
        last = batch[-1][0]
        read += len(batch)
        json.dumps({"total": total, "records": records, "more": read < total})
    print(json.dumps({"seconds": time.perf_counter() - t0, "rows": read}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
