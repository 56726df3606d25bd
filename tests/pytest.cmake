# veko_pytest(NAME file [SHARDS n] [TIMEOUT s] [COST s] [ENV var=value...]): the tests of
# one Python test file, run by pytest with the settings of tests/pytest.ini, as one CTest
# entry or as n entries NAME_1..NAME_n that share its tests between them, so that
# long files spread over the cores. COST is an entry's usual time in seconds: CTest
# starts the costliest first when it has no times of its own yet (a fresh build).
include_guard(GLOBAL)
set(VEKO_PYTEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(veko_pytest name file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SHARDS;TIMEOUT;COST" "ENV")
  if(NOT arg_SHARDS)
    set(arg_SHARDS 1)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(command /usr/bin/python3 -m pytest -c ${VEKO_PYTEST_DIR}/pytest.ini --rootdir ${VEKO_PYTEST_DIR} -q ${file})
  foreach(k RANGE 1 ${arg_SHARDS})
    if(arg_SHARDS EQUAL 1)
      set(test ${name})
      add_test(NAME ${test} COMMAND ${command})
    else()
      set(test ${name}_${k})
      add_test(NAME ${test} COMMAND ${command} --shard ${k}/${arg_SHARDS})
    endif()
    set_tests_properties(${test} PROPERTIES TIMEOUT ${arg_TIMEOUT}
                         ENVIRONMENT "VEKO_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1;${arg_ENV}")
    if(arg_COST)
      set_tests_properties(${test} PROPERTIES COST ${arg_COST})
    endif()
  endforeach()
endfunction()
