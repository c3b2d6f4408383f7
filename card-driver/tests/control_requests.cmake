# Control requests served by a real tq500drv over simulated cards, through the device client
# (drvtest_support, beside the driver).
foreach(name lifecycle_requests port_frame_requests memory_command_requests loader_requests)
  add_executable(driver_${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  target_link_libraries(driver_${name}_test PRIVATE drvtest_support GTest::gtest GTest::gtest_main)
  tq500_discover_tests(driver_${name}_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 LABELS process)
endforeach()
