"""The program and the lesson's C++ snippets compile cleanly under Windows'
rules: MinGW-w64's g++ with the warnings that Microsoft's C runtime gives for
the names it deprecates (the POSIX names, such as fileno, and the functions
it has a _s version of, such as fopen), made errors, as Visual Studio's SDL
checks make them. MinGW's headers mark only some of those functions (not
strcat, for one), so each source, as the preprocessor leaves it for
Windows, must also call none of the functions that Microsoft's own list
names.

A snippet is a "cpp file=NAME" block of README.md, README.it.md or a
docs/*.md page. One that a session of its section shows a diagnostic for
(a line "NAME:LINE:COLUMN: error:" or "...: warning:") is there to show that
diagnostic, so it is left out.

The lesson's words for Windows tools follow their vendors' rules too: a key
of Visual Studio's debugger (F5, Shift+F11, ...) that the prose gives after
a command's name follows the name of the command Visual Studio binds it to
by default; each PowerShell command line of a block keeps powershell.exe's
rules; and a developer shell's script is given the architectures it takes.

Usage: PYTHONPATH=. python3 .ci/check_windows_rules.py WORK_DIR   (from the project's root)
"""

import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
import documents  # noqa: E402  (beside this file)

COMPILER = ["x86_64-w64-mingw32-g++", "-std=c++17", "-Wall", "-Wextra",
            "-D__MINGW_MSVC_COMPAT_WARNINGS", "-Werror", "-fsyntax-only"]


# The functions that Microsoft's C runtime deprecates (warning C4996) for
# having a more secure _s version: the left column of its table "Security-
# Enhanced Versions of CRT Functions", which "Security Features in the CRT"
# refers to. One is left out, snprintf, which shares a row with _snprintf:
# it always ends the string within the size it is given, and the example
# of its page marks C4996 on _snprintf alone.
DEPRECATED = {
    "_access", "_waccess", "_alloca", "asctime", "_wasctime", "bsearch", "_cgets",
    "_cgetws", "_chsize", "clearerr", "_control87", "_controlfp", "__control87_2",
    "_cprintf", "_cprintf_l", "_cwprintf", "_cwprintf_l", "_cscanf", "_cscanf_l",
    "_cwscanf", "_cwscanf_l", "ctime", "_ctime32", "_ctime64", "_wctime", "_wctime32",
    "_wctime64", "_ecvt", "_fcvt", "fopen", "_wfopen", "fprintf", "_fprintf_l", "fwprintf",
    "_fwprintf_l", "fread", "_fread_nolock", "freopen", "_wfreopen", "fscanf", "_fscanf_l",
    "fwscanf", "_fwscanf_l", "_ftime", "_ftime32", "_ftime64", "_gcvt", "getenv",
    "_wgetenv", "gets", "getws", "gmtime", "_gmtime32", "_gmtime64", "itoa", "_itoa",
    "ltoa", "_ltoa", "ultoa", "_ultoa", "_i64toa", "_ui64toa", "_itow", "_ltow", "_ultow",
    "_i64tow", "_ui64tow", "_lfind", "localtime", "_localtime32", "_localtime64",
    "_lsearch", "_makepath", "_wmakepath", "_mbccpy", "_mbccpy_l", "_mbsnbcat",
    "_mbsnbcat_l", "_mbsnbcpy", "_mbsnbcpy_l", "_mbsnbset", "_mbsnbset_l", "mbsrtowcs",
    "mbstowcs", "_mbstowcs_l", "memcpy", "wmemcpy", "memmove", "wmemmove", "_mktemp",
    "_wmktemp", "printf", "_printf_l", "wprintf", "_wprintf_l", "_putenv", "_wputenv",
    "qsort", "rand", "scanf", "_scanf_l", "wscanf", "_wscanf_l", "_searchenv",
    "_wsearchenv", "_snprintf", "_snprintf_l", "_snwprintf", "_snwprintf_l", "_snscanf",
    "_snscanf_l", "_snwscanf", "_snwscanf_l", "_sopen", "_wsopen", "_splitpath",
    "_wsplitpath", "sprintf", "_sprintf_l", "swprintf", "_swprintf_l", "__swprintf_l",
    "sscanf", "_sscanf_l", "swscanf", "_swscanf_l", "strcat", "wcscat", "_mbscat",
    "strcpy", "wcscpy", "_mbscpy", "_strdate", "_wstrdate", "strerror", "_strerror",
    "_wcserror", "__wcserror", "_strlwr", "_wcslwr", "_mbslwr", "_strlwr_l", "_wcslwr_l",
    "_mbslwr_l", "strncat", "_strncat_l", "wcsncat", "_wcsncat_l", "_mbsncat",
    "_mbsncat_l", "strncpy", "_strncpy_l", "wcsncpy", "_wcsncpy_l", "_mbsncpy",
    "_mbsncpy_l", "_strnset", "_strnset_l", "_wcsnset", "_wcsnset_l", "_mbsnset",
    "_mbsnset_l", "_strset", "_strset_l", "_wcsset", "_wcsset_l", "_mbsset", "_mbsset_l",
    "_strtime", "_wstrtime", "strtok", "_strtok_l", "wcstok", "_wcstok_l", "_mbstok",
    "_mbstok_l", "_strupr", "_strupr_l", "_mbsupr", "_mbsupr_l", "_wcsupr_l", "_wcsupr",
    "tmpfile", "_tempnam", "_wtempnam", "tmpnam", "_wtmpnam", "_umask", "_vcprintf",
    "_vcprintf_l", "_vcwprintf", "_vcwprintf_l", "vfprintf", "_vfprintf_l", "vfwprintf",
    "_vfwprintf_l", "vfscanf", "vfwscanf", "vprintf", "_vprintf_l", "vwprintf",
    "_vwprintf_l", "vscanf", "vwscanf", "vsnprintf", "_vsnprintf", "_vsnprintf_l",
    "_vsnwprintf", "_vsnwprintf_l", "vsprintf", "_vsprintf_l", "vswprintf", "_vswprintf_l",
    "__vswprintf_l", "vsscanf", "vswscanf", "wcrtomb", "wcsrtombs", "wcstombs",
    "_wcstombs_l", "wctomb", "_wctomb_l"
}


def deprecated_calls(source, shown_as):
    """Whether SOURCE, preprocessed for Windows, calls none of DEPRECATED;
    prints each call if not."""
    result = subprocess.run([*COMPILER[:2], "-E", source], capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stderr, end="")
        print(f"FAIL: {shown_as} cannot be preprocessed")
        return False
    calls = []
    line, own = 0, False
    for text in result.stdout.splitlines():
        marker = re.match(r'# (\d+) "(.*)"', text)
        if marker:
            line, own = int(marker.group(1)), marker.group(2) == source
            continue
        if own:
            code = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', '""', text)
            calls += [(line, name) for name in re.findall(r"\b(\w+)\s*\(", code) if name in DEPRECATED]
        line += 1
    for number, name in calls:
        print(f"{shown_as}:{number}: {name} is deprecated by Microsoft's C runtime (C4996), "
              "for a _s version")
    if calls:
        print(f"FAIL: {shown_as} calls functions that Microsoft's C runtime deprecates")
    return not calls


def snippets(path):
    """(NAME, LINE, TEXT) for each snippet of the document at PATH that its
    sessions do not show a diagnostic for."""
    doc = documents.read(path)
    for block in doc.blocks:
        words = block.info.split()
        if words[:1] != ["cpp"] or not any(w.startswith("file=") for w in words[1:]):
            continue
        name = next(w for w in words[1:] if w.startswith("file="))[len("file="):]
        diagnostic = re.compile(rf"^{re.escape(name)}:\d+:\d+: (error|warning):", re.M)
        if any(other.section == block.section and other.info.split()[:1] == ["console"]
               and diagnostic.search(other.text) for other in doc.blocks):
            print(f"left out: {path}:{block.line}: {name}, shown with its diagnostic")
            continue
        yield name, block.line, block.text


def compiles(source, shown_as):
    """Whether SOURCE compiles cleanly; prints what the compiler said if not."""
    result = subprocess.run([*COMPILER, source], capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout + result.stderr, end="")
        print(f"FAIL: {shown_as} does not compile cleanly under Windows' rules")
        return False
    if not deprecated_calls(source, shown_as):
        return False
    print(f"clean: {shown_as}")
    return True


# Visual Studio's default keys for its debugger's commands (Microsoft's
# "Keyboard shortcuts in Visual Studio", Debug), each with the names a
# sentence gives the command, in English and in Italian (Visual Studio's
# Italian menus, and plain words).
KEYS = [
    ("F5", "Start Debugging", ["start debugging", "avvia debug", "avvia il debug"]),
    ("Ctrl+F5", "Start Without Debugging", ["start without debugging", "senza eseguire il debug",
                                            "senza debug"]),
    ("F9", "Toggle Breakpoint", ["breakpoint", "punto di interruzione"]),
    ("F10", "Step Over", ["step over", "esegui istruzione/routine"]),
    ("F11", "Step Into", ["step into", "esegui istruzione", "entra in"]),
    ("Shift+F11", "Step Out", ["step out", "esci da istruzione/routine", "esci da"]),
    ("Ctrl+Alt+D", "Disassembly", ["disassembly", "disassemblato"]),
]
MODIFIERS = {"ctrl": "Ctrl", "shift": "Shift", "maiusc": "Shift", "alt": "Alt"}
KEY = re.compile(r"\b((?:(?:Ctrl|Shift|Maiusc|Alt)\s*\+\s*)*F\d{1,2}|(?:(?:Ctrl|Shift|Maiusc|Alt)\s*\+\s*)+[A-Z])\b")
# Where the words that a key follows start: a sentence's or a clause's end.
CLAUSE_END = re.compile(r"[.:;!?](\s|$)|\n")


def key_name(written):
    *modifiers, key = [part.strip() for part in written.split("+")]
    return "+".join([*(MODIFIERS[m.lower()] for m in modifiers), key])


def keys_named(path):
    """Whether each key of the table that the prose of the document at PATH
    names follows the name of the command Visual Studio binds it to;
    prints each that does not."""
    doc = documents.read(path)
    text, lines = "", []
    for line, piece in doc.prose:
        lines.append((len(text), line))
        text += piece
    good, start = True, 0
    for key in KEY.finditer(text):
        line = max(line for offset, line in lines if offset <= key.start())
        ends = [end.end() for end in CLAUSE_END.finditer(text, start, key.start())]
        clause = text[max([start, *ends]):key.start()].lower()
        start = key.end()
        name = key_name(key.group(1))
        named = [(clause.rfind(word) + len(word), len(word), command, bound)
                 for bound, command, words in KEYS for word in words if word in clause]
        bound_to = next((command for bound, command, _ in KEYS if bound == name), None)
        if bound_to is None:
            continue  # another program's key (Ctrl+C in a terminal), or none the table holds
        if named and max(named)[3] != name:
            _, _, command, bound = max(named)
            print(f"{path}:{line}: {key.group(1)} follows \"{command}\", but in Visual Studio "
                  f"{name} is {bound_to}, and {command} is {bound}")
            good = False
    return good


# powershell.exe's own parameters (Microsoft's about_PowerShell_exe), and
# the scripts that set up the environment of the session that runs them,
# which a PowerShell started only to run one must outlive (-NoExit).
POWERSHELL_PARAMETERS = {"-psconsolefile", "-version", "-nologo", "-noexit", "-sta", "-mta",
                         "-noprofile", "-noninteractive", "-inputformat", "-outputformat",
                         "-windowstyle", "-encodedarguments", "-encodedcommand",
                         "-configurationname", "-file", "-executionpolicy", "-command"}
SETUP_SCRIPTS = {"launch-vsdevshell.ps1"}
# The architectures Visual Studio's developer shells take, for what they
# build and for the tools that build it (Microsoft's "Visual Studio
# Developer Command Prompt and Developer PowerShell"), by each script's
# parameter.
ARCHITECTURES = {"launch-vsdevshell.ps1": {"-arch": {"x86", "amd64", "arm", "arm64"}, "-hostarch": {"x86", "amd64"}},
                 "vsdevcmd.bat": {"-arch": {"x86", "amd64", "arm", "arm64"}, "-host_arch": {"x86", "amd64"}}}


def developer_shell(words, shown):
    """Whether the WORDS of a command line give each developer shell script
    they run an architecture it takes; prints each that it does not."""
    good = True
    for at, word in enumerate(words):
        script = re.split(r"[\\/]", word)[-1]
        for parameter, values in ARCHITECTURES.get(script.lower(), {}).items():
            for given, value in zip(words[at + 1:], words[at + 2:] + [""]):
                name, equals, attached = given.partition("=")
                value = attached if equals else value
                if name.lower() == parameter and value.lower() not in values:
                    print(f"{shown}: {script} takes {name} {' or '.join(sorted(values))}, not {value}")
                    good = False
    return good


def powershell_lines(path):
    """Whether each line of the document at PATH's blocks that starts
    powershell.exe keeps its rules; prints each that does not."""
    good = True
    for block in documents.read(path).blocks:
        for offset, line in enumerate(block.text.splitlines(), 1):
            words = [word.strip('"\'') for word in re.findall(r'"[^"]*"|\'[^\']*\'|\S+', line)]
            good = developer_shell(words, f"{path}:{block.line + offset}") and good
            if not words or words[0].lower() not in ("powershell", "powershell.exe", "pwsh", "pwsh.exe"):
                continue
            shown = f"{path}:{block.line + offset}"
            lowered = [word.lower() for word in words]
            if "-file" not in lowered:
                continue
            at = lowered.index("-file")
            script = re.split(r"[\\/]", words[at + 1])[-1] if at + 1 < len(words) else ""
            own = [word for word in lowered[1:at] if word.startswith("-")]
            after = [word for word in words[at + 2:] if word.lower() in POWERSHELL_PARAMETERS]
            if after:
                print(f"{shown}: {' '.join(after)} comes after -File, so PowerShell hands it to the "
                      f"script as the script's own: PowerShell's parameters go before -File")
                good = False
            if script.lower() in SETUP_SCRIPTS and "-noexit" not in own:
                print(f"{shown}: PowerShell runs {script}, which sets up the session "
                      f"that runs it, and then exits at once: it needs -NoExit before -File")
                good = False
    return good


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    work = sys.argv[1]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print("+ " + " ".join(COMPILER) + " SOURCE")
    clean = compiles(os.path.join(documents.ROOT, "src", "modifica.cpp"), "src/modifica.cpp")
    for path in documents.lesson():
        for index, (name, line, text) in enumerate(snippets(path)):
            # A folder each, as two documents may save files of the same name.
            folder = os.path.join(work, f"{path.replace('/', '_')}.{index}")
            os.makedirs(folder)
            source = os.path.join(folder, name)
            with open(source, "w", encoding="utf-8") as file:
                file.write(text)
            clean = compiles(source, f"{path}:{line}: {name}") and clean
    vendor = True
    for path in documents.lesson():
        vendor = keys_named(path) and vendor
        vendor = powershell_lines(path) and vendor
    if vendor:
        print("Visual Studio's keys and PowerShell's command lines as their vendors have them")
    else:
        print("FAIL: the lesson's words for Windows tools break their vendors' rules")
    sys.exit(0 if clean and vendor else 1)


if __name__ == "__main__":
    main()
