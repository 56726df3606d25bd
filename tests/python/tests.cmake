# Tests of the Python package veko: the build tree's python/ directory comes first
# on the path, so the tests import the module just built and its backend's entry point.
# Under the sanitizers the module runs in Debian's python with the runtime preloaded.
include(${CMAKE_CURRENT_LIST_DIR}/../pytest.cmake)
if(TARGET veko_engine)
  set(veko_python_env PYTHONPATH=${CMAKE_BINARY_DIR}/python)
  if(VEKO_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE veko_libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                    OUTPUT_VARIABLE veko_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The C++ runtime is preloaded too, so that the sanitizer finds the function that
    # throws (python itself does not load it). Python's own allocations are never
    # freed at exit: leaks are not the module's.
    list(APPEND veko_python_env "LD_PRELOAD=${veko_libasan}:${veko_libstdcxx}" ASAN_OPTIONS=detect_leaks=0)
  endif()
  foreach(t datasets backend distributed readme)
    veko_pytest(python_${t} ${CMAKE_CURRENT_LIST_DIR}/test_${t}.py TIMEOUT 900 ENV ${veko_python_env})
  endforeach()
  # The year of days takes most of this file's time: the rest runs beside it.
  veko_pytest(python_scale ${CMAKE_CURRENT_LIST_DIR}/test_scale.py SHARDS 2 TIMEOUT 900 ENV ${veko_python_env})
endif()
