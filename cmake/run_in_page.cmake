# The hand-out's "Run": writes run/ into the hand-out's folder STAGE (the
# compiler built for WebAssembly, in scripts a page opened from disk can
# load, the page script and the licences of what it ships) and adds the
# page script to each page of DOCUMENTS that shows a program
# (tools/run_in_page.py). What it wrote, relative to STAGE, is appended to
# the list FILES_VARIABLE.
#
# The compiler is npm's @yowasp/clang at the version package-lock.json pins,
# which the install step puts in node_modules (npm ci); the environment's
# MODIFICA_COMPILER_DIR, where set, names another copy of it, for a copy of
# the project that has none of its own.
function(run_in_page source_dir stage files_variable)
    if(DEFINED ENV{MODIFICA_COMPILER_DIR})
        set(compiler "$ENV{MODIFICA_COMPILER_DIR}")
    else()
        set(compiler "${source_dir}/node_modules/@yowasp/clang")
    endif()
    if(NOT EXISTS "${compiler}/gen/bundle.js")
        message(FATAL_ERROR "modifica: cannot write the hand-out: the compiler its pages run "
            "programs with is missing (npm's @yowasp/clang, in ${compiler}). Install it with "
            "\"npm ci\" in the project's folder and build the hand-out again.")
    endif()
    execute_process(COMMAND "${python3_program}" "${source_dir}/tools/run_in_page.py"
            "${source_dir}" "${stage}" "${compiler}" -- ${ARGN}
        COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB written LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/run/*")
    list(SORT written)
    list(TRANSFORM written PREPEND "${stage}/" OUTPUT_VARIABLE paths)
    file(CHMOD ${paths} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    set(${files_variable} ${${files_variable}} ${written} PARENT_SCOPE)
endfunction()
