# Decoding: tables, row decoders, strip loader, hostile input, and the
# differential tests against a simple reference decoder, libtiff and the
# shared corpus.
fax_add_test(decode_test
  decode_tables_test.cpp
  decode_rows_test.cpp)
