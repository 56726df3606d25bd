# Tests on a real single-node Slurm cluster (munged, slurmctld and slurmd started by
# the test in a temporary directory): convert-days, about 30 s; and the veko package
# on dask workers started in a job, about 15 s. The second imports the module in
# Slurm's processes, which cannot preload the sanitizer runtime: Release only.
include(${CMAKE_CURRENT_LIST_DIR}/../pytest.cmake)
veko_pytest(slurm_convert_days ${CMAKE_CURRENT_LIST_DIR}/test_slurm_cluster.py TIMEOUT 900 COST 15)
if(TARGET veko_engine AND NOT VEKO_SANITIZE)
  veko_pytest(slurm_dask ${CMAKE_CURRENT_LIST_DIR}/test_slurm_dask.py TIMEOUT 900 COST 15)
endif()
