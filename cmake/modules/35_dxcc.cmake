# DXCC entities from cty.csv, flag codes of entities, the station heard in
# a decoded message, and the worked-before / new-entity marks.
add_library(vantrel_dxcc STATIC
  src/core/dxcc/string_ids.h src/core/dxcc/string_ids.cpp
  src/core/dxcc/dxcc.h src/core/dxcc/dxcc.cpp
  src/core/dxcc/flag_codes.h src/core/dxcc/flag_codes.cpp
  src/core/dxcc/decode_text.h src/core/dxcc/decode_text.cpp
  src/core/dxcc/worked_marks.h src/core/dxcc/worked_marks.cpp
  src/core/dxcc/countries.h src/core/dxcc/countries.cpp
  src/core/dxcc/marks.h src/core/dxcc/marks.cpp
)
target_include_directories(vantrel_dxcc PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_dxcc PUBLIC vantrel_adif Qt6::Core)

vantrel_add_test(test_string_ids SOURCES tests/unit/test_string_ids.cpp LIBS vantrel_dxcc)
vantrel_add_test(test_dxcc SOURCES tests/unit/test_dxcc.cpp LIBS vantrel_dxcc)
vantrel_add_test(test_flag_codes SOURCES tests/unit/test_flag_codes.cpp LIBS vantrel_dxcc)
vantrel_add_test(test_decode_text SOURCES tests/unit/test_decode_text.cpp LIBS vantrel_dxcc)
vantrel_add_test(test_worked_marks SOURCES tests/unit/test_worked_marks.cpp LIBS vantrel_dxcc Qt6::Gui)

vantrel_add_bench(bench_dxcc SOURCES bench/bench_dxcc.cpp LIBS vantrel_dxcc vantrel_logbook_gen)
