# The code samples of a documentation page: its fenced blocks, each saved to a file, with
# what the page says it is.
#
# A fence tagged c, cpp, cmake or sh must carry a marker, an HTML comment on the line just
# before it (a reader of the rendered page does not see it):
#
#   <!-- sample: file PATH -->          a program or build: saved as PATH, built and run
#                                       by the samples project (tests/docs/project/)
#   <!-- sample: commands [PLATFORM] --> shell commands: the scripts, presets, pkg-config
#                                       packages and paths they name must exist (on the
#                                       lanes of PLATFORM, linux or windows, if given)
#   <!-- sample: run linux -->          shell commands run as they stand on the Linux
#                                       lanes, <prefix> being the installed tree
#   <!-- sample: output FILE -->        every line but "..." appears, in order, in FILE
#                                       (from the source tree)
#   <!-- sample: text -->               shown only (a declaration, a fragment of a list)
#
# A fence with no tag, or tagged text or mermaid, is shown only unless a marker says
# otherwise.

# Marks that keep a line whole through CMake's list handling, which splits at ';' and
# treats '[', ']' and '\' specially.
string(ASCII 1 doc_samples_semicolon)
string(ASCII 2 doc_samples_open)
string(ASCII 3 doc_samples_close)
string(ASCII 4 doc_samples_backslash)

# doc_samples_lines(text out): the lines of `text` as a list of marked lines.
function(doc_samples_lines text out)
  string(REPLACE "\\" "${doc_samples_backslash}" text "${text}")
  string(REPLACE ";" "${doc_samples_semicolon}" text "${text}")
  string(REPLACE "[" "${doc_samples_open}" text "${text}")
  string(REPLACE "]" "${doc_samples_close}" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# doc_samples_unmark(line out): a marked line as it was.
function(doc_samples_unmark line out)
  string(REPLACE "${doc_samples_backslash}" "\\" line "${line}")
  string(REPLACE "${doc_samples_semicolon}" ";" line "${line}")
  string(REPLACE "${doc_samples_open}" "[" line "${line}")
  string(REPLACE "${doc_samples_close}" "]" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# doc_samples_fail(where message): collects a failure of a sample; the caller reports them
# all at once.
function(doc_samples_fail where message)
  set_property(GLOBAL APPEND PROPERTY doc_samples_failures "${where}: ${message}")
endfunction()

# doc_samples_read(page name out_dir list): saves each sample of `page` (shown as `name`
# in messages) and appends to the variable named `list` one entry per sample,
# "kind|argument|name:line|saved file". A sample of kind file is saved as out_dir/PATH,
# the others under out_dir/blocks/. Stops with the page and line of a fence that needs a
# marker and has none, or whose marker is not understood.
function(doc_samples_read page name out_dir doc_samples_records)
  file(READ ${page} text)
  doc_samples_lines("${text}" lines)
  set(entries ${${doc_samples_records}})
  set(number 0)
  set(inside FALSE)
  set(previous "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT inside)
      if(line MATCHES "^( *)```([A-Za-z0-9_+-]*)[ \t]*$")
        set(inside TRUE)
        string(LENGTH "${CMAKE_MATCH_1}" indent)
        set(tag "${CMAKE_MATCH_2}")
        set(start ${number})
        set(content "")
        set(kind "")
        set(argument "")
        if(previous MATCHES "^ *<!-- sample: ([a-z]+) ?([^ ]*) -->$")
          set(kind ${CMAKE_MATCH_1})
          set(argument "${CMAKE_MATCH_2}")
          if(NOT kind MATCHES "^(file|commands|run|output|text)$")
            message(FATAL_ERROR "${name}:${start}: unknown sample kind '${kind}'")
          endif()
          if(kind MATCHES "^(file|output)$" AND argument STREQUAL "")
            message(FATAL_ERROR "${name}:${start}: a sample of kind ${kind} names a file")
          endif()
          if(kind STREQUAL "run" AND NOT argument STREQUAL "linux")
            message(FATAL_ERROR "${name}:${start}: commands are run on the linux lanes alone")
          endif()
          if(kind STREQUAL "commands" AND NOT argument MATCHES "^(|linux|windows)$")
            message(FATAL_ERROR "${name}:${start}: commands are for linux or windows lanes")
          endif()
        elseif(tag MATCHES "^(c|cpp|cmake|sh)$")
          message(FATAL_ERROR
            "${name}:${start}: a ```${tag} block with no <!-- sample: ... --> marker before "
            "it: say whether it is built, run, checked or only shown (tests/docs/doc_samples.cmake)")
        endif()
      endif()
    elseif(line MATCHES "^ *```[ \t]*$")
      set(inside FALSE)
      if(kind STREQUAL "file")
        set(saved ${out_dir}/${argument})
      elseif(NOT kind STREQUAL "" AND NOT kind STREQUAL "text")
        string(REGEX REPLACE "[^A-Za-z0-9]" "_" stem "${name}")
        set(saved ${out_dir}/blocks/${stem}_${start}.txt)
      else()
        set(saved "")
      endif()
      if(saved)
        if(EXISTS ${saved})
          message(FATAL_ERROR "${name}:${start}: a second sample is saved as ${saved}")
        endif()
        file(WRITE ${saved} "${content}")
        list(APPEND entries "${kind}|${argument}|${name}:${start}|${saved}")
      endif()
    else()
      # The fence's own indentation (a block inside a list item) is not the sample's.
      string(SUBSTRING "${line}" 0 ${indent} head)
      if(head MATCHES "^ *$")
        string(LENGTH "${head}" cut)
        string(SUBSTRING "${line}" ${cut} -1 line)
      endif()
      doc_samples_unmark("${line}" line)
      string(APPEND content "${line}\n")
    endif()
    set(previous "${line}")
  endforeach()
  if(inside)
    message(FATAL_ERROR "${name}:${start}: a fence that is never closed")
  endif()
  set(${doc_samples_records} "${entries}" PARENT_SCOPE)
endfunction()
