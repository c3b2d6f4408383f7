# The libraries' install folder: Debian's multiarch folder (lib/x86_64-linux-gnu) below every
# prefix, so a package made from any build holds them where the system looks, and pkg-config finds
# tq500.pc also when cross-compiling; Debian's dynamic linker and pkg-config search it below
# /usr/local too. A CMAKE_INSTALL_LIBDIR the user gave, typed or not, stays as given.
#
# Included before anything finds Qt: Qt's CMake files include GNUInstallDirs, which would cache its
# own default ("lib") and make a user's untyped -DCMAKE_INSTALL_LIBDIR=lib look like that default.
# GNUInstallDirs also moves a default it takes for its own when the prefix changes; packaging/
# puts back the folder chosen here (TQ500_INSTALL_LIBDIR) before it installs anything.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
      "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})")
endif()
if(DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(TQ500_INSTALL_LIBDIR "$CACHE{CMAKE_INSTALL_LIBDIR}")
endif()
