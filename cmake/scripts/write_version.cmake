# Writes the build stamp YYYYMMDD-HHmm (UTC) into ${OUT}: ${STAMP} when it is
# given, else the time now.
if(STAMP)
  if(NOT STAMP MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "The build stamp '${STAMP}' is not YYYYMMDD-HHmm")
  endif()
  set(stamp "${STAMP}")
else()
  string(TIMESTAMP stamp "%Y%m%d-%H%M" UTC)
endif()
file(WRITE "${OUT}" "${stamp}\n")
