# The logbook's domain, without widgets: the upload queue and its worker
# job, the logbook's fetch and connection test, the index the logbook table
# reads, and the worked-before marks of decoded stations.
add_library(vantrel_logbook STATIC
  src/core/logbook/confirmed_qso.h
  src/core/logbook/upload_job.h src/core/logbook/upload_job.cpp
  src/core/logbook/upload_queue.h src/core/logbook/upload_queue.cpp
  src/core/logbook/logbook_fetch.h src/core/logbook/logbook_fetch.cpp
  src/core/logbook/logbook_index.h src/core/logbook/logbook_index.cpp
  src/core/logbook/station_marks.h src/core/logbook/station_marks.cpp
)
target_link_libraries(vantrel_logbook PUBLIC vantrel_qrz vantrel_storage vantrel_dxcc vantrel_settings vantrel_support
                      Qt6::Core Qt6::Network)
