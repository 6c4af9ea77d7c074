# Writes ${OUT}, the C++ definitions of the program's version (${VERSION},
# project()'s) and of the commit it is built from: what
# `git describe --always --dirty` says for ${SOURCE_DIR} (a short hash, or
# the nearest tag, its distance and hash; "-dirty" with changes not yet
# committed), asked through ${GIT} (git's path, empty without git). Without
# git, or when ${SOURCE_DIR} is not the top of its own git checkout (a
# release tarball, perhaps unpacked inside another repository), ${COMMIT}
# when it is given, else an empty commit, which the program reports as
# unknown.
#
# Run at every build; the file is rewritten only when its text changes, so an
# unchanged commit compiles nothing again.
set(commit "")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty
                      OUTPUT_VARIABLE commit RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT status EQUAL 0)
        set(commit "")
      endif()
    endif()
  endif()
endif()
if(commit STREQUAL "" AND COMMIT)
  set(commit "${COMMIT}")
endif()
# Only characters that need no escaping in a C++ string.
if(NOT commit MATCHES "^[A-Za-z0-9._+-]*$")
  message(FATAL_ERROR "Not a commit name: '${commit}'")
endif()
set(text "// Written at every build by cmake/scripts/write_build_info.cmake.
#include \"app/shell/version.h\"

namespace vantrel {

const char APP_VERSION[] = \"${VERSION}\";
const char BUILD_COMMIT[] = \"${commit}\";

}  // namespace vantrel
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
