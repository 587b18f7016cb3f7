#!/usr/bin/env bash
# Runs every command that the README shows with its output, and compares what
# it prints with what the README shows, so the README cannot drift from what
# the program and its build really do.
#
# Usage: check_readme.sh README WORK_DIR   (run from the project's root)
#
# A shown session is a block fenced as ```console. In it, a line that starts
# with "$ " is a command, and the lines up to the next command are what it
# prints, standard output and standard error together. They must match byte
# for byte, except that
#   - a line that is just "..." stands for any number of lines, or none;
#   - "..." within a line stands for any text within that line;
#   - an address (0x and four or more hex digits) stands for any address, as
#     long as the same address is shown where the same address was printed:
#     each is numbered by its first appearance in that command's output.
#     (The numbering counts the lines that "..." skips, so a command whose
#     addresses matter shows every line.)
# The blocks run in order, in a copy of the project's files that they share,
# so a build made in one is there for the next, and an edit they show
# touches only the copy, which is a git repository of its own. Each block
# runs in one bash, so $? carries over from one command to the next as in a
# terminal. Blocks fenced as anything else (sh, powershell, cpp) are not run.
set -euo pipefail

readme=$1
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd)
copy=$work/project
mkdir "$copy"
git ls-files -z | xargs -0 cp --parents -t "$copy"
(
    cd "$copy"
    git init -q
    git add -A
    git -c user.name=readme -c user.email=readme@example.invalid commit -qm "as the README starts"
)

# Reads the README into blocks: for each ```console block, a file of its
# commands and, for each command, a file of what it should print.
blocks=$work/blocks
mkdir "$blocks"
awk -v dir="$blocks" '
    /^```/ {
        if (in_block) { in_block = 0; next }
        # Numbered with leading zeros, so that a glob lists them in order.
        if ($0 == "```console") { in_block = 1; block = sprintf("%03d", block + 1); command = 0 }
        next
    }
    !in_block { next }
    /^\$ / {
        command++
        printf "%s\n", substr($0, 3) > (dir "/" block ".commands")
        printf "%d\n", NR > (dir "/" block ".lines")
        printf "" > (dir "/" block "." command ".expected")
        next
    }
    command { print > (dir "/" block "." command ".expected") }
' "$readme"

# Numbers each address by its first appearance: 0x7ffe0 becomes <address 1>.
number_addresses() {
    awk '{
        line = ""
        while (match($0, /0x[0-9a-f][0-9a-f][0-9a-f][0-9a-f]+/)) {
            address = substr($0, RSTART, RLENGTH)
            if (!(address in number)) number[address] = ++count
            line = line substr($0, 1, RSTART - 1) "<address " number[address] ">"
            $0 = substr($0, RSTART + RLENGTH)
        }
        print line $0
    }' "$1"
}

# Succeeds if the output in file $2 matches the pattern in file $1.
matches() {
    awk '
        FNR == NR { want[++wants] = $0; next }
        { got[++gots] = $0 }
        # Whether the pattern line p matches the line s, "..." matching any text.
        function line_matches(p, s,    n, part, at, i, found) {
            n = split(p, part, /\.\.\./)
            if (n == 1) return p == s
            if (substr(s, 1, length(part[1])) != part[1]) return 0
            at = length(part[1]) + 1
            for (i = 2; i < n; i++) {
                found = index(substr(s, at), part[i])
                if (!found) return 0
                at += found - 1 + length(part[i])
            }
            return length(s) - length(part[n]) + 1 >= at &&
                substr(s, length(s) - length(part[n]) + 1) == part[n]
        }
        # Whether the pattern from line i on matches the output from line j on.
        function from(i, j,    k) {
            if (i > wants) return j > gots
            if (want[i] == "...") {
                for (k = j; k <= gots + 1; k++) if (from(i + 1, k)) return 1
                return 0
            }
            return j <= gots && line_matches(want[i], got[j]) && from(i + 1, j + 1)
        }
        END { exit !from(1, 1) }
    ' "$1" "$2"
}

if ! compgen -G "$blocks/*.commands" >/dev/null; then
    echo "FAIL: $readme shows no session (no \`\`\`console block with a \$ command)"
    exit 1
fi

failed=0
marker="--- end of a command, $RANDOM$RANDOM ---"
for commands in "$blocks"/*.commands; do
    block=${commands%.commands}
    mapfile -t lines <"$block.lines"
    mapfile -t shown <"$commands"
    # The block as one script: after each command, a marker line, and $? as
    # the command left it.
    {
        echo "cd '$copy'"
        echo "exec 2>&1"
        for command in "${shown[@]}"; do
            printf '%s\n' "$command"
            printf '%s\n' "status=\$?; printf '\\n%s\\n' '$marker'; (exit \$status)"
        done
    } >"$block.sh"
    all=$(bash "$block.sh" </dev/null; printf x) || true
    all=${all%x}

    for i in "${!shown[@]}"; do
        number=$((i + 1))
        if [[ $all == *$'\n'"$marker"$'\n'* ]]; then
            printf '%s' "${all%%$'\n'"$marker"$'\n'*}" >"$block.$number.got"
            all=${all#*$'\n'"$marker"$'\n'}
        else
            # The block ended early (an exit); nothing more came.
            printf '%s' "$all" >"$block.$number.got"
            all=""
        fi
        number_addresses "$block.$number.expected" >"$block.$number.want"
        number_addresses "$block.$number.got" >"$block.$number.seen"
        unended=no
        if [[ -s $block.$number.got && $(tail -c 1 "$block.$number.got" | od -An -c) != *'\n'* ]]; then
            unended=yes
        fi
        if [[ $unended == yes ]] || ! matches "$block.$number.want" "$block.$number.seen"; then
            echo "FAIL: $readme line ${lines[i]}: \$ ${shown[i]}"
            echo "  what it printed differs from what the README shows:"
            diff -u --label README --label printed "$block.$number.want" "$block.$number.seen" || true
            if [[ $unended == yes ]]; then
                echo "  (and its output does not end with a line end)"
            fi
            failed=1
        fi
    done
done

checked=$(cat "$blocks"/*.commands | wc -l)
if ((failed)); then
    exit 1
fi
echo "README: all $((checked)) shown commands print what it shows"
