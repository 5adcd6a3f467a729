#!/bin/sh
# Our tables in independent xBase tools and theirs in ours: python3-dbf and
# Perl's XBase read a table with a memo file that we wrote, and we read one
# that python3-dbf wrote.
# Usage: interop_test.sh PATH-TO-vaultry-table
set -eu
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/tables_io.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$tool" create ours NAME:C:20 QTY:N:8:2 BORN:D OK:L BODY:M >/dev/null
"$tool" append ours NAME=alice QTY=12.5 BORN=20240229 OK=T "BODY=first memo value" >/dev/null
"$tool" append ours NAME=bob QTY=-3 OK=F BODY= >/dev/null
long=$(seq -f 'line %g;' 1 40 | tr -d '\n')
"$tool" append ours NAME=carol QTY=0 "BODY=$long" >/dev/null
"$tool" delete ours 2
PYENV_VERSION=system python3 "$here/interop_dbf.py" read ours.dbf "$long"
perl "$here/interop_xbase.pl" ours.dbf
PYENV_VERSION=system python3 "$here/interop_dbf.py" write theirs.dbf
out=$("$tool" dump theirs)
for want in "NAME = written by python" "QTY = 7.25" "BORN = 20231105" "OK = T" \
            "NOTE = a memo written by python-dbf" "NAME = second" "NOTE = "; do
  printf '%s\n' "$out" | grep -qxF "  $want" || { echo "missing '$want' in:"; echo "$out"; exit 1; }
done
echo "ok: tables read both ways"
