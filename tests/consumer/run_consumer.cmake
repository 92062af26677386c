# Installs the build into a fresh prefix, compiles the C program against
# <prefix>/include only, links the installed modules and runs it.
file(REMOVE_RECURSE ${PREFIX})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "${what} failed (${rc}):\n${cmd}\n${out}${err}")
  endif()
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

set(program ${WORK_DIR}/consumer_c99)
run("compile and link" ${CC} ${FLAGS} -I${PREFIX}/include ${SOURCE}
    ${PREFIX}/lib/model_dynamics.o ${PREFIX}/lib/libmbsupport.a -lm -o ${program})
run("run" ${program})
