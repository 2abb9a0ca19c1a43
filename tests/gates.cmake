# The headless render checks, one CTest entry per gate: the game program
# itself with --headless --gate=NAME on lavapipe with the validation layer.
# A gate fails on its own exit code, and also on any validation error line.
# Every read-back is also held to the hashes in data/gate_hashes.txt where
# they were recorded for the device in use (the gate says when they were not).
set(QIV_GATE_TEST_ENV ${QIV_GPU_TEST_ENV} "QIV_GATE_HASHES=${CMAKE_CURRENT_SOURCE_DIR}/data/gate_hashes.txt")
set(QIV_GATES m0 m1 m3 sunlit shadow shadow_slide eclipse terrain craters reshape headlights surface_map atmosphere
    sensor)
foreach(gate IN LISTS QIV_GATES)
  add_test(NAME gate.${gate} COMMAND qiv-talvor --headless --gate=${gate})
  set_tests_properties(gate.${gate} PROPERTIES
    LABELS gpu
    ENVIRONMENT "${QIV_GATE_TEST_ENV}"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    FAIL_REGULAR_EXPRESSION "gpu validation: ;QIV_GPU_VALIDATION=1 but"
    TIMEOUT 900)
endforeach()
# The whole table in one run, as `--headless` alone runs it: exit 0 only
# when every gate passed.
add_test(NAME gate.all COMMAND qiv-talvor --headless)
set_tests_properties(gate.all PROPERTIES
  LABELS gpu
  ENVIRONMENT "${QIV_GATE_TEST_ENV}"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  FAIL_REGULAR_EXPRESSION "gpu validation: ;QIV_GPU_VALIDATION=1 but"
  TIMEOUT 1800)
