# Checks what `cmake --install` gives a user: installs the build into a fresh
# prefix, then looks for the tool in bin and its manual page in
# share/man/man1, compares the page with the source, and runs the installed
# tool once on the bundled sample to show that it is the tool.
#
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPAGE=doc/korvalt.1 -DSAMPLE=samples/news.bat
#         [-DCONFIG=Release] -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
foreach(setting BUILD_DIR PREFIX PAGE SAMPLE)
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
foreach(installed ${tool} ${page})
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "${installed} was not installed; the install said:\n${log}")
  endif()
endforeach()

file(SHA256 ${PAGE} source_hash)
file(SHA256 ${page} installed_hash)
if(NOT source_hash STREQUAL installed_hash)
  message(FATAL_ERROR "${page} differs from ${PAGE}")
endif()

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
message("installed ${tool} and ${page}")
