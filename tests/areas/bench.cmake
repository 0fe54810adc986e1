# SPDX-License-Identifier: MIT
# The fast paths behind the benchmark's figures, each against a simple reference.
fax_add_test(fast_paths_test fast_paths_test.cpp)
