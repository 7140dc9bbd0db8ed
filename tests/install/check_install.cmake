# Checks what `cmake --install` gives a user: installs the build into a fresh
# prefix, then looks for the tool and its companion korvalt-unattended in bin
# and their manual pages in share/man/man1, compares the pages with the
# source, runs the installed tool once on the bundled sample to show that it
# is the tool, and the installed companion once, with nothing on PATH, to show
# that it finds the tool beside itself.
#
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPAGE=doc/korvalt.1
#         -DRUNNER_PAGE=doc/korvalt-unattended.1 -DSAMPLE=samples/news.bat
#         [-DCONFIG=Release] -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
foreach(setting BUILD_DIR PREFIX PAGE RUNNER_PAGE SAMPLE)
  if(NOT DEFINED ${setting})
    message(FATAL_ERROR "${setting} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} ${config_args}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${PREFIX} ended with ${status}:\n${log}")
endif()

set(tool ${PREFIX}/bin/korvalt)
set(page ${PREFIX}/share/man/man1/korvalt.1)
set(runner ${PREFIX}/bin/korvalt-unattended)
set(runner_page ${PREFIX}/share/man/man1/korvalt-unattended.1)
foreach(installed ${tool} ${page} ${runner} ${runner_page})
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "${installed} was not installed; the install said:\n${log}")
  endif()
endforeach()

foreach(pair "${PAGE}|${page}" "${RUNNER_PAGE}|${runner_page}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 installed)
  file(SHA256 ${source} source_hash)
  file(SHA256 ${installed} installed_hash)
  if(NOT source_hash STREQUAL installed_hash)
    message(FATAL_ERROR "${installed} differs from ${source}")
  endif()
endforeach()

# With standard input a file of one byte the first key poll takes that byte:
# one pass, the report of 0, exit status 0. The report is compared from its
# file, byte for byte: the output that execute_process captures has lost its
# carriage returns.
set(work ${PREFIX}/run)
file(MAKE_DIRECTORY ${work})
file(COPY ${SAMPLE} DESTINATION ${work})
get_filename_component(sample_name ${SAMPLE} NAME)
file(WRITE ${work}/key "k")
execute_process(
  COMMAND ${tool} ${sample_name}
  WORKING_DIRECTORY ${work}
  INPUT_FILE ${work}/key
  OUTPUT_FILE ${work}/report
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
file(READ ${work}/report report HEX)
string(HEX "\r\nAnzahl News:   0 \r\n" expected)
if(NOT status EQUAL 0 OR NOT report STREQUAL expected OR NOT errors STREQUAL "")
  message(FATAL_ERROR "the installed ${tool} ended with ${status}, wrote the bytes ${report} "
    "(not ${expected}) and [${errors}]")
endif()

# The companion runs the tool on a terminal that nobody types at: the whole
# walk, the count of 3. PATH leads nowhere, so the tool it runs is the one
# installed beside it.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PATH=${work}/nowhere ${runner} ${sample_name}
  WORKING_DIRECTORY ${work}
  INPUT_FILE ${work}/key
  OUTPUT_FILE ${work}/unattended-report
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
file(READ ${work}/unattended-report report HEX)
string(HEX "\r\nAnzahl News:   3 \r\n" expected)
if(NOT status EQUAL 0 OR NOT report STREQUAL expected OR NOT errors STREQUAL "")
  message(FATAL_ERROR "the installed ${runner} ended with ${status}, wrote the bytes ${report} "
    "(not ${expected}) and [${errors}]")
endif()
message("installed ${tool}, ${runner}, ${page} and ${runner_page}")
