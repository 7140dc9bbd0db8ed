# The source files of the portable core, for every build that compiles it: the
# host build, the MS-DOS build and the freestanding check.
set(KORVALT_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../count/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../count/decimal_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../count/header_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../count/number_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../count/run_counter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../runtime/batch_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../runtime/critical_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../runtime/error_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../runtime/file_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../runtime/memory_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../runtime/message_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../runtime/run_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../runtime/start_up.cpp)
