# Writes the build's version header: the project's version and, when the sources are a git
# checkout, the commit they were built from. Run at every build (cmake -P), so that a commit made
# after configuring still shows; the header is rewritten only when its text changes, so that an
# unchanged commit rebuilds nothing.
#
#   cmake -DVERSION=1.0.0 -DSOURCE_DIR=... -DTEMPLATE=.../build_version.h.in -DOUTPUT=... -P build_version.cmake
set(BSPLIFT_COMMIT "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND commit)
    set(BSPLIFT_COMMIT "${commit}")
    # Sources that differ from the commit are not that commit: say so.
    # Untracked sources count (the build compiles every file of a layer's folder); no lock taken,
    # so that a build never stands in the way of a commit.
    execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks -C "${SOURCE_DIR}" status --porcelain
                    OUTPUT_VARIABLE changed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(changed)
      string(APPEND BSPLIFT_COMMIT "+changes")
    endif()
  endif()
endif()
set(BSPLIFT_VERSION "${VERSION}")
configure_file("${TEMPLATE}" "${OUTPUT}.new" @ONLY)
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
