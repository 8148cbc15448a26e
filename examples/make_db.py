#!/usr/bin/env python3
"""Creates the example's SQLite database from demo.sql, replacing any old one.

    make_db.py [DATABASE]   (default: program/lapora_demo.db next to this script)
"""
import os
import sqlite3
import sys

here = os.path.dirname(os.path.abspath(__file__))
target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "program", "lapora_demo.db")
with open(os.path.join(here, "demo.sql"), encoding="utf-8") as f:
    script = f.read()
if os.path.exists(target):
    os.remove(target)
con = sqlite3.connect(target)
try:
    con.executescript(script)
    con.commit()
    counts = {t: con.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0]
              for t in ("customers", "products", "orders", "order_lines")}
finally:
    con.close()
print("created %s (%s)" % (target, ", ".join("%d %s" % (n, t) for t, n in counts.items())))
