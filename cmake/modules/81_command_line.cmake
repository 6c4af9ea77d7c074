# The command line: --help, --version, and the refusal of anything Qt's
# application object did not take for itself. End to end against the real
# binary of this build.
target_sources(vantrel_app_lib PRIVATE src/app/shell/command_line.h src/app/shell/command_line.cpp)

vantrel_add_test(test_e2e_command_line
  SOURCES tests/e2e/test_e2e_command_line.cpp
  LIBS Qt6::Core)
if(TARGET test_e2e_command_line)
  add_dependencies(test_e2e_command_line vantrel)
  target_compile_definitions(test_e2e_command_line PRIVATE VANTREL_CMAKE_COMMAND="${CMAKE_COMMAND}")
endif()
