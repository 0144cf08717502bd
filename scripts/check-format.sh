#!/usr/bin/env bash
# Fails when a C++ file of the project is not formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
((${#files[@]})) || exit 0
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/czetlina-format.log; then
    echo "Formato incorrecto (clang-format):" >&2
    grep -E '^[^ ].*: (error|warning):' /tmp/czetlina-format.log | cut -d: -f1 | sort -u >&2
    exit 1
fi
