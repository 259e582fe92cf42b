# Output that a page shows, held to the output the tests expect: each line the page shows,
# but "...", is a line of the file, in the same order. Reads SOURCE_DIR.

include(${CMAKE_CURRENT_LIST_DIR}/doc_samples.cmake)

# doc_samples_check_output(saved file where): the saved block against `file` of the
# source tree.
function(doc_samples_check_output saved file where)
  file(READ ${SOURCE_DIR}/${file} expected_text)
  file(READ ${saved} shown_text)
  doc_samples_lines("${expected_text}" expected_lines)
  doc_samples_lines("${shown_text}" shown_lines)
  foreach(line IN LISTS shown_lines)
    if(line STREQUAL "...")
      continue()
    endif()
    list(FIND expected_lines "${line}" at)
    if(at EQUAL -1)
      doc_samples_unmark("${line}" line)
      doc_samples_fail(${where} "'${line}' is not, or not in this order, in ${file}")
      return()
    endif()
    math(EXPR at "${at} + 1")
    list(LENGTH expected_lines count)
    if(at LESS count)
      list(SUBLIST expected_lines ${at} -1 expected_lines)
    else()
      set(expected_lines "")
    endif()
  endforeach()
endfunction()
