# Control requests served by a real tq500drv over simulated cards, through the device client.
add_library(drvtest_support STATIC ${CMAKE_CURRENT_LIST_DIR}/driver_host.cpp)
target_link_libraries(drvtest_support PUBLIC platform simcard testsupport)
target_compile_definitions(drvtest_support PUBLIC TQ500DRV_PATH="$<TARGET_FILE:tq500drv>"
                                                  CANBUS_PATH="$<TARGET_FILE:canbus>")
add_dependencies(drvtest_support tq500drv canbus)

foreach(name lifecycle_requests port_frame_requests memory_command_requests loader_requests)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
    add_executable(driver_${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
    target_link_libraries(driver_${name}_test PRIVATE drvtest_support GTest::gtest GTest::gtest_main)
    gtest_discover_tests(driver_${name}_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
  endif()
endforeach()
