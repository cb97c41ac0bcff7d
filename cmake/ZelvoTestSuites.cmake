# Read by ctest (from the include file zelvo_test_folder writes) before it lists a test program's
# tests: registers one ctest test per GoogleTest suite, which runs the suite's tests one after
# another in one process, and one per test for the suites that need a process each.
#
# zelvo_register_suites(<program> <suites file> <working dir> <properties text>
#                       [<suite that needs a process per test>[@<seconds>]...])
# The suites file is written again only when something it comes from changed; `properties text`
# goes as it stands after PROPERTIES for every test, and every test shows as skipped when all its
# cases skipped. A suite named with @<seconds> gives each of its tests that time-out instead.

# What a GoogleTest program prints last when it ran tests but none passed, every one of them
# skipped, and nothing failed or went wrong after: ctest then shows the entry as skipped. An
# entry where some test passed stays passed, and any failure or error report after the summary
# keeps the entry failed, since the pattern must reach the end of the output.
set(ZELVO_GTEST_ALL_SKIPPED
    "[[]  PASSED  []] 0 tests[.]\n[[]  SKIPPED []] [0-9]+ tests?, listed below:\n([[]  SKIPPED []] [^\n]*\n)*$")

function(zelvo_register_suites program suites_file working_dir properties)
  set(one_per_test "")
  set(own_timeouts "")
  foreach(named IN LISTS ARGN)
    if(named MATCHES "^(.+)@([0-9]+)$")
      list(APPEND one_per_test "${CMAKE_MATCH_1}")
      list(APPEND own_timeouts "${CMAKE_MATCH_2}")
    else()
      list(APPEND one_per_test "${named}")
      list(APPEND own_timeouts 0)
    endif()
  endforeach()
  # Listed again when the program, the caller (which names the suites) or this script changed.
  if(EXISTS "${suites_file}" AND NOT "${program}" IS_NEWER_THAN "${suites_file}" AND
     NOT "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${suites_file}" AND
     NOT "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" IS_NEWER_THAN "${suites_file}")
    include("${suites_file}")
    return()
  endif()
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "${program} is not built; build the tree before running its tests")
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests "--gtest_filter=-OnDisplay*"
                  WORKING_DIRECTORY "${working_dir}" TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} could not list its tests (${result}):\n${listing}\n${errors}")
  endif()
  # Comments after a name (the parameter of a parameterized test) and list separators go first.
  string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(properties "${properties} SKIP_REGULAR_EXPRESSION [=[${ZELVO_GTEST_ALL_SKIPPED}]=]")
  set(content "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(FIND one_per_test "${suite}" found)
      set(timeout "")
      if(found EQUAL -1)
        string(APPEND content "add_test([==[${suite}]==] \"${program}\" [==[--gtest_filter=${suite}.*]==])\n"
                              "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY \"${working_dir}\" ${properties})\n")
      else()
        list(GET own_timeouts ${found} seconds)
        if(NOT seconds EQUAL 0)
          set(timeout " TIMEOUT ${seconds}")
        endif()
      endif()
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT found EQUAL -1)
      set(name "${suite}.${CMAKE_MATCH_1}")
      string(APPEND content "add_test([==[${name}]==] \"${program}\" [==[--gtest_filter=${name}]==])\n"
                            "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${working_dir}\" ${properties}${timeout})\n")
    endif()
  endforeach()
  file(WRITE "${suites_file}" "${content}")
  include("${suites_file}")
endfunction()
