# cmake -DIN=<bundle.pem> -DOUT=<file.cpp> -P embed_pem.cmake
# Writes the PEM text as one raw string literal.
file(READ ${IN} pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${IN} holds no certificate")
endif()
file(WRITE ${OUT}.tmp
"// Generated from ${IN}; do not edit.
#include \"root_bundle.hpp\"

namespace kestrova::rurevarav::detail {

namespace {
constexpr char kPem[] = R\"kr_pem(${pem})kr_pem\";
}  // namespace

std::string_view root_bundle_pem() { return {kPem, sizeof(kPem) - 1}; }

}  // namespace kestrova::rurevarav::detail
")
file(RENAME ${OUT}.tmp ${OUT})
