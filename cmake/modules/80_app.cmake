# The application: main window, start-up and dispatch, feature components,
# and the `vantrel` executable with its assets folder beside it.

set(VANTREL_APP_SOURCES
  src/app/widgets/constants.h
  src/app/widgets/palette.h src/app/widgets/palette.cpp
  src/app/widgets/eliding_label.h src/app/widgets/eliding_label.cpp
  src/core/support/guarded.h
  src/app/widgets/periodic_job.h src/app/widgets/periodic_job.cpp
  src/app/shell/assets.h src/app/shell/assets.cpp
  src/app/settings/live_values.h src/app/settings/live_values.cpp
  src/app/widgets/last_error.h
  src/app/settings/settings_store.h src/app/settings/settings_store.cpp
  src/app/settings/qrz_key.h src/app/settings/qrz_key.cpp
  src/app/settings/credential_backend.h
  src/app/settings/credential_store.h src/app/settings/credential_store.cpp
  src/app/shell/main_window.h src/app/shell/main_window.cpp
  src/app/shell/vantrel_app.h src/app/shell/vantrel_app.cpp
  src/app/radio/receiver_control.h src/app/radio/receiver_control.cpp
  src/app/radio/radio_monitor.h src/app/radio/radio_monitor.cpp
  src/app/radio/wsjtx_highlights.h src/app/radio/wsjtx_highlights.cpp
  src/app/uploads/notification_toast.h src/app/uploads/notification_toast.cpp
  src/app/shell/single_instance.h src/app/shell/single_instance.cpp
  src/app/shell/startup_failure.h src/app/shell/startup_failure.cpp
  src/app/shell/first_window.h
  src/app/uploads/qso_pipeline.h src/app/uploads/qso_pipeline.cpp
  src/app/logbook/logbook_sync.h src/app/logbook/logbook_sync.cpp
  src/app/logbook/logbook_view.h src/app/logbook/logbook_view.cpp
  src/app/logbook/logbook_figures.h src/app/logbook/logbook_figures.cpp
  src/app/logbook/logbook_qsl.h src/app/logbook/logbook_qsl.cpp
  src/app/clock/clock_control.h src/app/clock/clock_control.cpp
  src/app/settings/settings_dialog.h src/app/settings/settings_dialog.cpp
  src/app/shell/service_endpoints.h src/app/shell/service_endpoints.cpp
  src/app/shell/test_hooks.h
)

add_library(vantrel_app_lib STATIC ${VANTREL_APP_SOURCES})
target_include_directories(vantrel_app_lib PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_app_lib PUBLIC vantrel_settings vantrel_logbook vantrel_tables vantrel_wsjtx vantrel_storage vantrel_adif vantrel_dxcc
                      vantrel_qrz vantrel_timesync Qt6::Widgets Qt6::Network)
# Test builds: the hooks of app/shell/test_hooks.h, for the library and for main().
if(VANTREL_TEST_HOOKS)
  target_compile_definitions(vantrel_app_lib PUBLIC VANTREL_TEST_HOOKS)
  target_sources(vantrel_app_lib PRIVATE src/app/shell/test_hooks.cpp)
endif()
target_compile_definitions(vantrel_app_lib PRIVATE VANTREL_APP_ID="${VANTREL_APP_ID}")

# The version and the commit, compiled in (app/shell/version.h): the commit is
# asked of git at every build; the file changes only with it.
find_package(Git QUIET)
set(VANTREL_BUILD_INFO ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
add_custom_target(vantrel_build_info
  COMMAND ${CMAKE_COMMAND} -DOUT=${VANTREL_BUILD_INFO} -DVERSION=${PROJECT_VERSION}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE} -DCOMMIT=${VANTREL_COMMIT}
          -P ${CMAKE_SOURCE_DIR}/cmake/scripts/write_build_info.cmake
  BYPRODUCTS ${VANTREL_BUILD_INFO}
  COMMENT "Noting the version and the commit"
  VERBATIM)
target_sources(vantrel_app_lib PRIVATE src/app/shell/version.h src/app/shell/version.cpp ${VANTREL_BUILD_INFO})
add_dependencies(vantrel_app_lib vantrel_build_info)

# assets/ beside the executable.
add_custom_target(vantrel_assets ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VANTREL_ASSETS_SRC} ${CMAKE_BINARY_DIR}/assets
  COMMENT "Copying assets"
  VERBATIM)

# The program's start; its console side per platform.
if(WIN32)
  set(VANTREL_CONSOLE_SOURCE src/app/shell/console_windows.cpp)
else()
  set(VANTREL_CONSOLE_SOURCE src/app/shell/console_linux.cpp)
endif()
add_executable(vantrel src/app/shell/main.cpp src/app/shell/console.h ${VANTREL_CONSOLE_SOURCE})
target_link_libraries(vantrel PRIVATE vantrel_app_lib)
add_dependencies(vantrel vantrel_assets)

if(WIN32)
  # Windows: the Credential Manager called directly where QtKeychain is not
  # built (87_settings.cmake); a windowed (GUI-subsystem) executable with the
  # icon and version information as resources: the project's version,
  # 0.4.0 as the numbers 0,4,0,0 and the text "0.4.0".
  target_sources(vantrel_app_lib PRIVATE src/app/settings/windows_credentials.h src/app/settings/windows_credentials.cpp)
  target_link_libraries(vantrel_app_lib PUBLIC advapi32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(VANTREL_RC_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(VANTREL_RC_VERSION_TEXT "${PROJECT_VERSION}")
  set(VANTREL_ICO ${CMAKE_BINARY_DIR}/packaging/vantrel.ico)
  set(_icons)
  foreach(size 16 32 64 128 256)
    list(APPEND _icons ${VANTREL_ASSETS_SRC}/icon_${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${VANTREL_ICO}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_ico.py ${VANTREL_ICO} ${_icons}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_ico.py ${_icons}
    COMMENT "Packing the icon images into vantrel.ico"
    VERBATIM)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/vantrel.rc.in ${CMAKE_BINARY_DIR}/packaging/vantrel.rc @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/packaging/vantrel.rc PROPERTIES OBJECT_DEPENDS ${VANTREL_ICO})
  target_sources(vantrel PRIVATE ${CMAKE_BINARY_DIR}/packaging/vantrel.rc ${VANTREL_ICO})
  set_target_properties(vantrel PROPERTIES WIN32_EXECUTABLE ON)
endif()

vantrel_add_test(test_shell
  SOURCES tests/gui/test_shell.cpp
  LIBS vantrel_app_lib vantrel_test_qrz_support GUI)
if(TARGET test_shell)
  add_dependencies(test_shell vantrel_assets)
endif()
vantrel_add_test(test_e2e_shell
  SOURCES tests/e2e/test_e2e_shell.cpp
  LIBS Qt6::Core)
if(TARGET test_e2e_shell)
  add_dependencies(test_e2e_shell vantrel)
endif()

vantrel_add_test(test_notification_toast
  SOURCES tests/gui/test_notification_toast.cpp
  LIBS vantrel_app_lib GUI)
