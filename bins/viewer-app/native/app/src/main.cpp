// viewer-app: the Kestrova desktop viewer.
#include "kestrova/app/run.hpp"
#include "kestrova/web/embedded_assets.hpp"

int main(int argc, char** argv) { return kestrova::app::run(argc, argv, kestrova::web::embedded_assets()); }
