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
  src/app/notification_toast.h src/app/notification_toast.cpp
  src/app/upload_queue.h src/app/upload_queue.cpp
  src/app/single_instance.h src/app/single_instance.cpp
  src/app/qso_pipeline.h src/app/qso_pipeline.cpp
  src/app/logbook_sync.h src/app/logbook_sync.cpp
  src/app/logbook_index.h src/app/logbook_index.cpp
  src/app/logbook_view.h src/app/logbook_view.cpp
  src/app/logbook_qsl.h src/app/logbook_qsl.cpp
  src/app/clock_control.h src/app/clock_control.cpp
  src/app/settings_dialog.h src/app/settings_dialog.cpp
  src/app/service_endpoints.h src/app/service_endpoints.cpp
  src/core/error_kind.h
)

add_library(vantrel_app_lib STATIC ${VANTREL_APP_SOURCES})
target_include_directories(vantrel_app_lib PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_app_lib PUBLIC vantrel_base vantrel_tables vantrel_wsjtx vantrel_storage vantrel_adif
                      vantrel_qrz vantrel_timesync Qt6::Widgets Qt6::Network)
if(VANTREL_TEST_HOOKS)
  target_compile_definitions(vantrel_app_lib PRIVATE VANTREL_TEST_HOOKS)
endif()
target_compile_definitions(vantrel_app_lib PRIVATE VANTREL_APP_ID="${VANTREL_APP_ID}")

# assets/ beside the executable, with VERSION written at every build.
add_custom_target(vantrel_assets ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VANTREL_ASSETS_SRC} ${CMAKE_BINARY_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/assets/VERSION -DSTAMP=${VANTREL_VERSION}
          -P ${CMAKE_SOURCE_DIR}/cmake/scripts/write_version.cmake
  COMMENT "Copying assets and writing the build stamp"
  VERBATIM)

add_executable(vantrel src/app/main.cpp)
target_link_libraries(vantrel PRIVATE vantrel_app_lib)
add_dependencies(vantrel vantrel_assets)

if(WIN32)
  # Windows: the Credential Manager called directly where QtKeychain is not
  # built (87_settings.cmake); a windowed (GUI-subsystem) executable with the
  # icon and version information as resources. The version is the build
  # stamp YYYYMMDD-HHmm as YYYY.MMDD.HHmm.0 (each part fits the resource's
  # 16 bits); without a stamp, the time of configuring.
  target_sources(vantrel_app_lib PRIVATE src/app/windows_credentials.h src/app/windows_credentials.cpp)
  target_link_libraries(vantrel_app_lib PUBLIC advapi32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(VANTREL_VERSION)
    set(_stamp "${VANTREL_VERSION}")
  else()
    string(TIMESTAMP _stamp "%Y%m%d-%H%M" UTC)
  endif()
  string(REGEX REPLACE "^([0-9][0-9][0-9][0-9])0*([0-9]*[0-9][0-9])-0*([0-9]*[0-9])$" "\\1,\\2,\\3,0"
         VANTREL_RC_VERSION "${_stamp}")
  string(REPLACE "," "." VANTREL_RC_VERSION_TEXT "${VANTREL_RC_VERSION}")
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
