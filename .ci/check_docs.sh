#!/usr/bin/env bash
# Checks one of the project's documents against what the project really does,
# so that the document cannot drift from it. Every fenced block must be of a
# kind this script knows, and each is checked as its kind says; a block of no
# known kind fails. CONTRIBUTING.md describes the kinds for whoever writes.
#
# Usage: check_docs.sh DOCUMENT WORK_DIR   (run from the project's root)
#
# The info string after the opening fence says what a block is:
#   console               a shown session: each "$ " line is a command, and
#                         the lines up to the next one are what it prints,
#                         standard output and standard error together
#   LANG file=NAME        a file the reader saves as NAME; a command of its
#                         section must use it
#   LANG excerpt=PATH     a part of the file PATH, with "..." lines for what
#                         it leaves out
#   text output=PROGRAM   what PROGRAM, built by the Quick start, prints
#   LANG untested         for a machine this check cannot run; the text
#                         before it must say "untested"
#   sh install            the install line: it must name the package of
#                         every program a shown command runs
#
# A shown session's output must match byte for byte, except that
#   - a line that is just "..." stands for any number of lines, or none;
#   - "..." within a line stands for any text within that line;
#   - an address (0x and four or more hex digits) stands for any address, as
#     long as the same address is shown where the same address was printed:
#     each is numbered by its first appearance in that command's output.
#
# Each section (the text under a "## " or "### " heading) runs in a fresh
# copy of the project in which only the Quick start's first command has run,
# so a section cannot lean on an earlier one. The copy is a git repository
# of its own, so an edit a section shows touches only the copy. The blocks of
# a section share the copy and run in order, each in one bash, so $? carries
# over from one command to the next as in a terminal. Everything runs with
# LC_ALL=C, in which GCC quotes with plain ASCII quotes.
set -euo pipefail

doc=$1
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd)
blocks=$work/blocks
mkdir "$blocks"
export LC_ALL=C

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Reads the document into its blocks: a manifest with a line for each block
# (number, section, line, kind, argument), the text of each, and for each
# shown session its commands and what each should print.
awk -v doc="$doc" -v dir="$blocks" '
    function fail(line, message) {
        printf "%s line %d: %s\n", doc, line, message >> (dir "/errors")
    }
    function trim(s) {
        sub(/^[ \t]+/, "", s)
        sub(/[ \t]+$/, "", s)
        return s
    }
    # The length of the run of the character c at the start of s.
    function run_of(c, s,    n) {
        n = 0
        while (substr(s, n + 1, 1) == c) n++
        return n
    }
    function session_like(lang) {
        lang = tolower(lang)
        return lang ~ /console|session/
    }
    function safe_path(p) {
        return p ~ /^[A-Za-z0-9_][A-Za-z0-9_.\/-]*$/ && p !~ /\.\./
    }
    function classify(info, line,    n, word, lang) {
        info = trim(info)
        n = split(info, word, /[ \t]+/)
        lang = word[1]
        argument = ""
        if (info == "") {
            fail(line, "a block with no info string: say what it is (CONTRIBUTING.md lists the kinds)")
            return "unknown"
        }
        if (info == "console") return "console"
        if (info == "sh install") return "install"
        if (n == 2 && !session_like(lang) && match(word[2], /^(file|excerpt|output)=/)) {
            argument = substr(word[2], RLENGTH + 1)
            if (!safe_path(argument)) {
                fail(line, "\"" argument "\" is not a plain relative path")
                return "unknown"
            }
            if (lang != "text" && word[2] ~ /^output=/) {
                fail(line, "what a program prints is fenced as ```text output=PROGRAM")
                return "unknown"
            }
            return substr(word[2], 1, RLENGTH - 1)
        }
        if (n == 2 && !session_like(lang) && word[2] == "untested") {
            if (tolower(prose) !~ /untested/)
                fail(line, "an untested block whose text before it does not say \"untested\"")
            return "untested"
        }
        if (session_like(lang))
            fail(line, "a shown session fenced as ```" info ": it is fenced as ```console, and then run")
        else
            fail(line, "a block fenced as ```" info " is of no kind this check knows (CONTRIBUTING.md lists them)")
        return "unknown"
    }
    function open_block(info, line) {
        block = sprintf("%03d", ++blocks)
        kind = classify(info, line)
        command = 0
        printf "" > (dir "/" block ".body")
        printf "%s\t%d\t%d\t%s\t%s\n", block, section, line, kind, argument > (dir "/manifest")
    }
    function close_block() {
        close(dir "/" block ".body")
        if (kind == "console" && !command) fail(start, "a shown session with no \"$ \" command")
        if (command) {
            close(dir "/" block ".commands")
            close(dir "/" block ".lines")
            close(dir "/" block "." command ".expected")
        }
        fence = ""
        prose = ""
        blank_before = 0
    }
    BEGIN { section = 0 }

    # Inside a block, a line is the block'"'"'s until its closing fence.
    fence != "" {
        indent = match($0, /^ */) ? RLENGTH : 0
        rest = substr($0, indent + 1)
        if (indent <= 3 && run_of(fence, rest) >= fence_length &&
            substr(rest, fence_length + 1) ~ ("^" fence "*[ \t]*$")) {
            close_block()
            next
        }
        print > (dir "/" block ".body")
        if (kind == "console") {
            if (/^\$ /) {
                if (command) close(dir "/" block "." command ".expected")
                command++
                print substr($0, 3) > (dir "/" block ".commands")
                print NR > (dir "/" block ".lines")
                printf "" > (dir "/" block "." command ".expected")
            } else if (command) {
                print > (dir "/" block "." command ".expected")
            } else {
                fail(NR, "a shown session starts with a \"$ \" command")
            }
        } else if (kind == "install" && NF) {
            if ($0 !~ /^(sudo )?apt-get install( -[A-Za-z-]+)*( [a-z0-9][a-z0-9.+-]*)+$/) {
                fail(NR, "an install line is \"sudo apt-get install PACKAGE...\"")
            } else {
                for (i = 1; i <= NF; i++)
                    if ($i !~ /^(sudo|apt-get|install|-.*)$/) print $i >> (dir "/packages")
            }
        }
        next
    }

    /^(##|###) / {
        section++
        prose = ""
        next
    }

    {
        indent = match($0, /^ */) ? RLENGTH : 0
        rest = substr($0, indent + 1)
        mark = substr(rest, 1, 1)
        if ((mark == "`" || mark == "~") && run_of(mark, rest) >= 3 &&
            !(mark == "`" && index(substr(rest, run_of(mark, rest) + 1), "`"))) {
            if (indent) fail(NR, "an indented fence: write it at the start of its line")
            fence = mark
            fence_length = run_of(mark, rest)
            start = NR
            open_block(substr(rest, fence_length + 1), NR)
            next
        }
        if (/^(    |\t)/ && blank_before) fail(NR, "an indented code block, which nothing checks: fence it")
        blank_before = ($0 ~ /^[ \t]*$/)
        prose = prose "\n" $0
    }

    END {
        if (fence != "") fail(start, "a block that is never closed")
    }
' "$doc"

if [[ -s $blocks/errors ]]; then
    sed 's/^/FAIL: /' "$blocks/errors"
    failed=1
fi
if ! compgen -G "$blocks/*.commands" >/dev/null; then
    fail "$doc shows no session (no \`\`\`console block with a \$ command)"
fi
if ((failed)); then
    exit 1
fi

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

# Succeeds if the text in file $2 matches the pattern in file $1. A pattern
# line "..." matches any number of lines. With "within_lines=1", "..." within
# a line matches any text there; otherwise every other line matches only
# itself.
matches() {
    awk -v within_lines="${3:-1}" '
        FNR == NR { want[++wants] = $0; next }
        { got[++gots] = $0 }
        # Whether the pattern line p matches the line s, "..." matching any text.
        function line_matches(p, s,    n, part, at, i, found) {
            n = within_lines ? split(p, part, /\.\.\./) : 1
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
        # Whether the pattern from line i on matches the text from line j on.
        function from(i, j,    k, result) {
            if ((i, j) in known) return known[i, j]
            if (i > wants) result = j > gots
            else if (want[i] == "...") {
                result = 0
                for (k = j; k <= gots + 1 && !result; k++) result = from(i + 1, k)
            } else {
                result = j <= gots && line_matches(want[i], got[j]) && from(i + 1, j + 1)
            }
            known[i, j] = result
            return result
        }
        END { exit !from(1, 1) }
    ' "$1" "$2"
}

# The copy every section starts from: the project's files, committed, after
# the Quick start's first command. Sections run one at a time in the same
# place, so the build tree finds its sources where it was configured.
copy=$work/project
template=$work/template
first_command=$(bash .ci/quick_start_commands.sh | head -n 1)
if [[ -z $first_command ]]; then
    echo "FAIL: README.md shows no command under \"## Quick start\""
    exit 1
fi
mkdir "$copy"
git ls-files -z | xargs -0 cp --parents -t "$copy"
(
    cd "$copy"
    git init -q
    git add -A
    git -c user.name=docs -c user.email=docs@example.invalid commit -qm "as the document starts"
    bash -c "$first_command"
) >"$work/template.log" 2>&1 || {
    echo "FAIL: the Quick start's first command failed: $first_command"
    cat "$work/template.log"
    exit 1
}
mv "$copy" "$template"

declare -a kind_of section_of line_of argument_of
while IFS=$'\t' read -r block section line kind argument; do
    kind_of[10#$block]=$kind
    section_of[10#$block]=$section
    line_of[10#$block]=$line
    argument_of[10#$block]=$argument
done <"$blocks/manifest"

# Runs the shown session NUMBER in the copy and compares each command's output.
check_session() {
    local number=$1 id
    id=$(printf '%03d' "$number")
    local base=$blocks/$id
    local -a lines shown
    mapfile -t lines <"$base.lines"
    mapfile -t shown <"$base.commands"
    local marker="--- end of a command, $RANDOM$RANDOM ---"
    # The block as one script: after each command, a marker line, and $? as
    # the command left it.
    {
        echo "cd '$copy'"
        echo "exec 2>&1"
        for command in "${shown[@]}"; do
            printf '%s\n' "$command"
            printf '%s\n' "status=\$?; printf '\\n%s\\n' '$marker'; (exit \$status)"
        done
    } >"$base.sh"
    local all
    all=$(timeout 900 bash "$base.sh" </dev/null; printf x) || true
    all=${all%x}

    local i n unended
    for i in "${!shown[@]}"; do
        n=$((i + 1))
        if [[ $all == *$'\n'"$marker"$'\n'* ]]; then
            printf '%s' "${all%%$'\n'"$marker"$'\n'*}" >"$base.$n.got"
            all=${all#*$'\n'"$marker"$'\n'}
        else
            # The block ended early (an exit); nothing more came.
            printf '%s' "$all" >"$base.$n.got"
            all=""
        fi
        number_addresses "$base.$n.expected" >"$base.$n.want"
        number_addresses "$base.$n.got" >"$base.$n.seen"
        unended=no
        if [[ -s $base.$n.got && $(tail -c 1 "$base.$n.got" | od -An -c) != *'\n'* ]]; then
            unended=yes
        fi
        if [[ $unended == yes ]] || ! matches "$base.$n.want" "$base.$n.seen"; then
            fail "$doc line ${lines[i]}: \$ ${shown[i]}"
            echo "  what it printed differs from what $doc shows:"
            diff -u --label "$doc" --label printed "$base.$n.want" "$base.$n.seen" || true
            if [[ $unended == yes ]]; then
                echo "  (and its output does not end with a line end)"
            fi
        fi
    done
}

# Checks the section's excerpts, programs' outputs and sessions, in a fresh copy.
check_section() {
    local section=$1 number id file
    local -a here=()
    for number in "${!kind_of[@]}"; do
        [[ ${section_of[number]} == "$section" ]] && here+=("$number")
    done
    # What the section's commands say, to see that each of its files is used.
    local commands=$work/section.commands
    : >"$commands"
    for number in "${here[@]}"; do
        id=$(printf '%03d' "$number")
        [[ ${kind_of[number]} == console ]] && cat "$blocks/$id.commands" >>"$commands"
    done

    local runs=no
    for number in "${here[@]}"; do
        [[ ${kind_of[number]} == @(console|file|excerpt|output) ]] && runs=yes
    done
    [[ $runs == yes ]] || return 0

    rm -rf "$copy"
    cp -a "$template" "$copy"
    for number in "${here[@]}"; do
        [[ ${kind_of[number]} == file ]] || continue
        id=$(printf '%03d' "$number")
        file=${argument_of[number]}
        mkdir -p "$(dirname "$copy/$file")"
        cp "$blocks/$id.body" "$copy/$file"
        if ! grep -qF "$file" "$commands"; then
            fail "$doc line ${line_of[number]}: no command in its section uses the file $file"
        fi
    done
    for number in "${here[@]}"; do
        id=$(printf '%03d' "$number")
        file=${argument_of[number]}
        case ${kind_of[number]} in
        excerpt)
            # A part of the file: the excerpt may start and end anywhere in it.
            {
                echo "..."
                sed 's/^[[:space:]]*[.][.][.]$/.../' "$blocks/$id.body"
                echo "..."
            } >"$blocks/$id.pattern"
            if [[ ! -f $copy/$file ]] || ! matches "$blocks/$id.pattern" "$copy/$file" 0; then
                fail "$doc line ${line_of[number]}: the excerpt is not a part of $file, in order"
            fi
            ;;
        output)
            (cd "$copy" && timeout 60 "./$file") >"$blocks/$id.got" 2>&1 || true
            if ! cmp -s "$blocks/$id.body" "$blocks/$id.got"; then
                fail "$doc line ${line_of[number]}: $file prints something else"
                diff -u --label "$doc" --label printed "$blocks/$id.body" "$blocks/$id.got" || true
            fi
            ;;
        console)
            check_session "$number"
            ;;
        esac
    done
}

mapfile -t sections < <(printf '%s\n' "${section_of[@]}" | sort -nu)
for section in "${sections[@]}"; do
    check_section "$section"
done

# The programs the shown commands run: the first word of each simple command,
# read as bash would split it (quotes, redirections, assignments).
programs=$(cat "$blocks"/*.commands | awk '
    function emit() {
        if (!in_word) return
        if (redirect) redirect = 0
        else if (at_command && word !~ /^[A-Za-z_][A-Za-z0-9_]*=/) { print word; at_command = 0 }
        word = ""
        in_word = 0
    }
    {
        at_command = 1; redirect = 0; word = ""; in_word = 0; quote = ""
        for (i = 1; i <= length($0); i++) {
            c = substr($0, i, 1)
            if (quote == "\047") {
                if (c == quote) quote = ""; else word = word c
            } else if (quote == "\"") {
                if (c == quote) quote = ""
                else if (c == "\\") word = word substr($0, ++i, 1)
                else word = word c
            } else if (c == "\047" || c == "\"") {
                quote = c; in_word = 1
            } else if (c == "\\") {
                word = word substr($0, ++i, 1); in_word = 1
            } else if (c == " " || c == "\t") {
                emit()
            } else if (c == ">" || c == "<") {
                # A file descriptor before it is no word of its own.
                if (in_word && word ~ /^[0-9]+$/) { word = ""; in_word = 0 } else emit()
                while (substr($0, i + 1, 1) ~ /[<>&]/) i++
                redirect = 1
            } else if (c ~ /[|&;()]/) {
                emit(); at_command = 1
            } else {
                word = word c; in_word = 1
            }
        }
        emit()
    }
' | sort -u)

# The package of each program, and whether the install line names it.
# Debian's essential packages are on every machine and need no naming.
touch "$blocks/packages"
needed=()
while read -r program; do
    [[ -n $program ]] || continue
    case $(type -t "$program" || true) in builtin | keyword) continue ;; esac
    # A relative path is a program the document has just built.
    [[ $program == */* && $program != /* ]] && continue
    if ! path=$(command -v "$program"); then
        fail "$doc runs $program, which is not installed here"
        continue
    fi
    package=""
    for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}"; do
        if owner=$(dpkg -S "$candidate" 2>/dev/null | grep -v '^diversion' | head -n 1); then
            package=${owner%%:*}
            package=${package%%,*}
            break
        fi
    done
    if [[ -z $package ]]; then
        fail "$doc runs $program ($path), which belongs to no Debian package"
        continue
    fi
    [[ $(dpkg-query -W -f='${Essential}' "$package") == yes ]] && continue
    needed+=("$package")
    if ! grep -qxF "$package" "$blocks/packages"; then
        fail "$doc runs $program, from the package $package, which its install line does not name"
    fi
done <<<"$programs"
while read -r package; do
    if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
        fail "$doc's install line names $package, which is not installed here: is the name right?"
    fi
done <"$blocks/packages"

# A version the document names (as in the hand-out's name) is the build's own,
# from project(VERSION).
version=$(sed -nE 's/^[[:space:]]*VERSION[[:space:]]+([0-9][0-9.]*)$/\1/p' CMakeLists.txt | head -n 1)
while read -r named; do
    [[ -z $named || $named == "$version" ]] ||
        fail "$doc names the version $named, and the build's is $version (CMakeLists.txt)"
done < <(grep -oE 'modifica-[0-9]+(\.[0-9]+)+' "$doc" | sed 's/^modifica-//' | sort -u)

if ((failed)); then
    exit 1
fi
count() { cut -f 4 "$blocks/manifest" | grep -cx "$1" || true; }
echo "$doc: every block as shown: $(count console) sessions ($(cat "$blocks"/*.commands | wc -l) commands)," \
    "$(count file) files, $(count excerpt) excerpts, $(count output) program outputs, $(count untested) untested;" \
    "the install line names the packages of the ${#needed[@]} programs it needs"
