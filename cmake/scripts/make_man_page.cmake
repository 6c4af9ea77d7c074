# Writes the manual page vantrel.1 from what the built program prints for
# --help and --version, gzip'd for /usr/share/man/man1 (gzip -9n: no name
# or time stamp, the same bytes at every build).
#   cmake -DPROGRAM=<vantrel> -DOUT=<vantrel.1.gz> -DDATE=<YYYY-MM-DD>
#         -DSUMMARY=<one line> -DHOMEPAGE=<url> -P make_man_page.cmake
cmake_policy(VERSION 3.25)
foreach(v PROGRAM OUT DATE SUMMARY HOMEPAGE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "make_man_page.cmake: ${v} not given")
  endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE help_rc)
execute_process(COMMAND "${PROGRAM}" --version OUTPUT_VARIABLE version RESULT_VARIABLE version_rc)
if(NOT help_rc EQUAL 0 OR NOT version_rc EQUAL 0 OR help STREQUAL "" OR version STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help / --version did not answer")
endif()
string(STRIP "${version}" version)
string(REGEX REPLACE "^Vantrel " "" version "${version}")
string(REGEX REPLACE " .*" "" version_number "${version}")

# Text as roff reads it: backslashes and hyphens escaped, no line that
# starts with a control character.
function(roff_text out text)
  string(REPLACE "@SEMICOLON@" ";" text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# --help: a usage line, paragraphs, then "Options:" with "  -x, --long  text"
# lines. The usage line becomes the synopsis, the paragraphs the
# description, each option a tagged paragraph.
string(REGEX REPLACE "\n+$" "" help "${help}")
# A list of lines: the text's own semicolons held apart meanwhile.
string(REPLACE ";" "@SEMICOLON@" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(synopsis "")
set(description "")
set(options "")
set(section description)
foreach(line IN LISTS lines)
  if(line MATCHES "^Usage: (.*)$")
    set(synopsis "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Options:$")
    set(section options)
  elseif(section STREQUAL "options" AND line MATCHES "^  +(-[^ ].*[^ ])  +(.*)$")
    roff_text(flag "${CMAKE_MATCH_1}")
    roff_text(text "${CMAKE_MATCH_2}")
    string(APPEND options ".TP\n.B ${flag}\n${text}\n")
  elseif(line STREQUAL "")
    if(section STREQUAL "description")
      string(APPEND description ".PP\n")
    else()
      string(APPEND options ".PP\n")
    endif()
  else()
    roff_text(text "${line}")
    if(section STREQUAL "description")
      string(APPEND description "${text}\n")
    else()
      string(APPEND options "${text}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "^(\\.PP\n)+" "" description "${description}")
string(REGEX REPLACE "(\\.PP\n)+$" "" description "${description}")
string(REGEX REPLACE "(\\.PP\n)+$" "" options "${options}")
roff_text(synopsis "${synopsis}")
roff_text(summary "${SUMMARY}")
roff_text(homepage "${HOMEPAGE}")

set(page ".TH VANTREL 1 \"${DATE}\" \"Vantrel ${version_number}\" \"User Commands\"
.SH NAME
vantrel \\- ${summary}
.SH SYNOPSIS
${synopsis}
.SH DESCRIPTION
${description}.SH OPTIONS
${options}.SH FILES
.TP
.I ~/.vantrel/config.json
the settings
.TP
.I ~/.vantrel/qsos.db
the QSOs and the cached QRZ logbook
.SH SEE ALSO
${homepage}
")
get_filename_component(out_dir "${OUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE gzip_rc)
if(NOT gzip_rc EQUAL 0)
  message(FATAL_ERROR "gzip -9n ${plain} failed")
endif()
