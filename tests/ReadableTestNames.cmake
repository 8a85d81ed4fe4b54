# Fails when a parameterised test's parameter lists as raw bytes ("N-byte object <...>"): every
# case a table of cases passes to a test needs a PrintTo that prints its name. Run as
# cmake -DPROGRAMS="a;b" -P ReadableTestNames.cmake.
set(unreadable "")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${program} --gtest_list_tests OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests ended with ${status}")
  endif()
  string(REGEX MATCHALL "[^\n]*byte object[^\n]*" lines "${listing}")
  foreach(line IN LISTS lines)
    string(APPEND unreadable "${program}: ${line}\n")
  endforeach()
endforeach()
if(unreadable)
  message(FATAL_ERROR "parameters without a PrintTo:\n${unreadable}")
endif()
