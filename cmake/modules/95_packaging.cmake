# Installation and the Debian package.
#
#   <prefix>/bin/vantrel
#   <prefix>/share/vantrel/                 the assets (icons, flags),
#                                           found from the executable (app/shell/assets.h)
#   <prefix>/share/applications/<id>.desktop
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/<id>.png   16 to 256 px
#   <prefix>/share/metainfo/<id>.metainfo.xml            AppStream
#
# with <id> = VANTREL_APP_ID. bin/ and share/ are fixed: the program looks for
# its assets at ../share/vantrel from its own folder.
# `cpack -G DEB` (scripts/package) packs it as vantrel_<version>_<arch>.deb.

set(VANTREL_HOMEPAGE "https://github.com/vantrel/vantrel" CACHE STRING "The project's home page (metainfo, package)")
set(VANTREL_SCREENSHOTS_URL "https://raw.githubusercontent.com/vantrel/vantrel/main/docs" CACHE STRING
    "Where the screenshots of docs/ are published (metainfo)")

configure_file(${CMAKE_SOURCE_DIR}/packaging/vantrel.desktop.in
               ${CMAKE_BINARY_DIR}/packaging/${VANTREL_APP_ID}.desktop @ONLY)

# The metainfo, its release the project's version and release date.
configure_file(${CMAKE_SOURCE_DIR}/packaging/vantrel.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${VANTREL_APP_ID}.metainfo.xml @ONLY)

install(TARGETS vantrel RUNTIME DESTINATION bin)
# The artwork's licence notices are in the package's copyright file, not
# among the program's assets.
install(DIRECTORY ${VANTREL_ASSETS_SRC}/ DESTINATION share/vantrel PATTERN "LICENSE*" EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${VANTREL_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${VANTREL_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 32 64 128 256)
  install(FILES ${VANTREL_ASSETS_SRC}/icon_${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${VANTREL_APP_ID}.png)
endforeach()

# Who answers for the package (its Maintainer, the changelog's signature).
set(VANTREL_MAINTAINER "Vantrel developers <vantrel@example.org>" CACHE STRING "The package's maintainer: name <address>")

# What a distribution's checker asks of a package (lintian): the copyright
# of every bundled work in machine-readable form, a changelog and a manual
# page. The page is written from the built program's --help at build time.
if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION share/doc/vantrel)
  # The changelog's date: the release day, as RFC 2822 wants it.
  execute_process(COMMAND date -u -R -d "${VANTREL_RELEASE_DATE} 12:00:00"
                  OUTPUT_VARIABLE VANTREL_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _date_rc)
  if(NOT _date_rc EQUAL 0)
    message(FATAL_ERROR "date could not read the release date '${VANTREL_RELEASE_DATE}'")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/doc/changelog
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/doc/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/vantrel.1.gz
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vantrel> -DOUT=${CMAKE_BINARY_DIR}/packaging/vantrel.1.gz
            -DDATE=${VANTREL_RELEASE_DATE} "-DSUMMARY=WSJT-X companion: QSO store, QRZ Logbook upload, clock in time"
            -DHOMEPAGE=${VANTREL_HOMEPAGE} -P ${CMAKE_SOURCE_DIR}/cmake/scripts/make_man_page.cmake
    DEPENDS vantrel ${CMAKE_SOURCE_DIR}/cmake/scripts/make_man_page.cmake
    COMMENT "Writing the manual page from vantrel --help"
    VERBATIM)
  add_custom_target(vantrel_docs ALL
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/doc/changelog.gz ${CMAKE_BINARY_DIR}/packaging/vantrel.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/doc/changelog.gz DESTINATION share/doc/vantrel)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/vantrel.1.gz DESTINATION share/man/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_CONTACT "${VANTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WSJT-X companion: QSO store, QRZ Logbook upload, clock in time")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Vantrel sits beside WSJT-X on a radio amateur's computer. It listens to"
  "WSJT-X's UDP messages and:"
  " - stores every QSO that WSJT-X logs in a local SQLite database, uploads it"
  "   to the operator's QRZ Logbook and shows the outcome per QSO;"
  " - syncs the whole QRZ logbook and shows it (search, QSL-sent toggle, CSV"
  "   export);"
  " - mirrors WSJT-X's live state: radio bar, band activity with country flags;"
  " - keeps the PC clock within 100 ms of NTP time via the system time service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VANTREL_HOMEPAGE}")
# The libraries the program links, as dpkg-shlibdeps finds them; plus what it
# loads or runs without linking: Qt's platform plugins (its window), the CA
# certificates (HTTPS to QRZ), the country file cty.csv (hamradio-files);
# pkexec asks for the rights to step the clock.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ca-certificates, hamradio-files")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's version is the project's (vantrel_0.4.0_amd64.deb).
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
include(CPack)

# The package from outside: unpacked into a temporary root, its control
# data, files and validators, and the installed program run from there.
vantrel_add_test(test_packaging
  SOURCES tests/e2e/test_packaging.cpp
  LIBS vantrel_test_wsjtx_support vantrel_adif Qt6::Gui)
if(TARGET test_packaging)
  target_compile_definitions(test_packaging PRIVATE
    VANTREL_APP_ID="${VANTREL_APP_ID}"
    VANTREL_PACKAGE_DIR="${CMAKE_SOURCE_DIR}/build/package")
endif()
