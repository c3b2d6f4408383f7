# Run by cpack once it made the packages, each made again from what it holds where it needs what
# CMake's DEB generator cannot say:
# - The library cache: the generator renews it with ldconfig from a postinst and a postrm of its own
#   in every package that holds a library; Debian renews it once through the ldconfig trigger the
#   library package activates (its control file "triggers"), so those two scripts go.
# - Multi-Arch: same for the packages in CPACK_TQ500_MULTIARCH_SAME (the library and development
#   packages, whose architecture's files lie in the multiarch folder), which the generator has no
#   field for: their builds for several architectures install side by side.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/finish-packages-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(rebuild FALSE)

  set(triggers "")
  if(EXISTS "${tree}/DEBIAN/triggers")
    file(READ "${tree}/DEBIAN/triggers" triggers)
  endif()
  if(triggers MATCHES "(^|\n)activate-noawait ldconfig\n")
    foreach(script postinst postrm)
      # Only the generator's script, which does nothing else.
      if(EXISTS "${tree}/DEBIAN/${script}")
        file(READ "${tree}/DEBIAN/${script}" text)
        string(REGEX REPLACE "#![^\n]*\n|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" "" rest "${text}")
        if(rest STREQUAL "")
          file(REMOVE "${tree}/DEBIAN/${script}")
          set(rebuild TRUE)
        else()
          message(FATAL_ERROR "${package}: its ${script} does more than call ldconfig:\n${text}")
        endif()
      endif()
    endforeach()
  endif()

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX MATCH "(^|\n)Package: ([^\n]*)" _ "${control}")
  list(FIND CPACK_TQ500_MULTIARCH_SAME "${CMAKE_MATCH_2}" multiarch_same)
  if(multiarch_same GREATER -1 AND NOT control MATCHES "(^|\n)Multi-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    set(rebuild TRUE)
  endif()

  if(rebuild)
    execute_process(COMMAND "${DPKG_DEB}" --root-owner-group --build "${tree}" "${package}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
