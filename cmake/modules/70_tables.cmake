# The sortable tables (model + view) and the flag images of their country cells.
add_library(vantrel_tables STATIC
  src/app/widgets/sortable_table.h src/app/widgets/sortable_table.cpp
  src/app/widgets/flag_badges.h src/app/widgets/flag_badges.cpp
  src/app/widgets/text_contrast.h src/app/widgets/text_contrast.cpp
)
target_include_directories(vantrel_tables PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_tables PUBLIC vantrel_settings vantrel_support Qt6::Widgets)
if(TARGET Qt6::Svg)
  target_link_libraries(vantrel_tables PUBLIC Qt6::Svg)
  target_compile_definitions(vantrel_tables PUBLIC VANTREL_HAVE_QT_SVG)
endif()

vantrel_add_test(test_tables SOURCES tests/gui/test_tables.cpp LIBS vantrel_tables GUI)
vantrel_add_bench(bench_tables SOURCES bench/bench_tables.cpp LIBS vantrel_tables)
