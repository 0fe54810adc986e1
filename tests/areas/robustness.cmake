# SPDX-License-Identifier: MIT
# Robustness: the inputs the fuzzers stopped on (tests/regressions/) and the
# fuzz seeds replayed through the fuzz harnesses, the allocation-fault sweep
# over every public path, and the step-count bound on hostile streams.
set(FAXFUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
fax_add_test(robustness_test
  regression_replay_test.cpp
  alloc_fault_sweep_test.cpp
  step_bound_test.cpp
  ${FAXFUZZ_DIR}/harness.cpp
  ${FAXFUZZ_DIR}/api_harness.cpp
  ${FAXFUZZ_DIR}/harness_support.cpp
  ${FAXFUZZ_DIR}/strict_decoder.cpp
  ${FAXFUZZ_DIR}/seed_corpus.cpp
  resync_rows_test.cpp)
if(FAXCODEC_WITH_LIBTIFF)
  target_sources(robustness_test PRIVATE ${FAXFUZZ_DIR}/libtiff_harness.cpp decode_damage_test.cpp)
  target_link_libraries(robustness_test PRIVATE faxtest_tiff TIFF::TIFF)
  target_compile_definitions(robustness_test PRIVATE FAXCODEC_WITH_LIBTIFF=1)
endif()
