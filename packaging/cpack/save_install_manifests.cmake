# Run by cpack before it installs the packages' files into its staging folders: keeps aside the
# install_manifest*.txt and install_folders*.txt of the installs made in the build directory
# (cmake --install), which the staging installs overwrite with their own lists.
# restore_install_manifests.cmake puts them back.
set(kept "${CPACK_TOPLEVEL_DIRECTORY}/kept-install-manifests")
file(REMOVE_RECURSE "${kept}")
file(MAKE_DIRECTORY "${kept}")
file(GLOB manifests "${CPACK_TQ500_BUILD_DIR}/install_manifest*.txt" "${CPACK_TQ500_BUILD_DIR}/install_folders*.txt")
foreach(manifest IN LISTS manifests)
  get_filename_component(name "${manifest}" NAME)
  file(COPY_FILE "${manifest}" "${kept}/${name}")
endforeach()
