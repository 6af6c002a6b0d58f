// larkspire-system-install PACKAGE TARGET: the privileged installer of an installation for
// all users (system_install.h), with the build's release key and version.
#include <larkspire/build_config.h>

#include "update/install/system_install.h"

int main(int argc, char** argv) {
  return larkspire::update::system_install_main(argc, argv, larkspire::build::kUpdaterPubkey,
                                                larkspire::build::kVersion);
}
