# Include folders that keep the layers. A target sees, under their usual paths
# from the source root ("codecs/zip/zip.h"), the headers of its own folder and
# the public headers of the targets it links, and nothing else: an include of
# a layer it does not link, or of another folder's private header, fails when
# it is compiled. scripts/check_layers.sh says which links are allowed.
#
# Each target's tree is made in the build folder of symbolic links into the
# sources, afresh at every configure, so that a header taken off a list is gone
# from the tree too. Links keep the sources' dates, so nothing is rebuilt for it.
set(LAYER_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

# layer_headers(TARGET [PUBLIC HEADER...])
# TARGET's own sources see their whole folder; the PUBLIC headers (names in
# that folder) are all that the targets linking TARGET see of it.
function(layer_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "layer_headers(${target}): headers go after PUBLIC: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(tree ${LAYER_INCLUDE_ROOT}/${target})
  # Removes the links, never what they point to.
  file(REMOVE_RECURSE ${tree})

  set(public ${tree}/public)
  foreach(header ${arg_PUBLIC})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "layer_headers(${target}): no ${folder}/${header}")
    endif()
    get_filename_component(dir ${public}/${folder}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${public}/${folder}/${header} SYMBOLIC)
  endforeach()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${public})
    return()
  endif()
  if(arg_PUBLIC)
    target_include_directories(${target} PUBLIC ${public})
  endif()
  set(own ${tree}/own)
  get_filename_component(dir ${own}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${own}/${folder} SYMBOLIC)
  target_include_directories(${target} PRIVATE ${own})
endfunction()
