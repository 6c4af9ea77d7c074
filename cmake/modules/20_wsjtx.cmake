# WSJT-X link: the message codec, the UDP socket wrapper and the receiver.
add_library(vantrel_wsjtx STATIC
  src/core/wsjtx/messages.h
  src/core/wsjtx/codec.h src/core/wsjtx/codec.cpp
  src/core/wsjtx/udp_socket.h src/core/wsjtx/udp_socket.cpp
  src/core/wsjtx/listener.h src/core/wsjtx/listener.cpp
  src/core/wsjtx/message_queue.h src/core/wsjtx/message_queue.cpp
  src/core/wsjtx/endpoint_text.h src/core/wsjtx/endpoint_text.cpp
)
target_include_directories(vantrel_wsjtx PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_wsjtx PUBLIC vantrel_support Qt6::Core Threads::Threads)
if(WIN32)
  target_link_libraries(vantrel_wsjtx PUBLIC ws2_32)
endif()

if(VANTREL_TESTS OR VANTREL_BENCH)
  # Builds WSJT-X datagrams and sends them from a real UDP socket; shared by
  # the unit, GUI and end-to-end tests and the decode benchmark.
  add_library(vantrel_test_wsjtx_support STATIC
    tests/support/wsjtx_sender.h tests/support/wsjtx_sender.cpp)
  target_include_directories(vantrel_test_wsjtx_support PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(vantrel_test_wsjtx_support PUBLIC vantrel_wsjtx)
endif()

vantrel_add_test(test_wsjtx_codec
  SOURCES tests/unit/test_wsjtx_codec.cpp
  LIBS vantrel_test_wsjtx_support GTest::gtest_main)
vantrel_add_test(test_message_queue
  SOURCES tests/unit/test_message_queue.cpp
  LIBS vantrel_wsjtx)
vantrel_add_test(test_wsjtx_listener
  SOURCES tests/unit/test_wsjtx_listener.cpp
  LIBS vantrel_test_wsjtx_support GTest::gtest_main)
vantrel_add_test(test_wsjtx_fuzz
  SOURCES tests/unit/test_wsjtx_fuzz.cpp
  LIBS vantrel_test_wsjtx_support GTest::gtest_main)

# libFuzzer harness, only with clang (configure with CMAKE_CXX_COMPILER=clang++):
#   build/fuzz/fuzz_wsjtx_parse_datagram tests/fixtures/wsjtx-real
if(VANTREL_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(fuzz_wsjtx_parse_datagram EXCLUDE_FROM_ALL tests/fuzz/fuzz_parse_datagram.cpp)
  target_compile_options(fuzz_wsjtx_parse_datagram PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_wsjtx_parse_datagram PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_wsjtx_parse_datagram PRIVATE vantrel_wsjtx)
endif()

vantrel_add_bench(bench_decode SOURCES bench/bench_decode.cpp LIBS vantrel_test_wsjtx_support vantrel_wsjtx)

# The paced flood sender of tools/flood.py (Linux: sendmmsg).
if(VANTREL_BENCH AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(vantrel_udp_flood bench/udp_flood.cpp)
endif()
