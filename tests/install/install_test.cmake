# Installs the build tree GANTO_BUILD_DIR into a fresh prefix under WORK, builds the package checks
# (CHECKS_DIR) and the example (EXAMPLE_DIR) against it with CMAKE_PREFIX_PATH, and runs the example on a
# new file with LOGFILE set: it must end with status 0. WORK stays after a failure, for a look.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/run)
set(prefix ${WORK}/prefix)

# run(<what> <command>...): the command must end with status 0.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${GANTO_BUILD_DIR} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix})
foreach(project checks example)
  string(TOUPPER ${project} name)
  run("configuring the ${project}" ${configure} -S ${${name}_DIR} -B ${WORK}/${project})
  run("building the ${project}" ${CMAKE_COMMAND} --build ${WORK}/${project} -j 2)
endforeach()

set(ENV{LOGFILE} ${WORK}/run/gridded_file.log)
execute_process(COMMAND ${WORK}/example/gridded_file ${WORK}/run/grid.nc RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status STREQUAL "0")
  file(READ $ENV{LOGFILE} log)
  message(FATAL_ERROR "the example failed (${status}):\n${output}\nlog:\n${log}")
endif()
file(REMOVE_RECURSE ${WORK})
