# ADIF records, bands and countries, the logbook's CSV text; the SQLite QSO
# store.
add_library(vantrel_adif STATIC
  src/core/adif/logbook_record.h src/core/adif/logbook_record.cpp
  src/core/adif/record_builder.h src/core/adif/record_builder.cpp
  src/core/adif/adif.h src/core/adif/adif.cpp
  src/core/adif/bands_countries.h src/core/adif/bands_countries.cpp
  src/core/adif/logbook_csv.h src/core/adif/logbook_csv.cpp
  src/core/adif/qso_match.h src/core/adif/qso_match.cpp
  src/core/adif/logged_adif.h src/core/adif/logged_adif.cpp
)
target_include_directories(vantrel_adif PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_adif PUBLIC vantrel_wsjtx vantrel_support Qt6::Core)

add_library(vantrel_storage STATIC
  src/core/store/storage.h src/core/store/storage.cpp
  src/core/store/logbook_refresh.h src/core/store/logbook_refresh.cpp
  src/core/store/upload_state.h
  src/core/store/meta_keys.h
)
target_link_libraries(vantrel_storage PUBLIC vantrel_adif SQLite::SQLite3)

vantrel_add_test(test_adif SOURCES tests/unit/test_adif.cpp LIBS vantrel_adif vantrel_wsjtx)
vantrel_add_test(test_bands SOURCES tests/unit/test_bands.cpp LIBS vantrel_adif)
vantrel_add_test(test_bands_flags SOURCES tests/unit/test_bands_flags.cpp LIBS vantrel_adif Qt6::Gui Qt6::Svg)
vantrel_add_test(test_storage SOURCES tests/unit/test_storage.cpp LIBS vantrel_storage)
vantrel_add_test(test_logbook_csv SOURCES tests/unit/test_logbook_csv.cpp LIBS vantrel_adif)

# Benchmarks; bench/logbook_gen is the shared 100,000-record logbook generator.
if(VANTREL_BENCH)
  add_library(vantrel_logbook_gen STATIC bench/logbook_gen.h bench/logbook_gen.cpp)
  target_include_directories(vantrel_logbook_gen PUBLIC ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(vantrel_logbook_gen PUBLIC vantrel_adif Qt6::Core)
endif()
vantrel_add_bench(bench_adif SOURCES bench/bench_adif.cpp LIBS vantrel_adif vantrel_logbook_gen)
vantrel_add_bench(bench_storage SOURCES bench/bench_storage.cpp LIBS vantrel_storage vantrel_logbook_gen SQLite::SQLite3)
vantrel_add_test(test_logged_adif SOURCES tests/unit/test_logged_adif.cpp LIBS vantrel_adif vantrel_test_wsjtx_support)
