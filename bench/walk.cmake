# The walk benchmark's programs (run by bench/run.py): the generator of its
# batches and the bare loop that the tool's walk is measured against.
add_executable(korvalt_make_batch ${CMAKE_CURRENT_LIST_DIR}/make_batch.cpp)
target_compile_options(korvalt_make_batch PRIVATE ${KORVALT_WARNINGS})

add_executable(korvalt_bare_walk ${CMAKE_CURRENT_LIST_DIR}/bare_walk.cpp)
target_link_libraries(korvalt_bare_walk PRIVATE korvalt_core)
target_compile_options(korvalt_bare_walk PRIVATE ${KORVALT_WARNINGS})
# Linked as the tool is, so that both start alike.
if(KORVALT_STATIC)
  target_link_options(korvalt_bare_walk PRIVATE -static)
endif()
