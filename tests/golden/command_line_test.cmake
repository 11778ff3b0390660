# `tk golden` through its command line: --write writes the lines tk golden
# prints, --check passes on them, and --check on a file with one digest
# changed, one row given another kernel's name and one row missing fails
# naming exactly those rows. Rows whose kernel fails its corpus in this
# build (the golden_digests test reports them) are left out of the
# comparison, so that this test judges the command line alone.
#
#   cmake -DTK=<tk> -DEMULATOR=<a|separated|command, may be empty> -DWORK=<dir> -P command_line_test.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(MAKE_DIRECTORY ${WORK})

function(run_tk out_var rc_var)
  execute_process(COMMAND ${emulator} ${TK} golden ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${out_var} "\n${out}${err}" PARENT_SCOPE)
  set(${rc_var} ${rc} PARENT_SCOPE)
endfunction()

# The lines "<row> <kernel> <rest>" of an output that are not failures.
function(row_lines out_var text)
  string(REGEX MATCHALL "\n[0-9]+ [a-z0-9_]+ [^\n]*" lines "${text}")
  list(FILTER lines EXCLUDE REGEX "FAILED")
  list(TRANSFORM lines STRIP)
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

run_tk(printed printed_rc)
string(REGEX MATCHALL "\ntk: [0-9]+ [a-z0-9_]+ FAILED" failures "${printed}")
list(LENGTH failures failed)
if(NOT (printed_rc EQUAL 0 AND failed EQUAL 0) AND NOT (printed_rc EQUAL 1 AND failed GREATER 0))
  message(FATAL_ERROR "tk golden exited with ${printed_rc} after ${failed} failed rows:\n${printed}")
endif()
row_lines(printed_lines "${printed}")

run_tk(out rc --write ${WORK}/written.txt)
file(STRINGS ${WORK}/written.txt written REGEX "^[0-9]")
list(LENGTH written count)
math(EXPR expected_count "100 - ${failed}")
if(NOT rc EQUAL printed_rc OR NOT count EQUAL expected_count OR NOT written STREQUAL printed_lines)
  message(FATAL_ERROR "tk golden --write (${rc}) wrote ${count} rows, not the ${expected_count} lines tk golden prints")
endif()

run_tk(out rc --check ${WORK}/written.txt)
row_lines(reported "${out}")
if(NOT rc EQUAL printed_rc OR reported)
  message(FATAL_ERROR "tk golden --check (${rc}) reported rows on the digests it wrote:\n${out}")
endif()

# Three rows of the file changed: a digest, a name, a row left out.
list(GET written 2 changed_digest)
list(GET written 26 changed_name)
list(GET written 75 missing)
string(REGEX REPLACE " [0-9a-f]+$" " 0123456789abcdef" new_digest "${changed_digest}")
string(REGEX REPLACE " .*" "" missing_row "${missing}")
string(REGEX REPLACE "^[0-9]+ ([a-z0-9_]+) .*" "\\1" missing_name "${missing}")
string(REGEX REPLACE "^([0-9]+) [a-z0-9_]+ " "\\1 ${missing_name} " new_name "${changed_name}")
list(TRANSFORM written REPLACE "^${changed_digest}$" "${new_digest}")
list(TRANSFORM written REPLACE "^${changed_name}$" "${new_name}")
list(REMOVE_ITEM written "${missing}")
list(JOIN written "\n" text)
file(WRITE ${WORK}/changed.txt "${text}\n")

run_tk(out rc --check ${WORK}/changed.txt)
row_lines(reported "${out}")
string(REGEX REPLACE " [0-9a-f]+$" "" digest_row "${changed_digest}")
string(REGEX REPLACE " [0-9a-f]+$" "" name_row "${changed_name}")
set(expected
    "${digest_row} digest changed: 0123456789abcdef in ${WORK}/changed.txt, ${changed_digest}"
    "${name_row} the file names this row '${missing_name}'"
    "${missing_row} ${missing_name} not in ${WORK}/changed.txt")
# The digest line ends with the digest now: "<row> <name> digest changed:
# <file's> in FILE, <current> now".
string(REGEX REPLACE "^[0-9]+ [a-z0-9_]+ ([0-9a-f]+)$" "\\1 now" current "${changed_digest}")
list(TRANSFORM expected REPLACE ", ${changed_digest}$" ", ${current}")
list(SORT reported)
list(SORT expected)
if(NOT rc EQUAL 1 OR NOT reported STREQUAL expected)
  message(FATAL_ERROR "tk golden --check (${rc}) should report exactly\n  ${expected}\nbut reported\n  ${reported}")
endif()
