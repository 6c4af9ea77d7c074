# The settings dialog's credential store: the QRZ API key through QtKeychain
# (Secret Service on Linux, Credential Manager on Windows). Without QtKeychain
# the program still builds; the key then stays in the owner-only settings file.

if(TARGET qt6keychain)
  target_link_libraries(vantrel_app_lib PUBLIC qt6keychain)
  target_compile_definitions(vantrel_app_lib PRIVATE VANTREL_HAVE_KEYCHAIN=1)
elseif(WIN32)
  message(STATUS "QtKeychain for Qt 6 not found: the QRZ API key goes to the Windows Credential Manager directly")
  target_compile_definitions(vantrel_app_lib PRIVATE VANTREL_HAVE_KEYCHAIN=0)
else()
  message(STATUS "QtKeychain for Qt 6 not found: the QRZ API key is kept in the settings file")
  target_compile_definitions(vantrel_app_lib PRIVATE VANTREL_HAVE_KEYCHAIN=0)
endif()

# The settings store: commit, `changed`, the saved key's place (a credential
# store in memory).
vantrel_add_test(test_settings_store SOURCES tests/unit/test_settings_store.cpp LIBS vantrel_app_lib)

# Dialog, validation, saved file, folder opener; no credential store reachable.
vantrel_add_test(test_settings_dialog
  SOURCES tests/gui/test_settings_dialog.cpp tests/gui/settings_test_fixture.h
  LIBS vantrel_app_lib vantrel_test_qrz_support GUI)

# The credential store path against a real Secret Service: gnome-keyring in a
# D-Bus session of its own, with an unlocked test keyring in a temporary home.
if(VANTREL_TESTS AND TARGET qt6keychain)
  find_program(VANTREL_DBUS_RUN_SESSION dbus-run-session)
  find_program(VANTREL_GNOME_KEYRING_DAEMON gnome-keyring-daemon)
  add_executable(test_settings_dialog_keyring
    tests/gui/test_settings_dialog_keyring.cpp tests/gui/settings_test_fixture.h)
  target_link_libraries(test_settings_dialog_keyring PRIVATE
    vantrel_app_lib vantrel_test_qrz_support qt6keychain vantrel_test_main_gui GTest::gtest Qt6::Test Threads::Threads)
  target_include_directories(test_settings_dialog_keyring PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  if(VANTREL_DBUS_RUN_SESSION AND VANTREL_GNOME_KEYRING_DAEMON)
    # The cases that lock the keyring run in a session of their own.
    add_test(NAME test_settings_dialog_keyring
      COMMAND sh ${CMAKE_SOURCE_DIR}/tests/gui/run_with_keyring.sh $<TARGET_FILE:test_settings_dialog_keyring>
        --gtest_filter=-*Locked*)
    add_test(NAME test_settings_dialog_keyring_locked
      COMMAND sh ${CMAKE_SOURCE_DIR}/tests/gui/run_with_keyring.sh $<TARGET_FILE:test_settings_dialog_keyring>
        --gtest_filter=*Locked*)
    set_tests_properties(test_settings_dialog_keyring test_settings_dialog_keyring_locked PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0"
      TIMEOUT 300)
  else()
    message(STATUS "dbus-run-session or gnome-keyring-daemon missing: test_settings_dialog_keyring not registered")
  endif()
endif()
