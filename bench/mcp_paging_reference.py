#!/usr/bin/env python3
"""The reference of the mcp-paging benchmark: ROWS records read with sqlite3
from a Soundminer catalogue, PAGE rows a query (each query continues after
the last record id of the one before), every page written as JSON objects
{recid, path, marked, why} like the assistant's pages.

    mcp_paging_reference.py CATALOGUE ROWS PAGE   -> {"seconds": s, "rows": n}
"""
import json
import sqlite3
import sys
import time


def main() -> int:
    catalogue, rows, page = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    conn = sqlite3.connect(f"file:{catalogue}?mode=ro", uri=True)
    t0 = time.perf_counter()
    last, read = -1, 0
    while read < rows:
        batch = conn.execute(
            "SELECT recid, filepath FROM justinmetadata WHERE recid > ? ORDER BY recid LIMIT ?",
            (last, min(page, rows - read)),
        ).fetchall()
        if not batch:
            break
        json.dumps({"records": [{"recid": r, "path": p, "marked": False, "why": ""} for r, p in batch]})
        last = batch[-1][0]
        read += len(batch)
    print(json.dumps({"seconds": time.perf_counter() - t0, "rows": read}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
