"""Reads a table we wrote, or writes one for us, with python3-dbf."""
import datetime
import sys

import dbf


def read(path, long_memo):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    rows = list(table)
    assert len(rows) == 3, len(rows)
    first, second, third = rows
    assert first.name.strip() == "alice", first.name
    assert float(first.qty) == 12.5, first.qty
    assert first.born == datetime.date(2024, 2, 29), first.born
    assert first.ok is True, first.ok
    assert first.body == "first memo value", first.body
    assert dbf.is_deleted(second), "record 2 is deleted"
    assert second.body == "", repr(second.body)
    assert third.body == long_memo, repr(third.body[:40])
    table.close()


def write(path):
    table = dbf.Table(path, "name C(20); qty N(8,2); born D; ok L; note M", dbf_type="fp")
    table.open(dbf.READ_WRITE)
    table.append(("written by python", 7.25, datetime.date(2023, 11, 5), True,
                  "a memo written by python-dbf"))
    table.append(("second", 0, None, False, ""))
    table.close()


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3])
    else:
        write(sys.argv[2])
