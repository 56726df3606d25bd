# Tests of the user tools (vekoplot, vekocf, convert-days and its Slurm template).
# Each runs the tools for real on generated input converted by the built veko2quorl.
include(${CMAKE_CURRENT_LIST_DIR}/../pytest.cmake)
# The picture and copy tests convert and draw several days, movies among them;
# convert-days' tests interrupt, kill and repeat many small runs. Their limits only catch
# a hang: under the sanitizers on a busy machine they run several times longer.
# The longest files are shared between several runs that go side by side; COST
# starts the long entries first on a fresh build.
# vekoplot, vekocf and the package's modules load the engine, which a sanitized build
# cannot load into a plain Python (the tools run other programs, which must not get its
# runtime preloaded): they run in the other builds; the python_* tests run the engine
# under the sanitizers.
if(NOT VEKO_SANITIZE)
  veko_pytest(users_modules ${CMAKE_CURRENT_LIST_DIR}/test_modules.py TIMEOUT 120)
  veko_pytest(users_vekoplot ${CMAKE_CURRENT_LIST_DIR}/test_vekoplot.py SHARDS 2 TIMEOUT 900 COST 20)
  veko_pytest(users_vekocf ${CMAKE_CURRENT_LIST_DIR}/test_vekocf.py TIMEOUT 900 COST 10)
endif()
veko_pytest(users_convert_days ${CMAKE_CURRENT_LIST_DIR}/test_convert_days.py SHARDS 3 TIMEOUT 900 COST 25)
# The set-up scripts' help and refusals, install-deps.sh, the install target.
veko_pytest(users_setup ${CMAKE_CURRENT_LIST_DIR}/test_setup.py TIMEOUT 120 ENV VEKO_SANITIZED=${VEKO_SANITIZE})
