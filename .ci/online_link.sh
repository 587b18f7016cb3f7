#!/usr/bin/env bash
# The link that opens src/modifica.cpp in Compiler Explorer, with nothing
# installed: the program's source in an editor, GCC's assembly beside it, and
# a pane that runs it. The whole state travels in the link, as Compiler
# Explorer's /clientstate/ form documents it: a JSON object of its sessions,
# in base64. So a document's link is the source as it was when the link was
# made, and the check below tells when the two have drifted apart.
#
# Usage: online_link.sh                 prints the link for the current source
#        online_link.sh --check DOC...  fails unless each DOC holds the link,
#                                       and its source is src/modifica.cpp
#                                       byte for byte
set -euo pipefail

# The documents are named from the caller's directory, the source from the script's.
source_name=src/modifica.cpp
source_file=$(dirname "${BASH_SOURCE[0]}")/../$source_name
site=https://godbolt.org/clientstate/
# x86-64 GCC 14.2, as the site names it. The compiler pane shows AT&T syntax,
# as the lesson's own listings do.
compiler=g142
options="-std=c++17 -O2 -Wall -Wextra"

make_link() {
    local state
    # -a writes anything beyond ASCII as \u escapes, which the site asks for.
    state=$(jq -acn --rawfile source "$source_file" --arg compiler "$compiler" --arg options "$options" '{
        sessions: [{
            id: 1,
            language: "c++",
            source: $source,
            compilers: [{id: $compiler, options: $options, filters: {intel: false}}],
            executors: [{compiler: {id: $compiler, options: $options, libs: []}}]
        }]
    }')
    printf '%s%s\n' "$site" "$(printf '%s' "$state" | base64 -w 0)"
}

if (($# == 0)); then
    make_link
    exit 0
fi
if [[ $1 != --check || $# -lt 2 ]]; then
    echo "usage: online_link.sh [--check DOC...]" >&2
    exit 2
fi
shift

want=$(make_link)
shown=$(mktemp)
trap 'rm -f "$shown"' EXIT
failed=0
for doc in "$@"; do
    mapfile -t links < <(grep -o "${site//./\\.}[A-Za-z0-9+/=]*" "$doc" || true)
    if ((${#links[@]} == 0)); then
        echo "FAIL: $doc has no link to the program in Compiler Explorer" >&2
        failed=1
        continue
    fi
    for link in "${links[@]}"; do
        # The source is compared first: that is what drifts when the program changes.
        if ! printf '%s' "${link#"$site"}" | base64 -d 2>/dev/null |
            jq -je '.sessions[0].source | strings' >"$shown" 2>/dev/null; then
            echo "FAIL: $doc: a Compiler Explorer link that is not base64 of a session's JSON" >&2
            failed=1
        elif ! cmp -s "$source_file" "$shown"; then
            echo "FAIL: $doc: its Compiler Explorer link opens another source than $source_name:" >&2
            diff -u --label "$source_name" --label "the link in $doc" "$source_file" "$shown" >&2 || true
            failed=1
        elif [[ $link != "$want" ]]; then
            echo "FAIL: $doc: its Compiler Explorer link holds the source, but other settings" \
                "than this script writes" >&2
            failed=1
        fi
    done
done
if ((failed)); then
    echo "Write the link again with: bash .ci/online_link.sh" >&2
    exit 1
fi
echo "online link: each of $* opens $source_name as it is"
