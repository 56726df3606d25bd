# Tests of the Python package veko: the build tree's python/ directory comes first
# on the path, so the tests import the module just built and its backend's entry point.
# Under the sanitizers the module runs in Debian's python with the runtime preloaded.
include(${CMAKE_CURRENT_LIST_DIR}/../pytest.cmake)
if(TARGET veko_engine)
  set(veko_python_env PYTHONPATH=${CMAKE_BINARY_DIR}/python ${VEKO_SANITIZED_PYTHON_ENV})
  foreach(t datasets backend distributed readme)
    veko_pytest(python_${t} ${CMAKE_CURRENT_LIST_DIR}/test_${t}.py TIMEOUT 900 ENV ${veko_python_env})
  endforeach()
  # The year of days takes most of this file's time: the rest runs beside it.
  veko_pytest(python_scale ${CMAKE_CURRENT_LIST_DIR}/test_scale.py SHARDS 2 TIMEOUT 900 COST 30
              ENV ${veko_python_env})
endif()
