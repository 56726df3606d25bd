# Tests on a real single-node Slurm cluster (munged, slurmctld and slurmd started by
# the test in a temporary directory): convert-days, about 30 s; and the veko package
# on dask workers started in a job, about 15 s. The second imports the module in
# Slurm's processes, which cannot preload the sanitizer runtime: Release only.
add_test(NAME slurm_convert_days
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_slurm_cluster.py ${CMAKE_BINARY_DIR})
set_tests_properties(slurm_convert_days PROPERTIES TIMEOUT 900)
if(TARGET veko_engine AND NOT VEKO_SANITIZE)
  add_test(NAME slurm_dask
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_slurm_dask.py ${CMAKE_BINARY_DIR})
  set_tests_properties(slurm_dask PROPERTIES TIMEOUT 900)
endif()
