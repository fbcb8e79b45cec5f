# Builds some targets of another preset as a step of this build, in the folder given: configured
# with that preset the first time, then brought up to date by its own build tool, so that
# targets already current cost a no-op. The parallel jobs follow QV_JOBS, else
# CMAKE_BUILD_PARALLEL_LEVEL, else 4, as in the build that runs this step.
#   cmake -DPRESET=NAME -DSOURCE_DIR=DIR -DBINARY_DIR=DIR -DTARGETS=a,b [-DCONFIGURE_ARGS=-Dx=y,...]
#         [-DCOPY_FILES=bin/a,bin/b -DCOPY_TO=DIR] -P build-preset-targets.cmake
foreach(required PRESET SOURCE_DIR BINARY_DIR TARGETS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "build-preset-targets: ${required} not given")
  endif()
endforeach()
string(REPLACE "," ";" targets "${TARGETS}")
string(REPLACE "," ";" configure_args "${CONFIGURE_ARGS}")
string(REPLACE "," ";" copy_files "${COPY_FILES}")

if(NOT EXISTS "${BINARY_DIR}/build.ninja")
  execute_process(COMMAND ${CMAKE_COMMAND} --preset ${PRESET} -S ${SOURCE_DIR} -B ${BINARY_DIR} ${configure_args}
                  RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "build-preset-targets: configuring the ${PRESET} preset in ${BINARY_DIR} failed")
  endif()
endif()

if(DEFINED ENV{QV_JOBS} AND NOT "$ENV{QV_JOBS}" STREQUAL "")
  set(jobs $ENV{QV_JOBS})
elseif(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL} AND NOT "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" STREQUAL "")
  set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  set(jobs 4)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${targets} --parallel ${jobs}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "build-preset-targets: building ${TARGETS} of the ${PRESET} preset in ${BINARY_DIR} failed")
endif()

if(copy_files)
  set(sources)
  foreach(file IN LISTS copy_files)
    list(APPEND sources ${BINARY_DIR}/${file})
  endforeach()
  file(MAKE_DIRECTORY ${COPY_TO})
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${sources} ${COPY_TO}/ RESULT_VARIABLE copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "build-preset-targets: copying ${COPY_FILES} to ${COPY_TO} failed")
  endif()
endif()
