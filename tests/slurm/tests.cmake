# convert-days on a real single-node Slurm cluster (munged, slurmctld and slurmd
# started by the test in a temporary directory); about 30 s.
add_test(NAME slurm_convert_days
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_slurm_cluster.py ${CMAKE_BINARY_DIR})
set_tests_properties(slurm_convert_days PROPERTIES TIMEOUT 900)
