#!/bin/bash
# Demangles every C++ symbol of the machine's installed libraries
# and compares the text with llvm-cxxfilt's.
#   compare-installed.sh BUILD_DIR [SHOW] [WORK_DIR]
# BUILD_DIR holds the built demangle-compare; SHOW examples per class are
# listed (default 20).  Exit status 1 when a name is wrong or fails.
set -euo pipefail
build=${1:?usage: compare-installed.sh BUILD_DIR [SHOW] [WORK_DIR]}
show=${2:-20}
work=${3:-$(mktemp -d)}
tool=$build/testsuite/demangle/compare/demangle-compare
filt=$(command -v llvm-cxxfilt || ls /usr/lib/llvm-*/bin/llvm-cxxfilt 2>/dev/null | tail -1 || true)
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 2; }
[ -n "$filt" ] || { echo "no llvm-cxxfilt found" >&2; exit 2; }

{
  # The distribution's shared and static libraries, not the private
  # directories of the toolchain.
  find /usr/lib/x86_64-linux-* /lib/x86_64-linux-* /usr/local/lib -maxdepth 1 \
    \( -name '*.so*' -o -name '*.a' \) -type f 2>/dev/null
} \
  | sort -u | while read -r f; do
  readelf -Ws --wide "$f" 2>/dev/null | awk '{print $8}'
done | grep -E '^(_Z|_GLOBAL_)' | sed 's/@.*//' | sort -u > "$work/names.txt"

"$filt" < "$work/names.txt" > "$work/reference.txt"
echo "names and reference texts in $work"
"$tool" "$work/names.txt" "$work/reference.txt" "$show"
