// The privileged installer with the tests' throwaway key and the version 1.0.0.
#include "update/install/system_install.h"

int main(int argc, char** argv) {
  return larkspire::update::system_install_main(argc, argv, LARKSPIRE_TEST_PUBKEY, "1.0.0");
}
