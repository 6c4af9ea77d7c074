# QRZ Logbook API client and HTML entity decoding; the HTTPS stand-in for QRZ
# that the unit, GUI and end-to-end tests share.
add_library(vantrel_qrz STATIC
  src/core/qrz/qrz_api.h src/core/qrz/qrz_api.cpp
  src/core/qrz/book_status.h src/core/qrz/book_status.cpp
  src/core/qrz/qrz_transport.h src/core/qrz/qrz_transport.cpp
  src/core/qrz/qrz_endpoint.h src/core/qrz/qrz_endpoint.cpp
  src/core/qrz/html_entities.h src/core/qrz/html_entities.cpp
  src/core/qrz/html_entities_table.h src/core/qrz/html_entities_table.cpp
)
target_include_directories(vantrel_qrz PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_qrz PUBLIC vantrel_adif Qt6::Core Qt6::Network)
# The User-Agent names the program's version.
target_compile_definitions(vantrel_qrz PUBLIC VANTREL_VERSION="${PROJECT_VERSION}")

if(VANTREL_TESTS OR VANTREL_BENCH)
  # Stand-in for the QRZ Logbook API on 127.0.0.1 (QSslServer), with a test
  # CA and server certificate made by the openssl command line at run time.
  add_library(vantrel_test_qrz_support STATIC
    tests/support/qrz_standin.h tests/support/qrz_standin.cpp
    tests/support/test_pki.h tests/support/test_pki.cpp
  )
  target_include_directories(vantrel_test_qrz_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vantrel_test_qrz_support PUBLIC Qt6::Core Qt6::Network)

  # The same stand-in as a program of its own, for the end-to-end tests and
  # the benchmark: prints "PORT <n>" and serves until stdin closes.
  add_executable(qrz_standin tests/support/qrz_standin_main.cpp)
  target_link_libraries(qrz_standin PRIVATE vantrel_test_qrz_support)
endif()

vantrel_add_test(test_qrz_api
  SOURCES tests/unit/test_qrz_parse.cpp tests/unit/test_qrz_client.cpp tests/unit/test_qrz_book_status.cpp
  LIBS vantrel_qrz vantrel_test_qrz_support)

# Fetch of a 100,000-record logbook from the stand-in (own process) against
# curl fetching the same pages; needs the curl program.
if(VANTREL_BENCH)
  vantrel_add_bench(bench_qrz_fetch
    SOURCES bench/bench_qrz_fetch.cpp
    LIBS vantrel_qrz vantrel_logbook_gen)
  add_dependencies(bench_qrz_fetch qrz_standin)
endif()

# Reading a FETCH page whose tail is a crafted run of "&x" pairs, against a
# normal page of the same size: linear in the page's size.
vantrel_add_bench(bench_qrz_page
  SOURCES bench/bench_qrz_page.cpp
  LIBS vantrel_qrz vantrel_logbook_gen)

# Keeping a 100,000-QSO logbook current: the hourly refresh against the
# stand-in (own process) with 150 ms per answer, and the merge of 500
# changed records into the logbook and its cache.
if(VANTREL_BENCH)
  vantrel_add_bench(bench_logbook_refresh
    SOURCES bench/bench_logbook_refresh.cpp
    LIBS vantrel_qrz vantrel_storage vantrel_logbook_gen)
  add_dependencies(bench_logbook_refresh qrz_standin)
endif()
