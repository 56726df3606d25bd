# The man pages and help texts as installed, and the Python distribution built
# with pip and python3 -m build from a copy of the source tree.
include(${CMAKE_CURRENT_LIST_DIR}/../pytest.cmake)
# The installed Python tools load the engine, which a sanitized build cannot load into
# a plain Python: their pages and --help are checked in the other builds.
if(NOT VEKO_SANITIZE)
  veko_pytest(packaging_manpages ${CMAKE_CURRENT_LIST_DIR}/test_manpages.py TIMEOUT 300)
endif()
# The distribution compiles the converter's libraries again, unsanitized and in a
# build of its own: the sanitizer build leaves it to the Release build. It uses the
# build's compiler launcher (ccache) when one is set.
if(TARGET veko_engine AND NOT VEKO_SANITIZE AND NOT VEKO_FUZZ)
  veko_pytest(packaging_python ${CMAKE_CURRENT_LIST_DIR}/test_packaging.py TIMEOUT 3600 COST 30
              ENV "CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
