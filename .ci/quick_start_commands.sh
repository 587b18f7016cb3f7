#!/usr/bin/env bash
# Prints the commands ("$ " lines) that README.md shows under "## Quick start",
# one a line, in order: build and run, then test. CI runs them, and the
# documents check starts each section's copy from the first.
#
# Usage: quick_start_commands.sh   (run from the project's root)
set -euo pipefail
awk '
    /^## / { in_section = ($0 == "## Quick start") }
    in_section && /^```/ { fenced = !fenced; next }
    in_section && fenced && /^\$ / { print substr($0, 3) }
' README.md
