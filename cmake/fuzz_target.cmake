# tq500_fuzz_target(NAME SOURCE LIBRARIES...): a libFuzzer target when TQ500_FUZZ is on (clang,
# see scripts/fuzz); otherwise NAME_replay, which runs the seed corpus in fuzz/corpus/NAME through
# the same entry function as an ordinary test.
function(tq500_fuzz_target name source)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(TQ500_FUZZ)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name}_replay ${source})
    target_link_libraries(${name}_replay PRIVATE ${ARGN} fuzz_replay_main)
    tq500_add_test(NAME ${name}_corpus COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}_corpus PROPERTIES LABELS unit)
  endif()
endfunction()
