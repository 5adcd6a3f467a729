#!/bin/bash
# vaultry-store end to end: a message file imported into a box comes back
# byte for byte from export (its lone CR and LF as the line ends they are),
# and shows among the box's envelopes.
# Usage: store_tool_roundtrip.sh VAULTRY-STORE
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
store="$work/store/"
"$tool" "$store" create
"$tool" "$store" add-domain example.org > /dev/null
"$tool" "$store" add-box example.org alice 300 > /dev/null
# The message with its lone line ends written as $1.
message() {
  printf 'From: "Bob" <bob@example.net>\r\nSubject: round trip\r\n with a fold\r\n\r\nline one\r\n'
  printf "$1"
  printf '.\r\n'
  head -c 5000 /dev/zero | tr '\0' 'x'
  printf '\r\n'
}
message 'lone\rCR and lone\nLF\r\n' > "$work/in.eml"
message 'lone\r\nCR and lone\r\nLF\r\n' > "$work/stored.eml"
imported="$("$tool" "$store" import example.org alice "$work/in.eml")"
[ "$imported" = "1 M0000001" ] || { echo "import said: $imported"; exit 1; }
listed="$("$tool" "$store" envelopes example.org alice)"
[ "$listed" = "1 M0000001 0 0 alice@example.org" ] || { echo "envelopes said: $listed"; exit 1; }
"$tool" "$store" export example.org alice 1 "$work/out.eml"
cmp "$work/stored.eml" "$work/out.eml"
# An unknown UID is refused and writes nothing.
if "$tool" "$store" export example.org alice 2 "$work/none.eml" 2> /dev/null; then exit 1; fi
[ ! -e "$work/none.eml" ]
echo "store tool round trip: 1 passed, 0 failed"
