# Fake board libraries that each lack one export, for the binding failures: the first, a middle
# and the last export of each binder, and the last one each listing binds. Each lands in a
# directory of its own, fakes-without/<export>/, under the library's usual file name.
set(korvane_omitted_exports
  varnkbx:CAN_TotalBoard varnkbx:CAN_ClearSoftBuffer varnkbx:CAN_GetSystemFreq
  varnkbx:CAN_GetCardPortNum
  tq500:TQ500_TotalBoard tq500:TQ500_Check186Mode tq500:TQ500_AdjustDateTime
  tq500:TQ500_GetTQ500BoardSwitchNo)
set(korvane_fakes_without_dir ${korvane_test_dir}/fakes-without)
set(korvane_fakes_without_targets)
foreach(item ${korvane_omitted_exports})
  string(REPLACE ":" ";" parts ${item})
  list(GET parts 0 fake)
  list(GET parts 1 export)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/without_${export}.map)
  file(WRITE ${map} "{ global: *; local: ${export}; };\n")
  set(target korvane_fake_without_${export})
  add_library(${target} SHARED fakes/fake_${fake}.cpp fakes/fake_common.cpp)
  target_include_directories(${target} PRIVATE fakes)
  target_link_libraries(${target} PRIVATE tq500_headers)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${fake} SOVERSION ${TQ500_SOVERSION}
    LIBRARY_OUTPUT_DIRECTORY ${korvane_fakes_without_dir}/${export})
  list(APPEND korvane_fakes_without_targets ${target})
endforeach()

add_dependencies(korvane_binding_failure_test ${korvane_fakes_without_targets})
target_compile_definitions(korvane_binding_failure_test PRIVATE
  KORVANE_FAKES_WITHOUT_DIR="${korvane_fakes_without_dir}")
