# Installs the build into a fresh prefix, copies the separate project out of
# the source tree, configures it against the prefix, builds it and runs it.
set(prefix ${WORK_DIR}/prefix)
set(source ${WORK_DIR}/source)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${prefix} ${source} ${build})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "${what} failed (${rc}):\n${cmd}\n${out}${err}")
  endif()
  message("${out}")
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(COPY ${PROJECT_SOURCE}/ DESTINATION ${source})
run("configure" ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${CC} -DMB_PREFIX=${prefix} -DMB_SANITIZE=${SANITIZE})
run("build" ${CMAKE_COMMAND} --build ${build})
run("run" ${build}/robot_consumer)
