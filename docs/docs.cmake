# The manual pages, generated at build time into <build>/man: veko2quorl(1) from
# the converter's --help with help2man (tidied), the Python tools' pages from their argparse
# parsers (python3-argparse-manpage). cmake --install puts them into share/man/man1
# and the manual (README.md, docs/*.md) into share/doc/veko2quorl, where the
# converter's --help sends its reader.
set(veko_man_dir ${CMAKE_BINARY_DIR}/man)
set(veko_man_pages "")
set(veko_man_python ${PYTHON_EXECUTABLE})
if(NOT veko_man_python)
  find_program(veko_man_python python3)
endif()
find_program(VEKO_HELP2MAN help2man)
if(VEKO_HELP2MAN)
  add_custom_command(
    OUTPUT ${veko_man_dir}/veko2quorl.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${veko_man_dir}
    COMMAND ${VEKO_HELP2MAN} --no-info --no-discard-stderr
            --name "converts VEKO hemisphere analysis files into one netCDF time series"
            --include ${CMAKE_CURRENT_LIST_DIR}/man/veko2quorl.h2m
            --output ${veko_man_dir}/veko2quorl.1.raw $<TARGET_FILE:veko2quorl>
    COMMAND ${veko_man_python} -B ${CMAKE_CURRENT_LIST_DIR}/man/tidy_help2man.py
            ${veko_man_dir}/veko2quorl.1.raw ${veko_man_dir}/veko2quorl.1
    DEPENDS veko2quorl ${CMAKE_CURRENT_LIST_DIR}/man/veko2quorl.h2m
            ${CMAKE_CURRENT_LIST_DIR}/man/tidy_help2man.py
    COMMENT "Writing the manual page veko2quorl.1"
    VERBATIM)
  list(APPEND veko_man_pages ${veko_man_dir}/veko2quorl.1)
else()
  message(STATUS "help2man not found: no manual page veko2quorl.1")
endif()

execute_process(COMMAND ${veko_man_python} -c "import build_manpages.manpage"
                RESULT_VARIABLE veko_no_argparse_manpage OUTPUT_QUIET ERROR_QUIET)
if(NOT TARGET veko_engine)
  message(STATUS "no Python engine (pybind11) in this build: no manual pages for the Python tools")
elseif(veko_no_argparse_manpage EQUAL 0)
  # A sanitized engine loads only into a Python that has the sanitizer's runtime first.
  set(veko_man_env PYTHONPATH=${CMAKE_SOURCE_DIR}/python VEKO_BUILD_DIR=${CMAKE_BINARY_DIR}
                    ${VEKO_SANITIZED_PYTHON_ENV})
  # tool, SOURCE:FUNCTION giving its parser, the NAME line.
  set(veko_python_man_pages
      "vekoplot|veko.plot:build_parser|draws dials, maps and series of vekovol.nc records as pictures and movies"
      "vekocf|veko.cf:build_parser|writes a CF-annotated copy of a vekovol.nc file"
      "convert-days|veko.batch:build_parser|converts and joins many days of VEKO hemisphere files")
  foreach(entry ${veko_python_man_pages})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 tool)
    list(GET entry 1 spec)
    list(GET entry 2 summary)
    # A file is loaded as it is; a module (veko.plot) is imported from the source
    # tree's package, with this build's engine, which its variables come from.
    string(REGEX REPLACE ":.*" "" spec_source "${spec}")
    if(EXISTS ${CMAKE_SOURCE_DIR}/${spec_source})
      set(spec_depends ${CMAKE_SOURCE_DIR}/${spec_source})
    else()
      file(GLOB_RECURSE spec_depends CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/veko/*.py)
    endif()
    add_custom_command(
      OUTPUT ${veko_man_dir}/${tool}.1
      COMMAND ${CMAKE_COMMAND} -E make_directory ${veko_man_dir}
      COMMAND ${CMAKE_COMMAND} -E env ${veko_man_env}
              ${veko_man_python} -B ${CMAKE_CURRENT_LIST_DIR}/man/argparse_man.py ${spec}
              --summary ${summary} --version ${PROJECT_VERSION} --see-also "veko2quorl(1)"
              --out ${veko_man_dir}/${tool}.1
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      DEPENDS ${spec_depends} ${CMAKE_CURRENT_LIST_DIR}/man/argparse_man.py veko_engine
      COMMENT "Writing the manual page ${tool}.1"
      VERBATIM)
    list(APPEND veko_man_pages ${veko_man_dir}/${tool}.1)
  endforeach()
else()
  message(STATUS "argparse-manpage (python3-argparse-manpage) not found: no manual pages for the Python tools")
endif()

add_custom_target(veko_man ALL DEPENDS ${veko_man_pages})
install(FILES ${veko_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(GLOB veko_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${veko_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
