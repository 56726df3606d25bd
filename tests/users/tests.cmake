# Tests of the user tools (vekoplot, vekocf, convert-days and its Slurm template).
# Each runs the tools for real on generated input converted by the built veko2quorl.
foreach(t vekoplot vekocf modules convert_days)
  add_test(NAME users_${t}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_${t}.py ${CMAKE_BINARY_DIR})
  set_tests_properties(users_${t} PROPERTIES TIMEOUT 120)
endforeach()
# The picture and copy tests convert and draw several days, movies among them;
# convert-days' tests interrupt, kill and repeat many small runs. Their limits only catch
# a hang: under the sanitizers on a busy machine they run several times longer.
set_tests_properties(users_vekoplot users_vekocf users_convert_days PROPERTIES TIMEOUT 900)
# The set-up scripts' help and refusals, install-deps.sh, the install target.
add_test(NAME users_setup
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_setup.py ${CMAKE_BINARY_DIR})
set_tests_properties(users_setup PROPERTIES TIMEOUT 120)
