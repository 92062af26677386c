# Builds one C program against the installed prefix only, as a user would:
# the C compiler with FLAGS and -I<prefix>/include, then model_analysis.o,
# model_dynamics.o and libmbsupport.a. The program is SOURCE, or the one
# fenced C block of the Markdown page PAGE. Runs it in WORK_DIR; its exit
# status is the test's.
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/markdown.cmake)

file(MAKE_DIRECTORY "${WORK_DIR}")
if(DEFINED PAGE)
  mb_read_c_blocks("${PAGE}" block)
  if(NOT block_count EQUAL 1)
    message(FATAL_ERROR "${PAGE}: expected one C block, found ${block_count}")
  endif()
  set(SOURCE "${WORK_DIR}/${NAME}.c")
  file(WRITE "${SOURCE}" "${block_1_code}")
endif()

foreach(file include/mbanalysis.h lib/model_analysis.o lib/model_dynamics.o lib/libmbsupport.a)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "${PREFIX}/${file} is missing")
  endif()
endforeach()

set(program "${WORK_DIR}/${NAME}")
file(REMOVE "${program}")
execute_process(
  COMMAND ${CC} ${FLAGS} -I${PREFIX}/include "${SOURCE}" ${PREFIX}/lib/model_analysis.o
          ${PREFIX}/lib/model_dynamics.o ${PREFIX}/lib/libmbsupport.a -lm -o "${program}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compile and link of ${SOURCE} failed (${rc}):\n${out}${err}")
endif()

execute_process(COMMAND "${program}" WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME} exited with ${rc}")
endif()
