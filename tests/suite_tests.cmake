# Included by ctest (not by the project): turns a test program's list of
# tests into one ctest entry per test suite, named "Suite.*", that runs the
# whole suite in one process (--gtest_filter=Suite.*). The program prints
# each test's name and result, and a failing entry's output names the
# failing test ("[  FAILED  ] Suite.Test").
#
# qiv_write_suite_tests(<program> <out file> <list variable> <working dir> <timeout> <alone>)
# writes <out file>: the add_test and set_tests_properties calls, then
# set(<list variable> <entry names>) for the include files after it. The
# tests named in the list <alone> ("Suite.Test") keep an entry and a
# process of their own; their suite's entry leaves them out.
macro(qiv_suite_add name filter)
  string(APPEND script
    "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${work_dir}]==] TIMEOUT ${timeout})\n")
  list(APPEND entries "${name}")
endmacro()

macro(qiv_suite_entry)
  if(NOT suite STREQUAL "" AND NOT suite MATCHES "^(.*/)?DISABLED_")
    if(count GREATER 0)
      list(JOIN apart ":" negative)
      if(apart)
        qiv_suite_add("${suite}.*" "${suite}.*-${negative}")
      else()
        qiv_suite_add("${suite}.*" "${suite}.*")
      endif()
    endif()
    foreach(test IN LISTS apart)
      qiv_suite_add("${test}" "${test}")
    endforeach()
  endif()
endmacro()

function(qiv_write_suite_tests program out_file list_var work_dir timeout alone)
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
  set(apart "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([A-Za-z0-9_/]+)$")
      set(test "${suite}.${CMAKE_MATCH_1}")
      list(FIND alone "${test}" at)
      if(line MATCHES "^  DISABLED_")
      elseif(at EQUAL -1)
        math(EXPR count "${count} + 1")
      else()
        list(APPEND apart "${test}")
      endif()
    elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
      set(next "${CMAKE_MATCH_1}")
      qiv_suite_entry()
      set(suite "${next}")
      set(count 0)
      set(apart "")
    endif()
  endforeach()
  qiv_suite_entry()
  string(APPEND script "set(${list_var} [==[${entries}]==])\n")
  file(WRITE "${out_file}" "${script}")
endfunction()
