# The converter's options and its JSON run report, in whole runs of the built
# converter, each report checked against docs/report.schema.json.
add_test(NAME report_runs
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_report.py ${CMAKE_BINARY_DIR})
set_tests_properties(report_runs PROPERTIES TIMEOUT 600)
