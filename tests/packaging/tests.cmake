# The man pages and help texts as installed, and the Python distribution built
# with pip and python3 -m build from a copy of the source tree.
add_test(NAME packaging_manpages
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_manpages.py ${CMAKE_BINARY_DIR})
set_tests_properties(packaging_manpages PROPERTIES TIMEOUT 300)
# The distribution compiles the converter's libraries again, unsanitized and in a
# build of its own: the sanitizer build leaves it to the Release build. It uses the
# build's compiler launcher (ccache) when one is set.
if(TARGET veko_engine AND NOT VEKO_SANITIZE AND NOT VEKO_FUZZ)
  add_test(NAME packaging_python
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_packaging.py ${CMAKE_BINARY_DIR})
  set_tests_properties(packaging_python PROPERTIES
                       TIMEOUT 3600 ENVIRONMENT "CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
