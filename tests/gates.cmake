# The headless render checks, one CTest entry per gate: the game program
# itself with --headless --gate=NAME on lavapipe with the validation layer.
# A gate fails on its own exit code, and also on any validation error line.
# Every read-back is also held to the hashes in data/gate_hashes.txt where
# they were recorded for the device in use (the gate says when they were not).
set(QIV_GATE_TEST_ENV ${QIV_GPU_TEST_ENV} "QIV_GATE_HASHES=${CMAKE_CURRENT_SOURCE_DIR}/data/gate_hashes.txt")
# The gate names come from the list the runner's table is built from.
set(QIV_GATE_LIST "${CMAKE_SOURCE_DIR}/src/headless/headless_gate_list.inc")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QIV_GATE_LIST}")
file(STRINGS "${QIV_GATE_LIST}" QIV_GATE_LINES REGEX "^QIV_GATE\\([a-z0-9_]+,")
set(QIV_GATES "")
foreach(line IN LISTS QIV_GATE_LINES)
  string(REGEX REPLACE "^QIV_GATE\\(([a-z0-9_]+),.*$" "\\1" gate "${line}")
  list(APPEND QIV_GATES "${gate}")
endforeach()
foreach(gate IN LISTS QIV_GATES)
  add_test(NAME gate.${gate} COMMAND qiv-talvor --headless --gate=${gate})
  set_tests_properties(gate.${gate} PROPERTIES
    LABELS gpu
    ENVIRONMENT "${QIV_GATE_TEST_ENV}"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    FAIL_REGULAR_EXPRESSION "gpu validation: ;QIV_GPU_VALIDATION=1 but"
    TIMEOUT 900
    COST 60)
endforeach()
# The whole table in one run, as `--headless` alone runs it: exit 0 only
# when every gate passed.
add_test(NAME gate.all COMMAND qiv-talvor --headless)
set_tests_properties(gate.all PROPERTIES
  LABELS gpu
  ENVIRONMENT "${QIV_GATE_TEST_ENV}"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  FAIL_REGULAR_EXPRESSION "gpu validation: ;QIV_GPU_VALIDATION=1 but"
  TIMEOUT 1800
  COST 300)
