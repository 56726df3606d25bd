# No source or test includes a header of a layer above its own library.
add_test(NAME include_layers COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_layers.py ${CMAKE_SOURCE_DIR})
