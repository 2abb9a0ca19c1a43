# Included by ctest (not by the project): turns a test program's list of
# tests into one ctest entry per test suite, named "Suite.*", that runs the
# whole suite in one process (--gtest_filter=Suite.*). The program prints
# each test's name and result, and a failing entry's output names the
# failing test ("[  FAILED  ] Suite.Test").
#
# qiv_write_suite_tests(<program> <out file> <list variable> <working dir> <timeout>)
# writes <out file>: the add_test and set_tests_properties calls, then
# set(<list variable> <entry names>) for the include files after it.
macro(qiv_suite_entry)
  if(NOT suite STREQUAL "" AND NOT suite MATCHES "^(.*/)?DISABLED_" AND count GREATER 0)
    set(entry "${suite}.*")
    string(APPEND script
      "add_test([==[${entry}]==] [==[${program}]==] [==[--gtest_filter=${entry}]==])\n"
      "set_tests_properties([==[${entry}]==] PROPERTIES WORKING_DIRECTORY [==[${work_dir}]==] TIMEOUT ${timeout})\n")
    list(APPEND entries "${entry}")
  endif()
endmacro()

function(qiv_write_suite_tests program out_file list_var work_dir timeout)
  execute_process(
    COMMAND "${program}" --gtest_list_tests
    WORKING_DIRECTORY "${work_dir}"
    TIMEOUT 300
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
  endif()
  # Parameter values and type names follow a '#' and may hold any text:
  # dropped before the listing is cut into lines.
  string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(entries "")
  set(suite "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  [A-Za-z0-9_/]+$")
      if(NOT line MATCHES "^  DISABLED_")
        math(EXPR count "${count} + 1")
      endif()
    elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
      set(next "${CMAKE_MATCH_1}")
      qiv_suite_entry()
      set(suite "${next}")
      set(count 0)
    endif()
  endforeach()
  qiv_suite_entry()
  string(APPEND script "set(${list_var} [==[${entries}]==])\n")
  file(WRITE "${out_file}" "${script}")
endfunction()
