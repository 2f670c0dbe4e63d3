# Compiles one-line files with a program's own include path (INCLUDES, a
# ;-list): each header of the face must compile, each private header of the
# library must not be found at all. SCRATCH names the file each probe is
# written beside.
set(face console/console.h console/profile.h console/options.h console/facts.h)
set(private session.h signals.h pc-timer.h file.h errors.h terminal/grid.h terminal/tty.h sound/tone.h facts/readers.h
  lifecycle/session.h process/signals.h base/pc-timer.h base/file.h base/errors.h lifecycle/sound-open.h)
set(flags)
foreach(directory IN LISTS INCLUDES)
  list(APPEND flags "-I${directory}")
endforeach()
# A name of this run's own beside SCRATCH, so that two runs of the suite in
# one build tree never write each other's probe.
string(RANDOM LENGTH 12 own)
get_filename_component(scratch_directory "${SCRATCH}" DIRECTORY)
get_filename_component(scratch_name "${SCRATCH}" NAME_WE)
set(scratch "${scratch_directory}/${scratch_name}-${own}.cc")
function(try_header header result)
  file(WRITE "${scratch}" "#include \"${header}\"\nint main() {}\n")
  execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only ${flags} "${scratch}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  set(${result} "${status}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()
set(failed 0)
foreach(header IN LISTS face)
  try_header(${header} status)
  if(NOT status EQUAL 0)
    message("the face header ${header} does not compile for a program:\n${errors}")
    set(failed 1)
  endif()
endforeach()
foreach(header IN LISTS private)
  try_header(${header} status)
  if(status EQUAL 0)
    message("the private header ${header} is on a program's include path")
    set(failed 1)
  endif()
endforeach()
file(REMOVE "${scratch}")
if(failed)
  message(FATAL_ERROR "the console library's face is not a wall")
endif()
