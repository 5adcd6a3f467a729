#!/bin/sh
# A store made by vaultry-store, read by independent xBase tools: Perl's
# XBase checks the six tables' layouts, reads and counts their rows and walks
# every index tag; python3-dbf reads and counts the four tables it can (it
# knows no character field over 255 bytes). Both must agree with our engine.
# Usage: store_interop_test.sh PATH-TO-vaultry-store
set -eu
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/store_io.XXXXXX")
trap 'rm -rf "$dir"' EXIT
store="$dir/store/"
run() { "$tool" "$store" "$@" >/dev/null; }
run create
org=$("$tool" "$store" add-domain example.org)
net=$("$tool" "$store" add-domain Example.NET)
run add-domain gone.example
alice=$("$tool" "$store" add-box example.org alice 300 "Alice Example")
run add-box example.org zed 300
run add-box example.net bob 800 "Bob Alias"
run add-box example.net carol 1100
drafts=$("$tool" "$store" add-folder example.org alice Drafts)
archive=$("$tool" "$store" add-folder example.org alice archive)
run set-password example.org alice secret
# Messages with their envelopes, and a box whose envelope and message go
# again, so that Msgs4 and MsgsEnv4 hold live and deleted rows.
printf 'From: bob@example.net\r\nSubject: one\r\n\r\nbody one\r\n' > "$dir/one.eml"
printf 'From: carol@example.net\r\nSubject: two\r\n\r\nbody two\r\n' > "$dir/two.eml"
run import example.org alice "$dir/one.eml"
run import example.org alice "$dir/two.eml"
run import example.org zed "$dir/one.eml"
run import - INPROGRESS "$dir/two.eml"
run delete-box example.org zed
run delete-domain gone.example
# What an administrator sees of it.
expect() {  # WANT-LINE COMMAND...
  want=$1; shift
  out=$("$tool" "$store" "$@")
  printf '%s\n' "$out" | grep -qxF -- "$want" || { echo "no line '$want' in '$*':"; echo "$out"; exit 1; }
}
expect "$org example.org" domains
expect "$net Example.NET" domains
expect "0000001 1 inprogress " boxes -
expect "0000002 1 outgoing " boxes -
expect "$alice 300 alice Alice Example" boxes example.org
expect "$alice 300 alice Alice Example" boxes EXAMPLE.ORG
expect "$alice alice" folders example.org alice
expect "  $drafts Drafts" folders example.org alice
expect "  $archive archive" folders example.org alice
expect "address: bob@example.net" show-box example.net BOB
"$tool" "$store" folders example.org alice | grep -qE '^  [0-9A-F]{7} Inbox$' || { echo "alice has no Inbox"; exit 1; }
expect "type: 800" show-box example.net bob
# The tool refuses what the store refuses.
if "$tool" "$store" add-domain EXAMPLE.org 2>/dev/null; then echo "a second example.org was accepted"; exit 1; fi

# Perl XBase: the layout of all six tables, byte for byte, and their counts.
layouts=$(perl "$here/store_tables_xbase.pl" "$store")
want_layout() {
  case $1 in
    Store4) echo "NEXTID N(20,0)" ;;
    Msgs4) echo "MSGID N(20,0);DATE C(8,0);FROM C(128,0);ERRORSTO C(128,0);SIZE N(20,0);TYPE N(10,0);PSTAT N(10,0);ENCRYPTED L(1,0)" ;;
    MsgsEnv4) echo "MSGID N(20,0);BOX C(64,0);DOMAIN C(64,0);STATE N(10,0);TRIES N(10,0);REASON C(4,0);DATE C(8,0);PRIORITY N(1,0);PARENTID N(20,0);WASREAD L(1,0);LASTREAD C(8,0);WASFORWARD L(1,0);EXTRAHEAD M(10,0);DATA C(256,0);TYPE N(10,0);FLDRUID N(10,0)" ;;
    MsgBoxes4) echo "ID N(20,0);DOMAINID N(20,0);BOX C(64,0);PASSWORD C(32,0);NAME C(254,0);TYPE N(10,0);ARCHIVE L(1,0);USEAUTOTXT L(1,0);AUTOTEXT M(10,0);USESIG L(1,0);SIGTEXT M(10,0);DATE C(8,0);DATA C(4096,0)" ;;
    Folders4) echo "PARENTID N(20,0);ID N(20,0);NAME C(64,0);TYPE N(10,0);ATTRIBUTES N(10,0);NEXTUID N(10,0)" ;;
    Domains) echo "ID N(20,0);NAME C(128,0);ATTRIBUTES N(10,0);UNDEL N(10,0);UNKBOXID N(20,0);PASSWORD C(32,0)" ;;
  esac
}
counts=$(PYENV_VERSION=system python3 "$here/store_tables_dbf.py" "$store")
for table in Store4 Msgs4 MsgsEnv4 MsgBoxes4 Folders4 Domains; do
  ours=$("$tool" "$store" count "$table")
  line=$(printf '%s\n' "$layouts" | awk -v t="$table" '$1 == t')
  perl_count=$(printf '%s\n' "$line" | awk '{ print $2 }')
  perl_layout=$(printf '%s\n' "$line" | cut -d' ' -f3-)
  [ "$perl_layout" = "$(want_layout "$table")" ] || { echo "$table layout in Perl XBase: $perl_layout"; exit 1; }
  [ "$ours" = "$perl_count" ] || { echo "$table: we count $ours rows, Perl XBase $perl_count"; exit 1; }
  case $table in MsgsEnv4|MsgBoxes4) continue ;; esac
  py_count=$(printf '%s\n' "$counts" | awk -v t="$table" '$1 == t { print $2 }')
  [ "$ours" = "$py_count" ] || { echo "$table: we count $ours rows, python3-dbf $py_count"; exit 1; }
done
[ "$("$tool" "$store" count Domains)" -eq 3 ] || { echo "Domains should hold 3 rows"; exit 1; }
[ "$("$tool" "$store" count Msgs4)" -eq 4 ] || { echo "Msgs4 should hold 4 rows"; exit 1; }
[ "$("$tool" "$store" count MsgsEnv4)" -eq 4 ] || { echo "MsgsEnv4 should hold 4 rows"; exit 1; }
[ "$("$tool" "$store" walk MsgsEnv4 MSGID | wc -l)" -eq 3 ] || { echo "MsgsEnv4 tag MSGID should name 3 live rows"; exit 1; }

check_tag() {  # TABLE TAG TYPE
  ours=$("$tool" "$store" walk "$1" "$2")
  theirs=$(perl "$here/../../tables/index4_xbase_walk.pl" "$store$1.cdx" "$2" "$3" | awk -F'\t' '{print $NF}')
  [ "$ours" = "$theirs" ] || { echo "$1 tag $2: we walk"; echo "$ours"; echo "Perl XBase walks"; echo "$theirs"; exit 1; }
  [ -n "$ours" ] || { echo "$1 tag $2 is empty"; exit 1; }
}
check_tag Msgs4 MSGID num
check_tag MsgsEnv4 MSGID num
check_tag MsgsEnv4 HYARCHY char
check_tag MsgsEnv4 FLDRUID char
check_tag MsgBoxes4 ADDRESS char
check_tag MsgBoxes4 ID num
check_tag MsgBoxes4 DOMAIN num
check_tag MsgBoxes4 TYPE char
check_tag Folders4 HYARCHY char
check_tag Folders4 ID num
check_tag Domains ID num
check_tag Domains NAME char

# After a pack the rows and the tags still agree.
run clean
for t in "MsgBoxes4 ADDRESS char" "Domains NAME char" "Folders4 HYARCHY char" "Msgs4 MSGID num" \
         "MsgsEnv4 HYARCHY char" "MsgsEnv4 FLDRUID char"; do
  # shellcheck disable=SC2086
  check_tag $t
done
out=$("$tool" "$store" show-box example.org ALICE)
printf '%s\n' "$out" | grep -qx "address: alice@example.org" || { echo "$out"; exit 1; }
printf '%s\n' "$out" | grep -qx "password set: yes" || { echo "$out"; exit 1; }
echo "ok: the store's tables and tags read alike in python3-dbf and Perl XBase"
