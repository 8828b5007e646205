// The unit that builds the tests' shared precompiled header (see kr_add_test_pch).
