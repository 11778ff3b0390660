# Writes the entry-point table of every family page, docs/<family>.md, from
# the built rows of include/tk/catalogue.def: one line per row with the
# kernel, its hash, its form and its record, sorted by kernel name. The table
# sits between the two marker lines below; the rest of the page is written by
# hand.
#
#   cmake -P cmake/entry_point_tables.cmake             rewrites the tables
#   cmake -DCHECK=ON -P cmake/entry_point_tables.cmake  fails unless they are current
#
# The second is a test, so a catalogue row changed without the pages fails.
cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(begin_marker "<!-- entry points: generated from include/tk/catalogue.def by `cmake -P cmake/entry_point_tables.cmake`; do not edit -->")
set(end_marker "<!-- end of entry points -->")

# The built rows (a commented-out row is no entry point), as
# "name|row|hash|form|record" per family; zero-padded rows keep twins in
# catalogue order once sorted.
set(word "[ \t]*([A-Za-z0-9_]+)[ \t]*")
file(STRINGS "${root}/include/tk/catalogue.def" lines REGEX "^[ \t]*TK_KERNEL\\(")
set(families "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[ \t]*TK_KERNEL\\([ \t]*([0-9]+)[ \t]*,[ \t]*\"([0-9a-f]+)\"[ \t]*,${word},${word},${word},${word}\\)")
    message(FATAL_ERROR "catalogue.def: cannot read the row '${line}'")
  endif()
  set(row_number "00${CMAKE_MATCH_1}")
  string(LENGTH "${row_number}" digits)
  math(EXPR from "${digits} - 3")
  string(SUBSTRING "${row_number}" ${from} 3 row_number)
  string(REPLACE "_" "-" form "${CMAKE_MATCH_4}")
  list(APPEND "rows_${CMAKE_MATCH_5}" "${CMAKE_MATCH_3}|${row_number}|${CMAKE_MATCH_2}|${form}|${CMAKE_MATCH_6}")
  list(APPEND families "${CMAKE_MATCH_5}")
endforeach()
list(REMOVE_DUPLICATES families)

set(stale "")
foreach(family IN LISTS families)
  set(page "${root}/docs/${family}.md")
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "docs/${family}.md: no page for the family ${family}")
  endif()
  list(SORT "rows_${family}")
  set(table "${begin_marker}\n\n| Kernel | Hash | Form | Record |\n|---|---|---|---|\n")
  foreach(entry IN LISTS "rows_${family}")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 2 hash)
    list(GET fields 3 form)
    list(GET fields 4 record)
    string(APPEND table "| `${name}` | `${hash}` | ${form} | `tk::${record}` |\n")
  endforeach()
  string(APPEND table "\n${end_marker}")

  file(READ "${page}" text)
  string(FIND "${text}" "${begin_marker}" at)
  string(FIND "${text}" "${end_marker}" end)
  if(at LESS 0 OR end LESS at)
    message(FATAL_ERROR "docs/${family}.md: no entry-point table between the markers\n  ${begin_marker}\n  ${end_marker}")
  endif()
  string(LENGTH "${end_marker}" end_length)
  math(EXPR after "${end} + ${end_length}")
  string(SUBSTRING "${text}" 0 ${at} head)
  string(SUBSTRING "${text}" ${after} -1 tail)
  set(updated "${head}${table}${tail}")
  if(updated STREQUAL text)
    continue()
  endif()
  if(CHECK)
    list(APPEND stale "docs/${family}.md")
  else()
    file(WRITE "${page}" "${updated}")
    message(STATUS "wrote the entry points of docs/${family}.md")
  endif()
endforeach()

if(stale)
  list(JOIN stale ", " stale)
  message(FATAL_ERROR "the entry-point tables of ${stale} are not the catalogue's rows: "
                      "run `cmake -P cmake/entry_point_tables.cmake` and commit the pages")
endif()
