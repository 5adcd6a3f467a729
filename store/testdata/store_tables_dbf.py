"""Reads the store's tables with python3-dbf: checks each field layout
against the store's format, reads every row and prints "TABLE COUNT".
python3-dbf knows no character field wider than 255 bytes, so MsgsEnv4 and
MsgBoxes4 (DATA fields of 256 and 4096 bytes) are left to Perl's XBase."""
import sys

import dbf

LAYOUTS = {
    "Store4": "NEXTID N(20,0)",
    "Msgs4": "MSGID N(20,0); DATE C(8); FROM C(128); ERRORSTO C(128); SIZE N(20,0); TYPE N(10,0); "
             "PSTAT N(10,0); ENCRYPTED L",
    "Folders4": "PARENTID N(20,0); ID N(20,0); NAME C(64); TYPE N(10,0); ATTRIBUTES N(10,0); NEXTUID N(10,0)",
    "Domains": "ID N(20,0); NAME C(128); ATTRIBUTES N(10,0); UNDEL N(10,0); UNKBOXID N(20,0); PASSWORD C(32)",
}


def normalise(spec):
    return [part.strip().upper().replace(" BINARY", "") for part in spec.split(";")]


def main(folder):
    for name, layout in LAYOUTS.items():
        # Binary C fields (passwords, raw dates) decode under a code page that
        # maps every byte.
        table = dbf.Table(folder + name + ".dbf", codepage="cp437")
        table.open(dbf.READ_ONLY)
        got = normalise("; ".join(table.structure()))
        want = normalise(layout)
        if got != want:
            raise SystemExit("%s layout: got %s, want %s" % (name, got, want))
        # Reading every row (memo values included) must work.
        for row in table:
            list(row)
        print(name, len(table))
        table.close()


if __name__ == "__main__":
    main(sys.argv[1])
