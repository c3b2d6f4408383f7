# tq500_install_configured(TEMPLATE DESTINATION COMPONENT [NAME FILE] [VALUES VARIABLE...]):
# installs TEMPLATE into DESTINATION below the prefix, as FILE or else under its own name without
# ".in", with its @...@ values filled in at install time, so a file that names absolute paths (a
# pkg-config file, a service's ExecStart) names the prefix the files really go to: the configured
# one, `cmake --install --prefix`'s, or the package's /usr. @prefix@ is that prefix; the
# GNUInstallDirs folders, PROJECT_VERSION and the VALUES are as configured.
function(tq500_install_configured template destination component)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "NAME" "VALUES")
  get_filename_component(name "${template}" NAME_WLE)
  if(arg_NAME)
    set(name ${arg_NAME})
  endif()
  set(values "")
  foreach(var CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_DOCDIR
              PROJECT_VERSION ${arg_VALUES})
    string(APPEND values "  set(${var} [==[${${var}}]==])\n")
  endforeach()
  # Listed in install_manifest.txt as CMake lists the files it installs: without DESTDIR.
  install(CODE "block(PROPAGATE CMAKE_INSTALL_MANIFEST_FILES)
${values}  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(file \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${file}\")
  configure_file([==[${template}]==] \"\$ENV{DESTDIR}\${file}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${file}\")
endblock()" COMPONENT ${component})
endfunction()
