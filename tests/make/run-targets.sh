#!/bin/sh
# "make run" builds the installation and its data folder only. Configured as
# "make run" configures it (the Makefile's configure-run, in a folder of its
# own), the build must know the installation and its data target and none of
# the tests, benchmarks and tools, nor the synthetic face's model, so that
# neither their packages nor their build time are needed to run.
# Usage: run-targets.sh <project dir> <scratch build dir>
set -eu
top=$1
scratch=$2
log=$scratch.log
rm -rf "$scratch"
# Called from within "make test": the outer make's job server is not ours.
if ! env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -C "$top" --no-print-directory BUILD="$scratch" configure-run >"$log" 2>&1; then
  cat "$log"
  echo "make configure-run failed"
  exit 1
fi
targets=$(cmake --build "$scratch" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
status=0
for wanted in faceInstallation faceInstallation_data; do
  echo "$targets" | grep -qx "$wanted" || { echo "missing target: $wanted"; status=1; }
done
unwanted=$(echo "$targets" | grep -E '_tests$|_bench$|^make_|^train_face_model$|^face_model_files$|^synthetic_data$|^modelwriter$|^facegen|^testsupport$|^kitgltestsupport$|^gtest|^gmock|^benchmark' || true)
if [ -n "$unwanted" ]; then
  echo "targets that running does not need:"
  echo "$unwanted"
  status=1
fi
rm -rf "$scratch" "$log"
exit $status
