# Each layer sees its own folder and the folders of the layers below it, nothing more:
# its headers are included as "folder/name.h" from an include root of its own in the
# build tree, which holds a link to that one folder. An include that runs upward, or
# into a folder beside it, then finds no file.
#   ulk_layer_include_root(target scope folder [BASE dir])
# The include path is the folder's path from the source root ("sim/c_api/name.h"), or
# from BASE under it (BASE include: "ulk/rtl/name.h").
function(ulk_layer_include_root target scope folder)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "BASE" "")
  set(source ${PROJECT_SOURCE_DIR}/${folder})
  if(arg_BASE)
    set(source ${PROJECT_SOURCE_DIR}/${arg_BASE}/${folder})
  endif()
  # One root per folder, none inside another.
  string(REPLACE "/" "." root_name ${folder})
  set(root ${PROJECT_BINARY_DIR}/include_roots/${root_name})
  if(NOT IS_SYMLINK ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# A header-only layer has no sources of its own to prove that: one generated translation
# unit includes each of its headers with nothing but the layer's own target visible.
function(ulk_layer_header_check layer root folder)
  file(GLOB_RECURSE headers RELATIVE ${root} CONFIGURE_DEPENDS ${root}/${folder}/*.h)
  list(SORT headers)
  set(text "// Generated: every header of ${folder}, with only its own layer visible.\n")
  foreach(header IN LISTS headers)
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${layer}_headers.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "${text}")
  add_library(${layer}_header_check OBJECT ${source})
  target_link_libraries(${layer}_header_check PRIVATE ${layer} ulk_strict_warnings)
endfunction()
