# The converter's options and its JSON run report, in whole runs of the built
# converter, each report checked against docs/report.schema.json.
include(${CMAKE_CURRENT_LIST_DIR}/../pytest.cmake)
veko_pytest(report_runs ${CMAKE_CURRENT_LIST_DIR}/test_report.py TIMEOUT 600)
