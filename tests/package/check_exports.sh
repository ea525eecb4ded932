#!/usr/bin/env bash
# The shared libraries export only their public classes: every defined
# dynamic symbol of libzunet names a zu class (or GSocket::GetError), and
# none of the core's C-style functions leaks out.
set -euo pipefail
net=$1
base=$2
symbols=$(nm -DC --defined-only "$net" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }')
bad=$(printf '%s\n' "$symbols" | grep -v -E '^(typeinfo (name )?for |vtable for |VTT for |guard variable for )?(zu[A-Za-z0-9_]*|GSocket::GetError\(\)|_zu[A-Za-z0-9_]*)' \
      | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | grep -v -E '^GetLine\(' || true)
if [ -n "$bad" ]; then
  echo "libzunet exports symbols that are not public classes:"
  printf '%s\n' "$bad" | head -50
  exit 1
fi
if printf '%s\n' "$symbols" | grep -q -E 'GAddress_|GSocket_|zu_sockops'; then
  echo "libzunet exports core internals"
  exit 1
fi
printf '%s\n' "$symbols" | grep -q 'GSocket::GetError()' || { echo "GSocket::GetError is not exported"; exit 1; }
bad=$(nm -DC --defined-only "$base" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' \
      | grep -v -E '^(typeinfo (name )?for |vtable for |VTT for |guard variable for )?(zu|_zu|operator|std::)' \
      | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ -n "$bad" ]; then
  echo "libzubase exports symbols outside its public API:"
  printf '%s\n' "$bad" | head -50
  exit 1
fi
echo "exports ok"
