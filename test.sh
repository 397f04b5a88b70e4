#!/bin/sh
# Installs what is missing (make included), builds, and runs every test.
set -e
cd "$(dirname "$0")"
./scripts/install-deps.sh test
exec make test
