"""The collation tables as another xBase reader sees them (python3-dbf).

Usage: collate4_interop_test.py FOLDER. Exit 0 when the three tables hold
what collate4-gen writes: four collations, 256 translation records for each
of the first three, and expansion records whose letters are "AE"-like pairs.
"""
import sys

import dbf


def records(folder, name):
    table = dbf.Table(folder + "/" + name + ".dbf")
    table.open()
    try:
        return [dict((f, table[i][f]) for f in table.field_names) for i in range(len(table))]
    finally:
        table.close()


def main():
    folder = sys.argv[1]
    info = records(folder, "coll4inf")
    trans = records(folder, "collate4")
    comp = records(folder, "compres4")
    assert [r["name"].strip() for r in info] == ["GENERAL", "GERMAN PHONE BOOK", "CASE FOLDING", "WIDE"], info
    assert [bool(r["isunicode"]) for r in info] == [False, False, False, True]
    assert len(trans) == 3 * 256, len(trans)
    for r in info[:3]:
        assert r["collend"] - r["collstart"] == 255, r
    general = trans[info[0]["collstart"] - 1:info[0]["collend"]]
    # Small and capital letters share their primary code; capitals carry a tail.
    assert general[ord("a")]["trans_code"] == general[ord("A")]["trans_code"]
    assert general[ord("a")]["sbsortcode"] == info[0]["notailchar"]
    assert general[ord("A")]["sbsortcode"] != info[0]["notailchar"]
    # The sharp s names an expansion to "ss".
    sharp = general[0xDF]
    assert sharp["trans_code"] == info[0]["compchar"]
    entry = comp[info[0]["compstart"] - 1 + sharp["sbsortcode"]]
    assert entry["is_expand"] and (entry["char1"], entry["char2"]) == (ord("s"), ord("s")), entry
    print("collation tables read back: %d collations, %d translations, %d expansions"
          % (len(info), len(trans), len(comp)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
