# Every test has a time limit, so that one that hangs fails by it instead of stalling the whole
# run until CI's own limit. TQ500_TEST_TIMEOUT is the limit of a test that names none; a test that
# needs longer names its own TIMEOUT among its properties, which wins.
set(TQ500_TEST_TIMEOUT 120 CACHE STRING "Seconds a test may run unless it names a TIMEOUT of its own")

# gtest_discover_tests(TARGET ...), each test found with the default limit before its own properties.
function(tq500_discover_tests target)
  set(args ${ARGN})
  list(FIND args PROPERTIES at)
  if(at EQUAL -1)
    list(APPEND args PROPERTIES TIMEOUT ${TQ500_TEST_TIMEOUT})
  else()
    math(EXPR at "${at} + 1")
    list(INSERT args ${at} TIMEOUT ${TQ500_TEST_TIMEOUT})
  endif()
  gtest_discover_tests(${target} ${args})
endfunction()

# add_test(NAME name COMMAND ...) with the default limit; set_tests_properties after it may name
# another.
function(tq500_add_test)
  cmake_parse_arguments(T "" "NAME" "" ${ARGN})
  if(NOT T_NAME)
    message(FATAL_ERROR "tq500_add_test needs the NAME form of add_test")
  endif()
  add_test(${ARGN})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${TQ500_TEST_TIMEOUT})
endfunction()
