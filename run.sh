#!/bin/sh
# Installs what is missing (make included), builds, and runs the installation.
set -e
cd "$(dirname "$0")"
./scripts/install-deps.sh run
exec make run
