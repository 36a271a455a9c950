# Each library exports an include root holding its own folder and nothing
# else, so "platform/shell.h" resolves for the platform and whoever links it,
# and an include of a layer the target does not link fails to compile. The
# root is a folder of the build tree with one link, named like the source
# folder, to that folder.
function(quorvi_export_headers target)
  get_filename_component(name "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${name}" SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
