# Writes the AppStream metainfo ${OUT} from the template ${IN}, with the
# release of the build stamp in ${VERSION_FILE} (YYYYMMDD-HHmm): version the
# stamp, date its day. APP_ID, HOMEPAGE and SCREENSHOTS (the address of the
# folder docs/) fill in the rest.
file(STRINGS "${VERSION_FILE}" VERSION LIMIT_COUNT 1)
if(NOT VERSION MATCHES "^([0-9][0-9][0-9][0-9])([0-9][0-9])([0-9][0-9])-[0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "${VERSION_FILE} holds no build stamp: '${VERSION}'")
endif()
set(RELEASE_DATE "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3}")
configure_file("${IN}" "${OUT}" @ONLY)
