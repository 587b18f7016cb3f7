"""Each configure preset keeps the promises its description makes: "warnings
as errors" and "sanitizers" (which fail the run on a finding), a "Debug"
build (debug information, not optimised) or an "Optimised" one, must show,
with standard C++17, in the compile command that the
preset's build gives src/modifica.cpp (compile_commands.json, written when
it is configured), whichever presets it inherits them from. And each
preset's GNU-style command warns with just the flags that docs/your-machine.md
says the presets turn on, in its direct compiler command.

Usage: PYTHONPATH=. python3 .ci/check_presets.py WORK_DIR [PRESET...]   (from the project's root)
"""

import json
import os
import re
import shutil
import subprocess
import sys

# Each promise a description can make, and the flags of each command line
# (GNU-style, or cl's) that keep it; one of them must be there.
PROMISES = {
    "warnings as errors": [["-Werror"], ["/WX"]],
    # A finding must fail the run, not only be printed.
    "sanitizers": [["-fsanitize=address,undefined", "-fno-sanitize-recover=all"], ["/fsanitize=address"]],
    "Debug": [["-g"], ["/Zi"], ["/Z7"]],
    "Optimised": [["-O2"], ["-O3"], ["/O2"]],
}
# What breaks a promise even where its flags are there: a debug build that
# the optimiser rearranges (CMake's RelWithDebInfo) steps out of order.
BREAKS = {"Debug": r"-O[1-3sg]|-Ofast|/O[12sx]"}
# The page that gives the direct compiler command, and the words right before it.
WARNINGS_PAGE = "docs/your-machine.md"
WARNINGS_SAID = "with the warnings the presets turn on"
GUIDE = "CONTRIBUTING.md"
NUMBERS = {word: number for number, word in enumerate(
    "one two three four five six seven eight nine ten eleven twelve".split(), 1)}
# What every build it configures holds whatever its description says: the
# lesson is standard C++17, with no compiler's own extensions.
STANDARD = [["-std=c++17"], ["/std:c++17"]]


def compile_command(build):
    """The words of the command that compiles src/modifica.cpp in BUILD."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
        commands = json.load(file)
    for command in commands:
        if command["file"].replace("\\", "/").endswith("src/modifica.cpp"):
            return command["command"].split()
    return None


def inherited(presets, name, key, default=None):
    """KEY of the preset NAME of PRESETS (by name), or of the first preset
    it inherits that sets it; a dict key as "cacheVariables.NAME"."""
    preset = presets[name]
    value = preset
    for part in key.split("."):
        value = value.get(part) if isinstance(value, dict) else None
    if value is not None:
        return value
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        found = inherited(presets, parent, key)
        if found is not None:
            return found
    return default


def build_types(data):
    """Whether each build and test preset's configuration is the build type
    of its configure preset: with a multi-config generator (Visual
    Studio's) another would build, or test, another program. And whether
    the test presets run as many cases at a time as CONTRIBUTING says."""
    good = True
    configure = {preset["name"]: preset for preset in data["configurePresets"]}
    for kind in ("buildPresets", "testPresets"):
        presets = {preset["name"]: preset for preset in data.get(kind, [])}
        for name, preset in presets.items():
            if preset.get("hidden"):
                continue
            of = inherited(presets, name, "configurePreset")
            configuration = inherited(presets, name, "configuration")
            build_type = inherited(configure, of, "cacheVariables.CMAKE_BUILD_TYPE") if of else None
            if configuration and build_type and configuration != build_type:
                print(f"FAIL: {kind} {name}: its configuration {configuration} is not the build type of its "
                      f"configure preset {of}, {build_type}")
                good = False
    with open(GUIDE, encoding="utf-8") as file:
        said = re.search(r"CTest runs (\w+) cases at a time \(the test presets' `jobs`\)", " ".join(file.read().split()))
    tests = {preset["name"]: preset for preset in data.get("testPresets", [])}
    wanted = NUMBERS.get(said.group(1).lower()) if said else None
    # CI's own cases (the configure preset that sets MODIFICA_CI) take as
    # many at a time as the run has cores, which is not the suite's setting.
    ci = {name for name in configure if inherited(configure, name, "cacheVariables.MODIFICA_CI")}
    suites = [name for name, preset in tests.items()
              if not preset.get("hidden") and inherited(tests, name, "configurePreset") not in ci]
    for name in suites if said else []:
        jobs = inherited(tests, name, "execution.jobs", 1)
        if jobs != wanted:
            print(f"FAIL: testPresets {name}: runs {jobs} cases at a time, where {GUIDE} says {said.group(1)}")
            good = False
    if said is None:
        print(f"FAIL: {GUIDE} no longer says how many cases CTest runs at a time (the test presets' jobs)")
        good = False
    return good


def documented_warnings():
    """The -W flags of the command that WARNINGS_PAGE gives, right after it
    says WARNINGS_SAID, as the warnings of the presets' builds."""
    with open(WARNINGS_PAGE, encoding="utf-8") as file:
        text = file.read()
    said = text.find(WARNINGS_SAID)
    command = re.search(r"^\$ (\S*g\+\+ .*)$", text[said:], re.MULTILINE) if said >= 0 else None
    if command is None:
        sys.exit(f"FAIL: {WARNINGS_PAGE}: no g++ command after \"{WARNINGS_SAID}\"")
    return [word for word in command.group(1).split() if word.startswith("-W")]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    work, wanted = sys.argv[1], sys.argv[2:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open("CMakePresets.json", encoding="utf-8") as file:
        data = json.load(file)
    presets = data["configurePresets"]
    warnings = documented_warnings()
    failed = not build_types(data)
    for preset in presets:
        name = preset["name"]
        if preset.get("hidden") or (wanted and name not in wanted):
            continue
        description = preset.get("description", "")
        promised = [promise for promise in PROMISES if promise in description]
        build = os.path.join(work, name)
        result = subprocess.run(["cmake", "--preset", name, "-B", build],
                                capture_output=True, text=True)
        command = compile_command(build) if result.returncode == 0 else None
        if command is None:
            print(result.stdout + result.stderr, end="")
            print(f"FAIL: {name}: configured, it has no compile command for src/modifica.cpp")
            failed = True
            continue
        if not any(all(flag in command for flag in flags) for flags in STANDARD):
            print(" ".join(command))
            print(f"FAIL: {name}: its compile command for src/modifica.cpp asks for no standard C++17, "
                  f"with none of {' or '.join(' '.join(f) for f in STANDARD)}")
            failed = True
        if os.path.basename(command[0]).lower() not in ("cl", "cl.exe", "clang-cl", "clang-cl.exe"):
            given = [word for word in command if word.startswith("-W") and word != "-Werror"]
            if given != warnings:
                print(" ".join(command))
                print(f"FAIL: {name}: its compile command for src/modifica.cpp warns with {' '.join(given)}, "
                      f"not the warnings {WARNINGS_PAGE} says the presets turn on: {' '.join(warnings)}")
                failed = True
            else:
                print(f"{name}: the warnings {WARNINGS_PAGE} gives")
        for promise in promised:
            broken = [word for word in command if re.fullmatch(BREAKS.get(promise, "(?!)"), word)]
            if any(all(flag in command for flag in flags) for flags in PROMISES[promise]) and not broken:
                print(f"{name}: {promise}, as its description says")
                continue
            print(" ".join(command))
            print(f"FAIL: {name}: its description promises {promise}, but its compile command "
                  f"for src/modifica.cpp has " + (f"{' '.join(broken)}" if broken else
                  f"none of {' or '.join(' '.join(f) for f in PROMISES[promise])}"))
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
