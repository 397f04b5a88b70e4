#!/bin/sh
# Without npm, fetch-material.sh stops at once with one line saying how to get
# it, and has fetched nothing: the face mesh, which needs npm, comes first.
# Usage: fetch-without-npm.sh <project dir> <scratch dir>
set -eu
top=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/cache"
# The machine's commands without npm (which may also lie elsewhere in PATH).
for f in /usr/bin/*; do
  case ${f##*/} in
    npm | npx) ;;
    *) ln -s "$f" "$scratch/bin/" ;;
  esac
done
status=0
PATH="$scratch/bin:/usr/sbin" XDG_CACHE_HOME="$scratch/cache" \
  "$top/tools/facetrain/fetch-material.sh" --quick >"$scratch/out" 2>"$scratch/err" || status=$?
fail=0
[ "$status" -eq 1 ] || { echo "exit status $status, not 1"; fail=1; }
[ ! -s "$scratch/out" ] || { echo "printed a folder:"; cat "$scratch/out"; fail=1; }
if [ "$(wc -l <"$scratch/err")" -ne 1 ] || ! grep -q "npm is not installed.*apt-get install npm" "$scratch/err"; then
  echo "not the one line on npm:"
  cat "$scratch/err"
  fail=1
fi
fetched=$(find "$scratch/cache" -type f)
[ -z "$fetched" ] || { echo "fetched before stopping:"; echo "$fetched"; fail=1; }
[ "$fail" -eq 1 ] || rm -rf "$scratch"
exit $fail
