#!/usr/bin/env bash
# Fails, showing them, when the sanitizers left any report in the folder.
# Usage: tests/sanitizers/no-reports.sh FOLDER
set -euo pipefail
reports=$(find "$1" -type f -size +0 | sort)
[[ -z "$reports" ]] && exit 0
for report in $reports; do
  echo "==== $report"
  cat "$report"
done
echo "sanitizer reports: $(echo "$reports" | wc -l)" >&2
exit 1
