# quorvine_soname(<var> <name> <hints>): the soname of the shared library lib<name>.so found
# with <hints>, for a program that opens it with dlopen when it first needs it instead of
# linking it.
function(quorvine_soname var name hints)
  find_library(quorvine_${name}_library NAMES ${name} HINTS ${hints} REQUIRED)
  get_filename_component(real "${quorvine_${name}_library}" REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${real}" OUTPUT_VARIABLE headers)
  string(REGEX MATCH "SONAME +([^\n ]+)" soname_line "${headers}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no soname found in ${real}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
