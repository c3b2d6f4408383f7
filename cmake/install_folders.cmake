# The folders an install makes, written down beside CMake's install_manifest.txt as
# install_folders.txt (install_folders_NAME.txt for one component), one a line, each before the
# folder it is in, as the manifest names paths (below the prefix, without DESTDIR). The README's
# removal takes these away and no other folder: the prefix's own (/usr/local/bin, share/man, ...)
# stay, and a prefix of the user's own that the install made goes with them. The folders an earlier
# install by the same list made stay on it while they are there, so a second install over the first
# still removes them.
#
# tq500_install_folders_begin(FOLDER...) before the first install rule, with the folders the rules
# install into (below the prefix, or absolute); tq500_install_folders_end() after the last one.
set(TQ500_INSTALL_FOLDERS_STEP ${CMAKE_CURRENT_LIST_DIR}/install_folders_step.cmake)

function(tq500_install_folders_begin)
  install(CODE "set(_tq500_folders_installed_into [==[${ARGN}]==])
set(_tq500_folders_step begin)
include([==[${TQ500_INSTALL_FOLDERS_STEP}]==])" ALL_COMPONENTS)
endfunction()

function(tq500_install_folders_end)
  install(CODE "set(_tq500_folders_list_dir [==[${CMAKE_BINARY_DIR}]==])
set(_tq500_folders_step end)
include([==[${TQ500_INSTALL_FOLDERS_STEP}]==])" ALL_COMPONENTS)
endfunction()
