# The application: main window, start-up and dispatch, feature components,
# and the `vantrel` executable with its assets folder beside it.

set(VANTREL_APP_SOURCES
  src/app/constants.h
  src/app/palette.h src/app/palette.cpp
  src/app/eliding_label.h src/app/eliding_label.cpp
  src/app/guarded.h
  src/app/periodic_job.h src/app/periodic_job.cpp
  src/app/assets.h src/app/assets.cpp
  src/app/live_values.h src/app/live_values.cpp
  src/app/last_error.h
  src/app/table_columns.h
  src/app/confirmed_qso.h
  src/app/settings_store.h src/app/settings_store.cpp
  src/app/qrz_key.h src/app/qrz_key.cpp
  src/app/credential_store.h src/app/credential_store.cpp
  src/app/main_window.h src/app/main_window.cpp
  src/app/vantrel_app.h src/app/vantrel_app.cpp
  src/app/receiver_control.h src/app/receiver_control.cpp
  src/app/radio_monitor.h src/app/radio_monitor.cpp
  src/app/station_marks.h src/app/station_marks.cpp
  src/app/wsjtx_highlights.h src/app/wsjtx_highlights.cpp
  src/app/notification_toast.h src/app/notification_toast.cpp
  src/app/upload_queue.h src/app/upload_queue.cpp
  src/app/single_instance.h src/app/single_instance.cpp
  src/app/startup_failure.h src/app/startup_failure.cpp
  src/app/first_window.h
  src/app/qso_pipeline.h src/app/qso_pipeline.cpp
  src/app/logbook_sync.h src/app/logbook_sync.cpp
  src/app/logbook_index.h src/app/logbook_index.cpp
  src/app/logbook_view.h src/app/logbook_view.cpp
  src/app/logbook_figures.h src/app/logbook_figures.cpp
  src/app/logbook_qsl.h src/app/logbook_qsl.cpp
  src/app/clock_control.h src/app/clock_control.cpp
  src/app/settings_dialog.h src/app/settings_dialog.cpp
  src/app/service_endpoints.h src/app/service_endpoints.cpp
  src/app/test_hooks.h
  src/core/error_kind.h
)

add_library(vantrel_app_lib STATIC ${VANTREL_APP_SOURCES})
target_include_directories(vantrel_app_lib PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_app_lib PUBLIC vantrel_base vantrel_tables vantrel_wsjtx vantrel_storage vantrel_adif vantrel_dxcc
                      vantrel_qrz vantrel_timesync Qt6::Widgets Qt6::Network)
# Test builds: the hooks of app/test_hooks.h, for the library and for main().
if(VANTREL_TEST_HOOKS)
  target_compile_definitions(vantrel_app_lib PUBLIC VANTREL_TEST_HOOKS)
  target_sources(vantrel_app_lib PRIVATE src/app/test_hooks.cpp)
endif()
target_compile_definitions(vantrel_app_lib PRIVATE VANTREL_APP_ID="${VANTREL_APP_ID}")

# The version and the commit, compiled in (app/version.h): the commit is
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
target_sources(vantrel_app_lib PRIVATE src/app/version.h src/app/version.cpp ${VANTREL_BUILD_INFO})
add_dependencies(vantrel_app_lib vantrel_build_info)

# assets/ beside the executable.
add_custom_target(vantrel_assets ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VANTREL_ASSETS_SRC} ${CMAKE_BINARY_DIR}/assets
  COMMENT "Copying assets"
  VERBATIM)

add_executable(vantrel src/app/main.cpp)
target_link_libraries(vantrel PRIVATE vantrel_app_lib)
add_dependencies(vantrel vantrel_assets)

if(WIN32)
  # Windows: the Credential Manager called directly where QtKeychain is not
  # built (87_settings.cmake); a windowed (GUI-subsystem) executable with the
  # icon and version information as resources: the project's version,
  # 0.4.0 as the numbers 0,4,0,0 and the text "0.4.0".
  target_sources(vantrel_app_lib PRIVATE src/app/windows_credentials.h src/app/windows_credentials.cpp)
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
