#!/bin/sh
# Two processes append 1000 records each to one table (memo values too);
# afterwards the table holds 2000 intact records, 1000 from each.
# Usage: multiprocess_test.sh PATH-TO-vaultry-table
set -eu
tool=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/tables_mp.XXXXXX")
trap 'rm -rf "$dir"' EXIT
t="$dir/shared"
"$tool" create "$t" SEQ:N:10 WHO:C:10 NOTE:M --block 64
"$tool" append-many "$t" 1000 first & a=$!
"$tool" append-many "$t" 1000 second & b=$!
wait $a
wait $b
count=$("$tool" check "$t")
[ "$count" = 2000 ] || { echo "count $count, want 2000"; exit 1; }
for who in first second; do
  n=$("$tool" list "$t" | grep -c "| $who |") || true
  [ "$n" = 1000 ] || { echo "$who has $n records, want 1000"; exit 1; }
done
# Every sequence number of each writer is there exactly once.
"$tool" list "$t" | awk -F' [|] ' '{print $3 "-" $2}' | sort | uniq -d > "$dir/dups"
[ ! -s "$dir/dups" ] || { echo "duplicate records:"; head "$dir/dups"; exit 1; }
echo "ok: 2000 intact records"
