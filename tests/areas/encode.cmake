fax_add_test(encode_test
  encode_tables_test.cpp
  fax_encoder_test.cpp
  row_scan_test.cpp
  row_encoder_test.cpp
  saver_test.cpp)
