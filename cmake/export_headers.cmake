# tq500_export_headers(TARGET PATH...): TARGET, and every target that links it, may include the
# headers named by each PATH below the source tree, as written there: a folder ("simulation/card"
# gives "simulation/card/name.h" for each of its headers, not those of its sub-folders) or one
# header ("simulation/pci_device.h"). Each target gets an include root of its own in the build
# tree holding links to just these headers, so a header of another layer is found only by linking
# the library that exports it. An executable keeps its root to itself, and so does a library
# whose call starts with PRIVATE: tq500_export_headers(TARGET PRIVATE PATH...).
function(tq500_export_headers target)
  set(paths ${ARGN})
  get_target_property(type ${target} TYPE)
  if(paths MATCHES "^PRIVATE;")
    list(POP_FRONT paths scope)
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  foreach(path ${paths})
    if(path MATCHES "\\.h$")
      get_filename_component(folder ${path} DIRECTORY)
      get_filename_component(headers ${path} NAME)
    else()
      set(folder ${path})
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${folder}
           ${PROJECT_SOURCE_DIR}/${folder}/*.h)
      # Links of headers that are gone go too.
      file(GLOB old ${root}/${folder}/*.h)
      if(old)
        file(REMOVE ${old})
      endif()
    endif()
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header ${headers})
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${header})
        message(FATAL_ERROR "tq500_export_headers(${target}): no ${folder}/${header}")
      endif()
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
