# Runs minimal_host and fxhost apply on INPUT with the same plug-in and
# fails unless both succeed and write the same bytes.
foreach(host minimal fxhost)
  file(REMOVE ${WORK_DIR}/${host}.ppm)
endforeach()
execute_process(COMMAND ${MINIMAL_HOST} ${PLUGIN} ${INPUT} ${WORK_DIR}/minimal.ppm RESULT_VARIABLE minimal_result)
execute_process(COMMAND ${FXHOST} apply ${INPUT} ${WORK_DIR}/fxhost.ppm --plugin ${PLUGIN} -q
                RESULT_VARIABLE fxhost_result)
if(NOT minimal_result EQUAL 0 OR NOT fxhost_result EQUAL 0)
  message(FATAL_ERROR "minimal_host exited with ${minimal_result}, fxhost with ${fxhost_result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/minimal.ppm ${WORK_DIR}/fxhost.ppm
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "minimal_host's output differs from fxhost's")
endif()
