# The headless render checks: the game program itself with --headless on
# lavapipe with the validation layer, the whole table in one run as
# `--headless` alone runs it (exit 0 only when every gate passed; each gate
# logs its own PASS or FAIL line). It fails on its exit code, and also on
# any validation error line. Every read-back is also held to the hashes in
# data/gate_hashes.txt where they were recorded for the device in use (the
# run says when they were not). One gate alone, by hand:
# `qiv-talvor --headless --gate=NAME` with the same environment.
set(QIV_GATE_TEST_ENV ${QIV_GPU_TEST_ENV} "QIV_GATE_HASHES=${CMAKE_CURRENT_SOURCE_DIR}/data/gate_hashes.txt")
add_test(NAME gate.all COMMAND qiv-talvor --headless)
set_tests_properties(gate.all PROPERTIES
  LABELS gpu
  ENVIRONMENT "${QIV_GATE_TEST_ENV}"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  FAIL_REGULAR_EXPRESSION "gpu validation: ;QIV_GPU_VALIDATION=1 but"
  TIMEOUT 1800
  COST 300
  RESOURCE_GROUPS "cores:1")
