# Checks that every test the schedule names (NAMES, a ;-list) is a test
# CTest knows in the build tree BUILD: a renamed test would otherwise lose
# its processors or its early start without a word.
execute_process(COMMAND "${CTEST}" --test-dir "${BUILD}" -N
  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${status}): ${errors}")
endif()
set(unknown "")
foreach(name IN LISTS NAMES)
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" pattern "${name}")
  if(NOT listing MATCHES "Test +#[0-9]+: ${pattern}\n")
    list(APPEND unknown "${name}")
  endif()
endforeach()
if(unknown)
  list(JOIN unknown "\n  " shown)
  message(FATAL_ERROR "the schedule names tests CTest does not know:\n  ${shown}")
endif()
list(LENGTH NAMES count)
message(STATUS "all ${count} tests the schedule names are known")
