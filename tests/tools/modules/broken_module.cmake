# Deliberately broken modules: each is the real module built with one fault, made by
# changing its own source text at configure time, so that every broken module stays the
# real one but for that fault. validate must fail exactly the checks named for it.
#
#   ulk_add_broken_module(NAME FILE path EDIT find replace [EDIT find replace ...]
#                         [FILE path EDIT find replace ...])
#
# FILE is a source of bridge/ or module/, or a header under include/, given from the
# project's root; each EDIT after it replaces text that occurs exactly once in it. A
# module with one fault edits one file; more FILE groups make one module of several
# edits (the contract-literal module). Edits are read from the function's own
# arguments, as they are, semicolons included.
function(ulk_add_broken_module name)
  set(files "")
  set(edits 0)
  set(i 1)
  while(i LESS ARGC)
    set(word "${ARGV${i}}")
    math(EXPR i "${i} + 1")
    if(word STREQUAL "FILE")
      set(file "${ARGV${i}}")
      list(APPEND files ${file})
      math(EXPR i "${i} + 1")
    elseif(word STREQUAL "EDIT" AND files)
      math(EXPR replace_at "${i} + 1")
      set(file_${edits} "${file}")
      set(find_${edits} "${ARGV${i}}")
      set(replace_${edits} "${ARGV${replace_at}}")
      math(EXPR edits "${edits} + 1")
      math(EXPR i "${i} + 2")
    else()
      message(FATAL_ERROR "ulk_add_broken_module(${name}): unexpected argument \"${word}\"")
    endif()
  endwhile()

  set(folder ${CMAKE_CURRENT_BINARY_DIR}/broken/${name})
  set(header_root ${folder}/include)
  set(headers "")
  set(sources "")
  foreach(file IN LISTS files)
    set(original ${PROJECT_SOURCE_DIR}/${file})
    file(READ ${original} text)
    set(edit 0)
    while(edit LESS edits)
      if(file_${edit} STREQUAL file)
        string(FIND "${text}" "${find_${edit}}" first)
        string(FIND "${text}" "${find_${edit}}" last REVERSE)
        if(first EQUAL -1 OR NOT first EQUAL last)
          message(FATAL_ERROR "broken module ${name}: edit ${edit} no longer finds its text "
            "exactly once in ${file}; change the edit along with the source")
        endif()
        string(REPLACE "${find_${edit}}" "${replace_${edit}}" text "${text}")
      endif()
      math(EXPR edit "${edit} + 1")
    endwhile()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${original})
    if(file MATCHES "^include/(.*)$")
      # A header: the changed copy comes first on the include path, and the sources that
      # include it are built again with it.
      set(changed ${header_root}/${CMAKE_MATCH_1})
      list(APPEND headers ${original})
    else()
      get_filename_component(base ${file} NAME)
      set(changed ${folder}/${base})
      list(APPEND sources ${file})
      set(changed_${base} ${changed})
    endif()
    # Written only when it changes, so that a configure does not rebuild it.
    file(WRITE ${changed}.new "${text}")
    configure_file(${changed}.new ${changed} COPYONLY)
  endforeach()

  # The sources as they are come as the objects built once for every broken module.
  set(bridge_sources "")
  set(module_sources "")
  set(headers_used "")
  foreach(source IN LISTS ulk_broken_module_sources)
    get_filename_component(stem ${source} NAME_WE)
    get_filename_component(base ${source} NAME)
    set(rebuilt FALSE)
    foreach(header IN LISTS headers)
      ulk_broken_module_includes(${PROJECT_SOURCE_DIR}/${source} ${header} includes)
      if(includes)
        set(rebuilt TRUE)
        list(APPEND headers_used ${header})
      endif()
    endforeach()
    if(source IN_LIST sources)
      set(piece ${changed_${base}})
    elseif(rebuilt)
      set(piece ${PROJECT_SOURCE_DIR}/${source})
    else()
      set(piece $<TARGET_OBJECTS:quiran_sim_unchanged_${stem}>)
    endif()
    if(source MATCHES "^module/")
      list(APPEND module_sources ${piece})
    else()
      list(APPEND bridge_sources ${piece})
    endif()
  endforeach()

  foreach(header IN LISTS headers)
    if(NOT header IN_LIST headers_used)
      message(FATAL_ERROR "broken module ${name}: no source of the module includes ${header}")
    endif()
  endforeach()

  set(target quiran_sim_broken_${name})
  add_library(${target}_bridge STATIC ${bridge_sources})
  ulk_broken_module_piece(${target}_bridge PUBLIC)
  # The module layer's sources or objects go straight into the module, as the module
  # layer's do, so that nothing drops the exports.
  add_library(${target}_layer INTERFACE)
  target_sources(${target}_layer INTERFACE ${module_sources})
  ulk_layer_include_root(${target}_layer INTERFACE module)
  target_link_libraries(${target}_layer INTERFACE ${target}_bridge)
  if(headers)
    target_include_directories(${target}_bridge BEFORE PUBLIC ${header_root})
  endif()
  ulk_add_module(${target} LAYER ${target}_layer EXPORTS quiran_bridge
    LIBRARIES quiran_system_heap)
endfunction()

# Whether `source` includes `header` (full paths), itself or through other headers of
# the project. An include in quotes names a file under the project's root, include/ or
# contracts/; one found in none of them is a file of the build, which includes nothing of
# the project, or an error.
function(ulk_broken_module_includes source header result)
  set(seen "")
  set(${result} FALSE PARENT_SCOPE)
  set(pending ${source})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    file(STRINGS ${current} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
      foreach(root ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
          ${PROJECT_SOURCE_DIR}/contracts)
        if(EXISTS ${root}/${included})
          if("${root}/${included}" STREQUAL "${header}")
            set(${result} TRUE PARENT_SCOPE)
          endif()
          list(APPEND pending ${root}/${included})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  # A file read here that comes to include the header configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${seen})
endfunction()

# Built as the bridge is built.
function(ulk_broken_module_piece target scope)
  ulk_layer_include_root(${target} ${scope} bridge)
  target_link_libraries(${target} ${scope} ulk_rtl PRIVATE ulk_strict_warnings)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# The module's own sources, from the project's root, each built once as it is.
get_target_property(ulk_broken_module_sources ulk_bridge SOURCES)
list(TRANSFORM ulk_broken_module_sources PREPEND bridge/)
list(APPEND ulk_broken_module_sources module/exports.cpp)
foreach(source IN LISTS ulk_broken_module_sources)
  get_filename_component(stem ${source} NAME_WE)
  add_library(quiran_sim_unchanged_${stem} OBJECT ${PROJECT_SOURCE_DIR}/${source})
  ulk_broken_module_piece(quiran_sim_unchanged_${stem} PRIVATE)
  if(source MATCHES "^module/")
    ulk_layer_include_root(quiran_sim_unchanged_${stem} PRIVATE module)
  endif()
endforeach()
