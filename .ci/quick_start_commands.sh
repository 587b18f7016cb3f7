#!/usr/bin/env bash
# Prints the commands ("$ " lines) that README.md shows under "## Quick start",
# one a line, in order: build and run, then test. The documents check starts
# each section's copy from the first.
#
# Usage: quick_start_commands.sh   (run from the project's root)
set -euo pipefail
exec python3 .ci/documents.py quick-start
