#!/usr/bin/env bash
# Placeholder until the model reader's fuzz target exists.
exit 0
