#!/bin/sh
# Runs pelmora-cipher ($1) on both stored forms: round trips, the values the
# library's golden test also pins, and refusals with their exit status.
set -u
tool="$1"
fail=0
check() {  # check NAME WANT GOT
  if [ "$2" != "$3" ]; then echo "FAIL $1: got '$3', want '$2'"; fail=1; fi
}
check "server encipher" "DvpeIHbVrgYyJ8fhmvJwayCx8IWeTu6x/fuo51ji6FA=" "$("$tool" encipher secret)"
check "server decipher" "secret" "$("$tool" decipher DvpeIHbVrgYyJ8fhmvJwayCx8IWeTu6x/fuo51ji6FA=)"
check "store encipher" "0f0076b2f9d54276aa44419518d5c8fd6212a7bb5b129949f9f60b6dd9e6183e" \
      "$(echo secret | "$tool" encipher --store)"
check "store decipher" "secret" \
      "$("$tool" decipher --store 0f0076b2f9d54276aa44419518d5c8fd6212a7bb5b129949f9f60b6dd9e6183e)"
long="abcdefghijklmnopqrstuvwxyz0123456789"
check "server long round trip" "$long" "$("$tool" decipher "$("$tool" encipher "$long")")"
"$tool" encipher --store "$long" >/dev/null 2>&1; check "store refuses 36 bytes" 1 $?
"$tool" decipher DvpeIHbVrgYyJ8fhmvJwayCx8IWeTu6x >/dev/null 2>&1; check "truncated Base64" 1 $?
"$tool" decipher --store 0f00 >/dev/null 2>&1; check "short hex" 1 $?
"$tool" frobnicate >/dev/null 2>&1; check "usage" 2 $?
exit $fail
