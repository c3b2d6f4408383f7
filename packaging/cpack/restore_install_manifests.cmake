# Run by cpack once the packages' files are staged: the build directory's install_manifest*.txt and
# install_folders*.txt are again those of its own installs; the lists the staging installs wrote
# there go.
set(kept "${CPACK_TOPLEVEL_DIRECTORY}/kept-install-manifests")
file(GLOB written "${CPACK_TQ500_BUILD_DIR}/install_manifest*.txt" "${CPACK_TQ500_BUILD_DIR}/install_folders*.txt")
foreach(manifest IN LISTS written)
  get_filename_component(name "${manifest}" NAME)
  if(EXISTS "${kept}/${name}")
    file(COPY_FILE "${kept}/${name}" "${manifest}")
  else()
    file(REMOVE "${manifest}")
  endif()
endforeach()
file(REMOVE_RECURSE "${kept}")
