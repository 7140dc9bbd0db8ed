# Checks the manual page as man shows it: its title line names the project's
# version as the page's source ("korvalt 1.0.0"), then it renders the page with
# groff's man macros and every warning on (-ww) and fails on any warning, then
# checks that it has the sections of a section 1 manual page, NAME first,
# SEE ALSO last and the others in the usual order, and lints it with mandoc
# where mandoc is installed.
#
#   cmake -DPAGE=doc/korvalt.1 -DVERSION=1.0.0 -P check_manual_page.cmake
#
# Without groff the rendering and the sections are not checked and the check
# reports itself skipped (the test's skip pattern is the first words of that
# message); the title line is checked all the same.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED PAGE)
  message(FATAL_ERROR "PAGE (the manual page to check) is not set")
endif()
if(NOT DEFINED VERSION)
  message(FATAL_ERROR "VERSION (the project's version, which the page's title line names) is not set")
endif()

# The title line: .TH name section date source manual, each argument a word or
# a quoted text. The source is the fourth, and man shows it at the page's foot.
file(STRINGS ${PAGE} titles REGEX "^\\.TH ")
list(LENGTH titles title_count)
if(NOT title_count EQUAL 1)
  message(FATAL_ERROR "${PAGE} has ${title_count} .TH lines, not one")
endif()
set(argument "(\"[^\"]*\"|[^ \"]+)")
if(NOT titles MATCHES "^\\.TH +${argument} +${argument} +${argument} +${argument}")
  message(FATAL_ERROR "${PAGE}: the .TH line has no source argument: ${titles}")
endif()
string(REGEX REPLACE "^\"(.*)\"$" "\\1" source "${CMAKE_MATCH_4}")
if(NOT source STREQUAL "korvalt ${VERSION}")
  message(FATAL_ERROR "${PAGE}: the .TH line names \"${source}\" as its source, not \"korvalt ${VERSION}\": ${titles}")
endif()

find_program(GROFF groff)
if(NOT GROFF)
  message("groff not found: the manual page is not rendered (install groff-base)")
  return()
endif()

execute_process(
  COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT output STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} ended with ${status}:\n${warnings}${output}")
endif()

file(STRINGS ${PAGE} headings REGEX "^\\.SH ")
list(TRANSFORM headings REPLACE "^\\.SH +\"?([^\"]*)\"?$" "\\1")
foreach(required NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES EXAMPLES CAVEATS "SEE ALSO")
  if(NOT required IN_LIST headings)
    message(FATAL_ERROR "${PAGE} has no section ${required} (its sections: ${headings})")
  endif()
endforeach()
list(GET headings 0 first)
list(GET headings -1 last)
if(NOT first STREQUAL "NAME" OR NOT last STREQUAL "SEE ALSO")
  message(FATAL_ERROR "${PAGE} must begin with NAME and end with SEE ALSO (its sections: ${headings})")
endif()
# The sections present stand in the usual order of a section 1 page.
set(usual_order NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" DIAGNOSTICS ENVIRONMENT FILES CAVEATS EXAMPLES
  "SEE ALSO")
set(known "")
foreach(heading IN LISTS headings)
  if(heading IN_LIST usual_order)
    list(APPEND known "${heading}")
  endif()
endforeach()
set(in_order "")
foreach(heading IN LISTS usual_order)
  if(heading IN_LIST known)
    list(APPEND in_order "${heading}")
  endif()
endforeach()
if(NOT known STREQUAL in_order)
  message(FATAL_ERROR "${PAGE}: sections out of the usual order: ${headings} (the order: ${usual_order})")
endif()

# mandoc's checker, where it is installed, finds nothing either, not even a
# matter of style such as a line over 80 bytes.
find_program(MANDOC mandoc)
if(MANDOC)
  execute_process(
    COMMAND ${MANDOC} -T lint ${PAGE}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT output STREQUAL "")
    message(FATAL_ERROR "mandoc -T lint ${PAGE} ended with ${status}:\n${warnings}${output}")
  endif()
  set(linted "; mandoc -T lint finds nothing")
else()
  set(linted "; mandoc not found, not linted")
endif()
message("${PAGE}: rendered without warnings; sections ${headings}${linted}")
